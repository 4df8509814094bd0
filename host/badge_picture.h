#pragma once

// The unread-count badge: its count rule and its 64 x 64 picture, drawn the same on every
// platform (the taskbar overlay on Windows, the window icon's corner on Linux).

#include <QImage>
#include <QString>

namespace halvex::host {

inline constexpr unsigned kBadgeCountLimit = 100;
inline constexpr int kBadgePictureSide = 64;

// One more unread announcement, never past the limit.
unsigned raisedBadgeCount(unsigned count);
// What the badge shows: the count below 100, "99+" from 100 on.
QString badgeText(unsigned count);
// The spoken description: the count itself (100 stays 100), empty for no badge.
QString badgeDescription(unsigned count);
// The text's pixel size by its length in characters.
int badgeFontPixelSize(qsizetype characters);
// Transparent 64 x 64 ARGB picture of the badge; a null image for 0.
QImage drawBadgePicture(unsigned count);

}  // namespace halvex::host
