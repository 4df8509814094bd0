/*
 * Sends one desktop heartbeat and, when the service's answer carries an undo request, performs the
 * undo and posts a receipt. sendDesktopHeartbeat resolves the device id, posts the host name and
 * platform, and reads the answer's undo object. undoReplyChanges runs the reply's journal and
 * turns the paths it left untouched into the receipt detail through undoReceiptDetail. The account
 * id and token read at the start are compared again after the heartbeat and after the undo, so a
 * sign-in change drops the rest.
 */
#include "app/features/runs/desktop_heartbeat.h"

#include <QPointer>
#include <QSysInfo>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_paths.h"
#include "app/core/platform/client_platform.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/file_system_failure.h"

namespace halvex::runs {

namespace {

// toStdString yields UTF-8, which the Json values are built from.
std::string utf8Text(const QString& text) { return text.toStdString(); }

}  // namespace

// For example, ["a.txt", "b.txt"] gives the heading line followed by "a.txt\nb.txt".
QString undoReceiptDetail(const QStringList& notUndone) {
  if (notUndone.isEmpty()) return QString();
  return QStringLiteral("以下文件未撤销，请核对当前内容：\n") + notUndone.join(QLatin1Char('\n'));
}

QCoro::Task<QString> undoReplyChanges(QString accountId, QString messageId) {
  try {
    projects::FileChangeJournal journal = projects::FileChangeJournal::forReply(accountId, messageId);
    const QStringList notUndone = co_await journal.undo();
    co_return undoReceiptDetail(notUndone);
  } catch (const projects::FileSystemFailure&) {
    co_return QStringLiteral("无法读取或恢复本地文件");
  } catch (const LocalFailure& refusal) {
    // A damaged or missing journal and a refused folder say so in their own words.
    co_return refusal.message();
  } catch (...) {
    co_return QStringLiteral("无法读取或恢复本地文件");
  }
}

QCoro::Task<bool> sendDesktopHeartbeat(ApiClient& api) {
  const QString accountId = api.accountId();
  // With no account signed in, nothing is sent.
  if (accountId.isEmpty()) co_return false;
  // The client can be destroyed during an await; the QPointer turns that into an early false.
  QPointer<ApiClient> client(&api);
  try {
    const QString deviceId = co_await api.desktopDeviceId(accountId);
    if (!client) co_return false;
    const QString token = client->token();
    QString name = QSysInfo::machineHostName().trimmed();
    // A blank host name falls back to a generic computer name.
    if (name.isEmpty()) name = unnamedComputerName();
    RequestOptions beat;
    beat.method = QStringLiteral("POST");
    beat.data = Json{{"id", utf8Text(deviceId)}, {"name", utf8Text(name)}, {"platform", devicePlatformName().toStdString()}};
    const Json answer = co_await client->request(QStringLiteral("/api/v1/devices/desktop/heartbeat"), std::move(beat));
    const auto signedInAsBefore = [&] { return client && client->accountId() == accountId && client->token() == token; };
    // A non-object answer means there is no undo.
    const Json undo = answer.is_object() ? answer.value("undo", Json()) : Json();
    if (!signedInAsBefore()) co_return false;
    // A plain heartbeat with no undo still counts as success.
    if (!undo.is_object()) co_return true;
    const std::optional<QString> messageId = jsonScalarText(undo, "message_id");
    const std::optional<QString> conversationId = jsonScalarText(undo, "conversation_id");
    // Both ids are needed to address the receipt. If either is missing, the undo is skipped and
    // the beat still succeeds.
    if (!messageId || !conversationId) co_return true;
    const QString detail = co_await undoReplyChanges(accountId, *messageId);
    // Another sign-in must not end the request of the account that asked for it.
    if (!signedInAsBefore()) co_return false;
    RequestOptions receipt;
    receipt.method = QStringLiteral("POST");
    // The lease is sent back exactly as the service gave it, or as null when it was absent.
    receipt.data = Json{{"device_id", utf8Text(deviceId)}, {"lease", undo.value("lease", Json())}, {"detail", utf8Text(detail)}};
    // Ids from the service stay one path segment each.
    co_await client->request(conversationPath(*conversationId, QStringLiteral("/desktop-actions/")) +
                                 pathSegment(*messageId) + QStringLiteral("/changes/receipt"),
                             std::move(receipt));
    // True only if the client survived the receipt request.
    co_return static_cast<bool>(client);
  } catch (const std::exception&) {
    // A failed beat only skips this beat; the next one follows in 15 s.
  }
  co_return false;
}

}  // namespace halvex::runs
