/*
 * Turns files delivered by a project run into local material records, stored as client
 * preferences, and uploads each one to the service in drain. rememberDeliverables gathers
 * candidate paths from the run's steps and from the reply's links. It resolves them inside the
 * project, digests them on a worker and writes one record per file, skipping versions already
 * recorded. drain walks a snapshot of preferences, checks each file's size and SHA-256 against its
 * record, uploads it with PUT and marks done on a freshly read record. Both stop when the client
 * is destroyed or its token changes, and inFlight_ keeps overlapping drains off the same record.
 */
#include "app/features/materials/material_sync.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_flag.h"
#include "app/core/api/json_members.h"
#include "app/core/api/json_parse.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"

namespace halvex::materials {

namespace {

// drain stores a LocalFailure's message as the record's status, so these texts end up as statuses
// too.
const QString kMovedOrChanged = QStringLiteral("原文件已移动或更改");
const QString kChanged = QStringLiteral("原文件已更改");
const QString kRetry = QStringLiteral("等待重试");

// Json strings here are std::string, so QString values are converted through this.
std::string utf8(const QString& text) { return text.toStdString(); }

// Record times are UTC ISO text with milliseconds, so the same modification time always yields the
// same string for the comparison in rememberDeliverables.
QString timestamp(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// Percent-encodes a value for use as a URL path segment or query value.
QString queryComponent(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The hex SHA-256 of the file, read as a stream on a worker.
QCoro::Task<QString> digestOf(QString path) {
  // An open or read failure throws LocalFailure with the moved-or-changed text;
  // rememberDeliverables catches that type and skips the file.
  auto pending1 = inBackground(QThreadPool::globalInstance(), [path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw LocalFailure(kMovedOrChanged);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) throw LocalFailure(kMovedOrChanged);
    return QString::fromLatin1(hash.result().toHex());
  });
  co_return co_await std::move(pending1);
}

QCoro::Task<QByteArray> wholeFile(QString path) {
  // drain hashes these same bytes and then uploads them, so the content that was checked is the
  // content that is sent.
  auto pending2 = inBackground(QThreadPool::globalInstance(), [path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw LocalFailure(kMovedOrChanged);
    return file.readAll();
  });
  co_return co_await std::move(pending2);
}

bool isTrue(const Json& record, const char* name) { return jsonIsTrue(record, name); }

// Takes a name out of flight however the upload of its record ends.
struct InFlight {
  std::shared_ptr<std::set<QString>> names;
  QString name;
  // Erases on every way out of a drain iteration: continue, co_return or an exception.
  ~InFlight() { names->erase(name); }
};

}  // namespace

// Example: account a1 gives material-local-a1-; localRecordName then appends
// conversation:relative, as in material-local-a1-c7:docs/report.docx.
QString localRecordPrefix(const QString& account) { return QStringLiteral("material-local-") + account + QLatin1Char('-'); }

QString localRecordName(const QString& account, const QString& conversation, const QString& relative) {
  return localRecordPrefix(account) + conversation + QLatin1Char(':') + relative;
}

// Cuts the key at 0, 8, 12, 16 and 20 into 8-4-4-4-12 groups; the key needs at least 32 characters
// for every group to be full.
QString materialUuid() {
  const QString key = ApiClient::newRequestKey();
  return key.mid(0, 8) + QLatin1Char('-') + key.mid(8, 4) + QLatin1Char('-') + key.mid(12, 4) + QLatin1Char('-') +
         key.mid(16, 4) + QLatin1Char('-') + key.mid(20, 12);
}

// Each query value and the id are percent-encoded, and the file's JSON form is the PUT body. The
// reply is discarded, and a failed request raises out of the await to the caller.
QCoro::Task<> uploadMaterial(ApiClient& api, DraftFile file, QString id, std::optional<QString> project,
                             std::optional<QString> task) {
  QStringList query;
  if (project) query << QStringLiteral("project=") + queryComponent(*project);
  if (task) query << QStringLiteral("task=") + queryComponent(*task);
  QString path = QStringLiteral("/api/v1/project-materials/") + queryComponent(id);
  if (!query.isEmpty()) path += QLatin1Char('?') + query.join(QLatin1Char('&'));
  RequestOptions options;
  options.method = QStringLiteral("PUT");
  options.data = file.toJson();
  auto pending3 = api.request(std::move(path), std::move(options));
  co_await std::move(pending3);
}

QCoro::Task<> rememberDeliverables(ApiClient& api, QString account, QString conversation,
                                   std::optional<QString> project, projects::ProjectFiles& files,
                                   std::vector<Json> steps, QString reply) {
  // Returns at once without an account, a conversation or a token. The token is captured here, and
  // sameToken is checked before each write, so a token change mid-run stops recording.
  if (account.isEmpty() || conversation.isEmpty() || api.token().isEmpty()) co_return;
  QPointer<ApiClient> client(&api);
  const QString token = api.token();
  const auto sameToken = [&] { return client && client->token() == token; };

  QStringList toRecord;
  QStringList writtenFiles;
  const auto addOnce = [](QStringList& list, const QString& path) {
    if (!list.contains(path)) list << path;
  };
  // Two sources. An office_file step whose result starts with the verified-generation text
  // contributes its output argument directly. A step whose result starts with the created or
  // edited text contributes its path only as a candidate, with backslashes turned to slashes.
  for (const Json& step : steps) {
    const QString result = jsonTextOrEmpty(step, "result");
    if (jsonTextOrEmpty(step, "name") == QLatin1String("office_file") &&
        result.startsWith(QStringLiteral("已生成并重新打开验证"))) {
      const std::optional<Json> arguments = parseJson(utf8(jsonTextOrEmpty(step, "arguments")));
      if (arguments && arguments->is_object()) {
        if (const auto output = jsonText(*arguments, "output")) addOnce(toRecord, *output);
      }
      continue;
    }
    const QString path = jsonTextOrEmpty(step, "path");
    if ((result.startsWith(QStringLiteral("已创建文件")) || result.startsWith(QStringLiteral("已编辑"))) && !path.isEmpty()) {
      addOnce(writtenFiles, QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    }
  }
  // Matches Markdown link targets: ](target) with no closing parenthesis or line break inside. A
  // written file counts only when the reply links to it, after linkPath normalizes the target and
  // a leading ./ is stripped.
  static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\n]+)\\)"));
  for (auto match = link.globalMatch(reply); match.hasNext();) {
    QString target;
    try {
      target = projects::ProjectFiles::linkPath(match.next().captured(1));
    } catch (const LocalFailure&) {
      continue;  // a link the project rules refuse names no deliverable
    }
    if (target.startsWith(QStringLiteral("./"))) target.remove(0, 2);
    if (writtenFiles.contains(target)) addOnce(toRecord, target);
  }

