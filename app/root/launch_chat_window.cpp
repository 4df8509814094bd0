/*
 * Builds the command for a further window of this program and starts it as a detached process.
 * chatWindowCommand only assembles program, arguments and folder, so it starts nothing, and
 * launchChatWindow turns that command into a QProcess.
 */
#include "app/root/launch_chat_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <stdexcept>

namespace halvex {

ProcessCommand chatWindowCommand(const std::optional<QString>& conversationId, const QString& executable) {
  ProcessCommand command;
  command.program = executable;
  // The id travels as its own argument, never through a shell.
  command.arguments = conversationId ? QStringList{QStringLiteral("--conversation"), *conversationId}
                                     : QStringList{QStringLiteral("--new-window")};
  // The new process runs in the executable's folder, e.g. "/opt/halvex/halvex" gives
  // "/opt/halvex".
  command.workingDirectory = QFileInfo(executable).absolutePath();
  return command;
}

QCoro::Task<> launchChatWindow(std::optional<QString> conversationId, QString executable) {
  const ProcessCommand command = chatWindowCommand(conversationId, executable);
  QProcess process;
  process.setProgram(command.program);
  process.setArguments(command.arguments);
  process.setWorkingDirectory(command.workingDirectory);
  // The coroutine never awaits the new window: it finishes as soon as the detached start succeeds
  // or throws.
  if (!process.startDetached()) {
    throw std::runtime_error("the new window's process did not start: " + process.errorString().toStdString());
  }
  co_return;
}

QCoro::Task<> launchChatWindow(std::optional<QString> conversationId) {
  co_await launchChatWindow(std::move(conversationId), QCoreApplication::applicationFilePath());
}

}  // namespace halvex
