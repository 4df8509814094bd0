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

// The command that opens a bare browser window for ADDRESS with EXECUTABLE. Only http and https
// addresses may be handed to the new process (a file: or javascript: address is refused), so
// throws LocalFailure "只能在新窗口中打开 http 或 https 网址" for anything else.
ProcessCommand browserWindowCommand(const QString& address, const QString& executable);
// Whether ADDRESS is an absolute http or https address with a host.
bool isWebAddress(const QString& address);

// Starts the window with the running executable; fails (std::runtime_error) when the process
// cannot be started. Nothing else is returned or waited for.
QCoro::Task<> launchChatWindow(std::optional<QString> conversationId);
// The same with EXECUTABLE in place of the running one.
QCoro::Task<> launchChatWindow(std::optional<QString> conversationId, QString executable);

// Starts a bare browser window for ADDRESS as a new detached process of the running program (or
// EXECUTABLE); fails with LocalFailure for an address that is not http or https and with
// std::runtime_error when the process cannot be started.
QCoro::Task<> launchBrowserWindow(QString address);
QCoro::Task<> launchBrowserWindow(QString address, QString executable);

}  // namespace halvex
