/*
 * Reports to the service, one PUT at a time, each installed catalogue skill of an account whose
 * "reported-skill-" preference is not yet true, and then sets that preference. RunningReports is a
 * child object of the ApiClient that holds the report names now in flight, so overlapping runs on
 * one client skip a skill that another run is reporting. A run ends at the first failed request,
 * or once the client's token changes or the client is destroyed.
 */
#include "app/session/skill_download_reports.h"

#include <QDebug>
#include <QPointer>
#include <QSet>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"

namespace halvex {

namespace {

// The report names whose request runs now, per client.
class RunningReports : public QObject {
 public:
  using QObject::QObject;
  QSet<QString> names;

  // Reuses the client's existing direct child or creates one parented to the client, so each
  // client has one set and it is destroyed with the client.
  static RunningReports& of(ApiClient& api) {
    auto* running = api.findChild<RunningReports*>(QString(), Qt::FindDirectChildrenOnly);
    return running ? *running : *new RunningReports(&api);
  }
};

}  // namespace

QCoro::Task<> syncSkillDownloads(ApiClient* client, QString accountId) {
  QPointer<ApiClient> api(client);
  if (!api || accountId.isEmpty() || api->token().isEmpty()) co_return;
  const QString token = api->token();
  const QString prefix = QStringLiteral("installed-skill-") + accountId + QLatin1Char(':');
  // The skill ids are gathered before the first await; each later step reads the preferences
  // afresh through the client.
  std::vector<QString> skillIds;
  for (const auto& [name, value] : *api->preferences()) {
    if (name.startsWith(prefix)) skillIds.push_back(name.mid(prefix.size()));
  }
  for (const QString& skillId : skillIds) {
    // Compared with the token captured at the start, so a sign-out or a change of account ends the
    // run instead of reporting under another sign-in.
    if (!api || api->token() != token) co_return;
    const QString reportName = QStringLiteral("reported-skill-") + accountId + QLatin1Char(':') + skillId;
    const auto reported = api->preference(reportName);
    QSet<QString>& running = RunningReports::of(*api).names;
    if ((reported && reported->is_boolean() && reported->get<bool>()) || running.contains(reportName)) continue;
    running.insert(reportName);
    // Held by a separate guard because the client and its child may be destroyed during the
    // awaits; the name is then removed only if the set still exists.
    QPointer<RunningReports> owner(&RunningReports::of(*api));
    bool failed = false;
    try {
      RequestOptions put;
      put.method = QStringLiteral("PUT");
      auto report = api->request(QStringLiteral("/api/v1/catalog/skills/") + pathSegment(skillId) + QStringLiteral("/download"),
                                 std::move(put));
      co_await std::move(report);
      if (api) {
        auto mark = api->setPreference(reportName, Json(true));
        co_await std::move(mark);
      }
    } catch (const std::exception& failure) {
      // Silent by design: the skill stays unreported and a later run tries again.
      qInfo() << "a skill download report failed:" << failure.what();
      failed = true;
    }
    // Removed on success and on failure alike, so a later run can try this skill again.
    if (owner) owner->names.remove(reportName);
    if (failed) co_return;
  }
}

void startSkillDownloadReports(ApiClient* api, const QString& accountId) {
  startDetached(syncSkillDownloads(api, accountId), QStringLiteral("skill download reports"));
}

}  // namespace halvex
