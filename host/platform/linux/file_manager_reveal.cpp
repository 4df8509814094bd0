/*
 * Reveals a file by asking the session bus's file manager to show and select it. When that call
 * gets no proper reply, the parent folder is passed to the injected opener instead.
 */
#include "host/platform/linux/file_manager_reveal.h"

#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace halvex::host::linux_platform {

FileManagerReveal::FileManagerReveal(QDBusConnection bus, std::function<bool(const QUrl&)> openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

bool FileManagerReveal::reveal(const QString& path) {
  // Only a file that is there can be selected; a relative path would depend on our own folder.
  const QFileInfo file(path);
  if (!QDir::isAbsolutePath(path) || !file.exists()) return false;
  const QString absolute = file.absoluteFilePath();
  QDBusMessage show = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs plus a startup id, which is left empty here.
  show << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
  // This blocks for up to 3000 ms. An error reply, a missing service and a timeout all fall
  // through to the folder opener.
  const QDBusMessage reply = bus_.call(show, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  // An empty opener makes the fallback answer false.
  return openFolder_ && openFolder_(QUrl::fromLocalFile(file.absolutePath()));
}

}  // namespace halvex::host::linux_platform
