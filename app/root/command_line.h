#pragma once

// The window's command line, as the host passes it through: "--conversation <id>" opens that
// conversation and "--browser-window <address>" makes a bare browser window, each only as the
// whole command line. Anything else ("--new-window" included) is an ordinary workspace window.

#include <QString>
#include <QStringList>
#include <optional>

namespace halvex {

struct WindowLaunch {
  QString conversationId;                // empty: none preselected
  std::optional<QString> browserAddress; // none: a workspace window
};

WindowLaunch parseCommandLine(const QStringList& arguments);

}  // namespace halvex
