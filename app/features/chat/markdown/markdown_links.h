#pragma once

// What a link or a piece of inline code in a reply becomes: a web link, a mail link, a file or
// folder label for a path the reply's own work touched, or plain text. Only web, mail and file
// labels can be activated; script, data and local-file addresses never are.

#include <QString>

namespace halvex::markdown {

enum class LinkKind {
  Web,    // http/https with a host: accented label with the "link" icon
  Mail,   // mailto: an ordinary link
  File,   // a file or folder label; target ends in "/" for a folder
  Plain,  // not a link: shown as its text (or as code for inline code)
};

struct LinkDecision {
  LinkKind kind = LinkKind::Plain;
  QString target;  // what a tap hands on
  QString icon;    // AppIcon name for web and file labels
};

// A markdown link with TEXT and HREF.
LinkDecision decideLink(const QString& text, const QString& href, const QString& activity, bool fileLinksEnabled);
// Inline code TEXT: a file label only when the activity shows the path was created, edited or read.
LinkDecision decideInlineCode(const QString& text, const QString& activity, bool fileLinksEnabled);

// True when a line of ACTIVITY starts with VERB, a space, PATH and " · " and did not fail or get
// cancelled; backslashes count as slashes on both sides.
bool activityCounts(const QString& activity, const QString& verb, const QString& path);
// Percent-encoding as a URI component: letters, digits and - _ . ! ~ * ' ( ) stay.
QString encodeUriComponent(const QString& text);

}  // namespace halvex::markdown