  // A file that does not resolve, no longer exists or is not a regular file is skipped.
  for (const QString& relative : toRecord) {
    QFileInfo info;
    try {
      auto pending4 = files.resolve(relative);
      const QString absolute = co_await std::move(pending4);
      info = QFileInfo(absolute);
    } catch (...) {
      continue;  // outside the project or refused: not a deliverable of this folder
    }
    if (!info.exists() || !info.isFile()) continue;
    if (!sameToken()) co_return;
    const QString name = localRecordName(account, conversation, relative);
    const qint64 size = info.size();
    const QString modified = timestamp(info.lastModified());
    // The same created_at and size as the stored record means this version is already recorded. A
    // new or changed file gets a record with a fresh id.
    if (const std::optional<Json> existing = client->preference(name); existing && existing->is_object()) {
      if (jsonTextOrEmpty(*existing, "created_at") == modified && jsonInteger(*existing, "size") == size) continue;
    }
    // A file over kMaterialSizeLimit is recorded without a digest, already blocked and with the
    // too-large status, so drain never tries it.
    const bool tooLarge = size > kMaterialSizeLimit;
    std::optional<QString> digest;
    if (!tooLarge) {
      try {
        auto pending5 = digestOf(info.absoluteFilePath());
        digest = co_await std::move(pending5);
      } catch (const LocalFailure&) {
        continue;  // gone or unreadable since it was listed
      }
    }
    if (!sameToken()) co_return;
    // Written whole: name is the last path segment, and project is null when none was given.
    Json record{{"id", utf8(materialUuid())},
                {"kind", "local"},
                {"project", project ? Json(utf8(*project)) : Json(nullptr)},
                {"conversation_id", utf8(conversation)},
                {"root", utf8(files.root())},
                {"relative", utf8(relative)},
                {"name", utf8(relative.section(QLatin1Char('/'), -1))},
                {"digest", digest ? Json(utf8(*digest)) : Json(nullptr)},
                {"status", tooLarge ? kTooLargeStatus : kSyncingStatus},
                {"blocked", tooLarge},
                {"size", size},
                {"created_at", utf8(modified)}};
    auto pending6 = client->setPreference(name, std::move(record));
    co_await std::move(pending6);
    // Stops once the client is gone; the token is checked again before the next file's write.
    if (!client) co_return;
  }
}

