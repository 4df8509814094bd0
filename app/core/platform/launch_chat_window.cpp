/*
 * Opens further windows by starting detached copies of a program. The command builders return a
 * ProcessCommand, and for browser windows only after isWebAddress accepts the address.
 * startDetachedProcess hands that command to QProcess. The overloads without an executable pass
 * QCoreApplication::applicationFilePath. Each task does its work before its first suspension, so a
 * failure ends the task with that exception.
 */
#include "app/core/platform/launch_chat_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

#include "app/core/api/local_failure.h"

namespace halvex {

ProcessCommand chatWindowCommand(const std::optional<QString>& conversationId, const QString& executable) {
  ProcessCommand command;
  command.program = executable;
  // The id travels as its own argument, never through a shell.
  command.arguments = conversationId ? QStringList{QStringLiteral("--conversation"), *conversationId}
                                     : QStringList{QStringLiteral("--new-window")};
  // The working folder is the executable's own: "/opt/x/bin/halvex" gives "/opt/x/bin".
  command.workingDirectory = QFileInfo(executable).absolutePath();
  return command;
}

namespace {

void startDetachedProcess(const ProcessCommand& command) {
  QProcess process;
  process.setProgram(command.program);
  process.setArguments(command.arguments);
  process.setWorkingDirectory(command.workingDirectory);
  // startDetached lets the child outlive the local QProcess; on failure errorString gives the
  // reason for the exception text.
  if (!process.startDetached()) {
    throw std::runtime_error("the new window's process did not start: " + process.errorString().toStdString());
  }
}

}  // namespace

bool isWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  // The scheme is lowercased, so "HTTPS" counts as "https".
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

ProcessCommand browserWindowCommand(const QString& address, const QString& executable) {
  // The new process loads whatever it is given; only web addresses may travel this way.
  if (!isWebAddress(address)) throw LocalFailure(QStringLiteral("只能在新窗口中打开 http 或 https 网址"));
  ProcessCommand command;
  command.program = executable;
  command.arguments = QStringList{QStringLiteral("--browser-window"), address};
  command.workingDirectory = QFileInfo(executable).absolutePath();
  return command;
}

QCoro::Task<> launchBrowserWindow(QString address, QString executable) {
  startDetachedProcess(browserWindowCommand(address, executable));
  co_return;
}

QCoro::Task<> launchBrowserWindow(QString address) {
  co_await launchBrowserWindow(std::move(address), QCoreApplication::applicationFilePath());
}

QCoro::Task<> launchChatWindow(std::optional<QString> conversationId, QString executable) {
  startDetachedProcess(chatWindowCommand(conversationId, executable));
  co_return;
}

QCoro::Task<> launchChatWindow(std::optional<QString> conversationId) {
  co_await launchChatWindow(std::move(conversationId), QCoreApplication::applicationFilePath());
}

}  // namespace halvex
