#pragma once

// The project materials library of the signed-in account: the service's materials (uploaded
// files and generated images, videos and music) and the local material records that wait for
// their upload or stay on this computer, loaded together, filtered by project, type and search,
// images grouped into their version chains, picked for the message being written, and the
// operations on a material (use, new task, source, save, move, remove, add files, new project).
// One operation runs at a time; one asked for meanwhile is dropped. Without widgets: the view
// (ProjectMaterialsView) draws this state and answers its questions through `prompts`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"

namespace halvex::materials {

// The project filter's two values that no typed name can equal.
QString allProjects();
QString noProject();

// "kind:id", the key of an entry in the selection and the loaded table.
QString entryKey(const Json& entry);
// "image", "audio", "video" or "document".
QString displayType(const Json& entry);
// "图片", "音频", "视频", "文档".
QString typeLabel(const QString& type);
// The icon of the display type.
QString typeIcon(const QString& type);
QString entryTitle(const Json& entry);
QString imageHeading(const Json& entry);
std::optional<QString> entryGroup(const Json& entry);
bool isLocal(const Json& entry);

struct MaterialsInputs {
  ApiClient* api = nullptr;
  QString accountId;
  std::optional<QString> selectedLibrary;
  QStringList libraryNames;
  int filesLeft = 4;
  qint64 bytesLeft = 67108864;
  // Page form: the workspace puts the files into the composer (FRESH: of a new task).
  std::function<QCoro::Task<>(std::vector<DraftFile> files, bool fresh)> useFiles;
  std::function<void(const QString& conversationId)> openConversation;
};

// What the library asks the user; each unset question answers "no".
struct MaterialsPrompts {
  // Files to add (absolute paths); empty when none were chosen.
  std::function<QCoro::Task<QStringList>()> chooseFiles;
  // "移动到项目": noProject() or a library name; none when dismissed.
  std::function<QCoro::Task<std::optional<QString>>(QStringList libraries)> chooseGroup;
  // "从素材库移除？" with the material's title.
  std::function<QCoro::Task<bool>(QString title)> confirmRemoval;
  // Saves BYTES under a name the user picks (NAME suggested).
  std::function<QCoro::Task<>(QString name, QByteArray bytes, bool image)> saveFile;
};

// One menu command of a material.
struct MaterialCommand {
  QString id;     // "use", "new", "source", "move", "save", "remove"
  QString label;  // "用于当前对话", …
};

class MaterialsLibrary : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCatalogPage = 150;

  explicit MaterialsLibrary(MaterialsInputs inputs, QObject* parent = nullptr);
  ~MaterialsLibrary() override;

  MaterialsPrompts prompts;

  const MaterialsInputs& inputs() const { return inputs_; }
  // Page form: the use-files callback is given.
  bool isPage() const { return bool(inputs_.useFiles); }
  // Still shown, and the client still signed in as the account this library belongs to.
  bool isCurrent() const;

  // Shows the local records at once and loads the rest.
  void start();
  // The view is gone: every running step ends silently.
  void dispose();

  // ---- state ----
  const std::vector<Json>& entries() const { return entries_; }
  const QStringList& libraries() const { return libraries_; }
  const QStringList& selection() const { return selection_; }
  const QString& filter() const { return filter_; }
  const QString& query() const { return query_; }
  const QString& typeFilter() const { return typeFilter_; }
  const QString& error() const { return error_; }
  bool isBusy() const { return busy_; }

  // The desktop filters: each empties the selection.
  void setFilter(const QString& filter);
  void setTypeFilter(const QString& type);
  void setQuery(const QString& query);
  void toggle(const Json& entry);
  bool isSelected(const Json& entry) const { return selection_.contains(entryKey(entry)); }

  // The entries the filters let through; in page form an image with exactly one derived image is
  // shown through it.
  std::vector<Json> shown() const;
  // ENTRY and its older versions, newest first.
  std::vector<Json> versions(const Json& entry) const;
  std::vector<MaterialCommand> menuItems(const Json& entry) const;
  // The selected entries in the order of the entries.
  std::vector<Json> selectedEntries() const;

  // ---- operations (each through perform) ----
  QCoro::Task<> perform(std::function<QCoro::Task<>()> task, bool quiet = false);
  QCoro::Task<> reload(bool quiet = false);
  QCoro::Task<> runCommand(Json entry, QString command);
  QCoro::Task<> useSelection();
  QCoro::Task<> upload();
  // The submit step of the new-project dialog: fails with its message; done, the library shows it.
  QCoro::Task<> submitLibrary(QString name);
  void libraryCreated(const QString& name);

  // The bytes of ENTRY: the local file, or the service's content of its kind.
  QCoro::Task<QByteArray> bytes(Json entry);
  // The local entries of the account, as listed.
  std::vector<Json> localItems() const;

 signals:
  void changed();
  // Dialog form: the picked files; the view closes with them.
  void picked(std::vector<DraftFile> files);

 private:
  QCoro::Task<> load();
  // The entries that pass the project, type and search filters, in order.
  std::vector<Json> matching() const;
  QCoro::Task<> use(std::vector<Json> entries, bool fresh);
  QCoro::Task<> move(Json entry);
  QCoro::Task<> remove(Json entry);
  QString uploadProject() const;

  MaterialsInputs inputs_;
  QString session_;
  bool shown_ = true;
  QString filter_;
  QStringList libraries_;
  QStringList selection_;
  std::vector<Json> entries_;
  QString query_;
  QString typeFilter_;
  QString error_;
  bool busy_ = false;
};

}  // namespace halvex::materials
