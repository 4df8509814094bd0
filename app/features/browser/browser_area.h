#pragma once

// The sidebar browser's place in the application: the right pane's browser and pages, the reply
// actions that open links, searches, attachments and files in it, and the browser window.

#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace halvex {
class WorkspaceScreenState;
}

namespace halvex::browser {

class BrowserPanel;

// Registers the pane's builders and the reply actions; marks the process as one that shows web
// pages (so that its browser keeps site isolation). Called once at start-up.
void registerBrowser();

// The window's sidebar browser, once the pane built it.
BrowserPanel* sidebarBrowser();

class SidebarBrowser;
// Shows SCREEN's right pane on its browser page and answers the sidebar browser once the pane
// built it (after the end of the frame), null when the window has no pane for it.
QCoro::Task<SidebarBrowser*> showSidebarBrowser(WorkspaceScreenState& screen);

// The suggested file name for saving ADDRESS's target.
QString savedLinkName(const QUrl& address);
// Downloads ADDRESS into a file the user chooses; false when it failed (cancelling is no failure).
QCoro::Task<bool> saveLinkTarget(QUrl address);

}  // namespace halvex::browser
