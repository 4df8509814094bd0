#pragma once

// Material sync: files that a project run delivered on this computer become local material
// records (preferences of this computer, each written whole), and a background uploader sends each
// to the service's materials store once and marks its record done. A record that cannot be
// uploaded any more (too large, the file moved or changed) is blocked and stays on this computer;
// any other failure is retried by the next drain. A record is never written twice at once, so a
// crash mid-upload leaves the record pending and the next drain uploads it again under the same
// material id (the service keeps one material per id).

#include <QString>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/features/projects/project_files.h"

namespace halvex::materials {

// Files above this size stay on this computer.
inline constexpr qint64 kMaterialSizeLimit = 67108864;
inline constexpr char kTooLargeStatus[] = "超过 64 MiB，仅此电脑";
inline constexpr char kSyncingStatus[] = "正在同步";

// "material-local-" + ACCOUNT + "-": the names of one account's local records begin so.
QString localRecordPrefix(const QString& account);
// The record of RELATIVE (the path inside the project folder) of CONVERSATION.
QString localRecordName(const QString& account, const QString& conversation, const QString& relative);

// A new material id: a fresh request key cut into the shape of a UUID (8-4-4-4-12).
QString materialUuid();

// PUT /api/v1/project-materials/<id>, with `project` and `task` in the query when given.
QCoro::Task<> uploadMaterial(ApiClient& api, DraftFile file, QString id, std::optional<QString> project = std::nullopt,
                             std::optional<QString> task = std::nullopt);

// Records the files a finished run delivered: the outputs of office steps and the written files
// that the REPLY links to. A version already recorded (same time and size) is not recorded again.
// FILES must outlive the call.
QCoro::Task<> rememberDeliverables(ApiClient& api, QString account, QString conversation,
                                   std::optional<QString> project, projects::ProjectFiles& files,
                                   std::vector<Json> steps, QString reply);

// The uploader of one window. Drains may overlap (the timer and the end of a run): a record being
// uploaded is in flight and skipped by the other drain.
class MaterialSync {
 public:
  QCoro::Task<> drain(ApiClient& api, QString account);
  bool isInFlight(const QString& name) const { return inFlight_->count(name) > 0; }

 private:
  // Shared with the running drains, which may outlive the window that made the sync.
  std::shared_ptr<std::set<QString>> inFlight_ = std::make_shared<std::set<QString>>();
};

}  // namespace halvex::materials
