#pragma once

// Whether a message asks for the sidebar browser, so that its turn tells the service to work
// there.

#include <QString>

namespace halvex {

// The "/来客分析" command at the start, followed by white space or the end.
bool requestsLaikeAnalysis(const QString& message);
// Some phrasings always ask for the browser; those that point at "this page" only while the
// right pane (PANE_OPEN) shows one.
bool requestsSidebarBrowser(const QString& message, bool paneOpen);
// The desktop-action targets that work in the sidebar browser: "@sidebar-browser", and
// "@laike-sidebar" for the read-only Laike analysis.
bool isSidebarBrowserTarget(const QString& target);

}  // namespace halvex