// Iterates a snapshot, so writes during the loop do not disturb it. It skips other accounts'
// records, non-objects, and records that are hidden, done, blocked or already in flight.
// LocalFailure blocks a record with its message as the status; any other exception sets the retry
// status and leaves it unblocked. A status equal to the stored one is not rewritten.
QCoro::Task<> MaterialSync::drain(ApiClient& api, QString account) {
  if (account.isEmpty() || api.token().isEmpty()) co_return;
  QPointer<ApiClient> client(&api);
  const QString token = api.token();
  const std::shared_ptr<std::set<QString>> inFlight = inFlight_;
  const std::shared_ptr<const Preferences> snapshot = api.preferences();
  const QString prefix = localRecordPrefix(account);
  for (const auto& [name, value] : *snapshot) {
    // Checked for each record: a destroyed client or a changed token ends the drain.
    if (!client || client->token() != token) co_return;
    if (!name.startsWith(prefix) || !value.is_object()) continue;
    if (isTrue(value, "hidden") || isTrue(value, "done") || isTrue(value, "blocked")) continue;
    if (inFlight->count(name) > 0) continue;
    // Inserted before the first await and released through the guard, so an overlapping drain
    // skips this name until the iteration ends.
    inFlight->insert(name);
    InFlight release{inFlight, name};
    const QString id = jsonTextOrEmpty(value, "id");
    // The record still stands as this drain read it: same account, same version, not removed.
    const auto current = [&]() -> std::optional<Json> {
      if (!client || client->token() != token) return std::nullopt;
      const std::optional<Json> stored = client->preference(name);
      if (!stored || !stored->is_object() || jsonTextOrEmpty(*stored, "id") != id || isTrue(*stored, "hidden")) {
        return std::nullopt;
      }
      return stored;
    };
    std::optional<QString> failureStatus;
    bool formatError = false;
    try {
      projects::ProjectFiles folder(jsonTextOrEmpty(value, "root"));
      auto pending7 = folder.resolve(jsonTextOrEmpty(value, "relative"));
      const QString absolute = co_await std::move(pending7);
      const QFileInfo info(absolute);
      // The size must match the recorded size before the file is read at all; a record without a
      // size also fails here.
      if (!info.isFile() || std::optional<qint64>(info.size()) != jsonInteger(value, "size")) {
        throw LocalFailure(kMovedOrChanged);
      }
      auto pending8 = wholeFile(absolute);
      const QByteArray bytes = co_await std::move(pending8);
      if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) !=
          jsonTextOrEmpty(value, "digest")) {
        throw LocalFailure(kChanged);
      }
      // When the record was replaced, hidden or the token changed during the disk checks, the
      // upload is skipped with no status change.
      if (current()) {
        const std::optional<QString> project = jsonText(value, "project");
        // The conversation id travels as the task query value.
        std::optional<QString> task = jsonText(value, "conversation_id");
        auto pending9 = uploadMaterial(*client, DraftFile{jsonTextOrEmpty(value, "name"), bytes}, id, project, task);
        co_await std::move(pending9);
        // done is set on the record read again after the upload, so fields changed meanwhile, such
        // as project, are kept.
        if (std::optional<Json> stored = current()) {
          (*stored)["done"] = true;
          auto pending10 = client->setPreference(name, std::move(*stored));
          co_await std::move(pending10);
        }
      }
    } catch (const LocalFailure& failure) {
      // The file moved, changed or left the project rules: it is never tried again.
      failureStatus = failure.message();
      formatError = true;
    } catch (...) {
      failureStatus = kRetry;
    }
    // No failure means the record was uploaded, or was skipped because it changed.
    if (!failureStatus) continue;
    std::optional<Json> stored = current();
    // Skipped when the record is gone or already carries this status, so repeated drains do not
    // rewrite the same retry status.
    if (!stored || jsonTextOrEmpty(*stored, "status") == *failureStatus) continue;
    (*stored)["status"] = utf8(*failureStatus);
    (*stored)["blocked"] = formatError;
    try {
      auto pending11 = client->setPreference(name, std::move(*stored));
      co_await std::move(pending11);
    } catch (const std::exception& failure) {
      // The store refused the status: the record stays as it was and is tried again next time.
      qWarning() << "a material record's status could not be stored:" << failure.what();
    }
  }
}

}  // namespace halvex::materials
