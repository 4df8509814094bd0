#pragma once

// Opening a further window: a new detached process of the running program ("--new-window", or
// "--conversation" and the id), in the program's own folder. The new process shows its own window.

#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

struct ProcessCommand {
  QString program;
  QStringList arguments;
  QString workingDirectory;
};

// The command that opens a window for CONVERSATION_ID (none: a new task) with EXECUTABLE.
ProcessCommand chatWindowCommand(const std::optional<QString>& conversationId, const QString& executable);

// Starts the window with the running executable; fails (std::runtime_error) when the process
// cannot be started. Nothing else is returned or waited for.
QCoro::Task<> launchChatWindow(std::optional<QString> conversationId);
// The same with EXECUTABLE in place of the running one.
QCoro::Task<> launchChatWindow(std::optional<QString> conversationId, QString executable);

}  // namespace halvex
