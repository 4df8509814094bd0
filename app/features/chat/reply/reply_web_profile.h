#pragma once

// The one web profile every reply page of the process shares: a folder of its own, no network
// at all (every request but the page's own is refused), no LCD text.

class QWebEngineProfile;
class QString;

namespace halvex {

// Created on first use; null when it cannot be (the next call tries again).
QWebEngineProfile* replyWebProfile();
// The profile's folder: LOCALAPPDATA (else the per-user data folder), QuendarisEngine/ReplyPreview.
QString replyWebProfileFolder();

}  // namespace halvex
