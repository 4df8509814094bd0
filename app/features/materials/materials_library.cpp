/*
 * Backs the materials picker and page. It merges the service's material catalogue with this
 * computer's local material records into entries_. It filters them by project, type and query, and
 * keeps a selection bounded by the message's remaining file count and bytes. It also runs the menu
 * commands, uploads and library creation. Each user action goes through perform, which lets one
 * operation run at a time, turns failures into error text and emits changed(). isCurrent ties
 * every result to the account seen at construction and to the view still being shown, so work that
 * finishes after an account switch or dispose is dropped.
 */
#include "app/features/materials/materials_library.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <set>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_flag.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/platform/background_work.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/materials/material_sync.h"
#include "app/features/projects/project_files.h"

namespace halvex::materials {

namespace {

// Error texts shown to the user; kAccountChanged is thrown by submitLibrary.
const QString kOverRoom = QStringLiteral("超出当前消息的附件数量或大小限制");
const QString kOverBytes = QStringLiteral("超出当前消息的附件大小限制");
const QString kGeneric = QStringLiteral("素材操作失败，请刷新后重试");
const QString kAccountChanged = QStringLiteral("登录状态已变更，请重新打开素材库");

std::string utf8(const QString& text) { return text.toStdString(); }
QString segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }
// A missing or non-whole size counts as 0, so such an entry never pushes a selection over the byte
// limit on its listed size.
qint64 sizeOf(const Json& entry) { return jsonWholeNumber(entry.value("size", Json())).value_or(0); }

void addOnce(QStringList& list, const QString& name) {
  if (!list.contains(name)) list << name;
}

}  // namespace

// Both filter values start with a NUL character, which tells them apart from project names that
// read all or none.
QString allProjects() { return QString(QChar(0)) + QStringLiteral("all"); }
QString noProject() { return QString(QChar(0)) + QStringLiteral("none"); }

// The key for selection and merging is kind:id, so the same id under two kinds stays distinct.
QString entryKey(const Json& entry) { return jsonTextOrEmpty(entry, "kind") + QLatin1Char(':') + jsonTextOrEmpty(entry, "id"); }

// kind is used when it is one of the four types. Otherwise the type comes from the file name:
// image or video by the chat rules, audio by extension (case-insensitive), and document for
// anything else. Local records therefore get their type from their name.
QString displayType(const Json& entry) {
  const QString kind = jsonTextOrEmpty(entry, "kind");
  for (const char* type : {"image", "audio", "video", "document"}) {
    if (kind == QLatin1String(type)) return kind;
  }
  const QString name = jsonTextOrEmpty(entry, "name");
  if (isChatImage(name)) return QStringLiteral("image");
  if (chatVideoType(name)) return QStringLiteral("video");
  static const QRegularExpression audio(QStringLiteral("\\.(mp3|wav|m4a|aac|flac|ogg)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  if (audio.match(name).hasMatch()) return QStringLiteral("audio");
  return QStringLiteral("document");
}

QString typeLabel(const QString& type) {
  // Any type other than the first three takes the document label.
  if (type == QLatin1String("image")) return QStringLiteral("图片");
  if (type == QLatin1String("audio")) return QStringLiteral("音频");
  if (type == QLatin1String("video")) return QStringLiteral("视频");
  return QStringLiteral("文档");
}

QString typeIcon(const QString& type) {
  if (type == QLatin1String("image")) return QStringLiteral("image");
  if (type == QLatin1String("audio")) return QStringLiteral("audio");
  if (type == QLatin1String("video")) return QStringLiteral("film");
  return QStringLiteral("file");
}

QString entryTitle(const Json& entry) {
  const QString title = jsonTextOrEmpty(entry, "title");
  // A blank or whitespace-only title falls back to the file name.
  return title.trimmed().isEmpty() ? jsonTextOrEmpty(entry, "name") : title;
}

QString imageHeading(const Json& entry) {
  const QString heading = jsonTextOrEmpty(entry, "task_title").trimmed();
  return heading.isEmpty() ? jsonTextOrEmpty(entry, "name") : heading;
}

std::optional<QString> entryGroup(const Json& entry) { return jsonText(entry, "project"); }

bool isLocal(const Json& entry) { return jsonTextOrEmpty(entry, "kind") == QLatin1String("local"); }

// session_ is the client's account at construction, and isCurrent compares against it later; an
// absent client leaves it empty. The filter starts at the selected library or at all projects.
MaterialsLibrary::MaterialsLibrary(MaterialsInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  session_ = inputs_.api ? inputs_.api->accountId() : QString();
  filter_ = inputs_.selectedLibrary.value_or(allProjects());
}

MaterialsLibrary::~MaterialsLibrary() = default;

// False after dispose, without a client, or once the client's account differs from session_.
bool MaterialsLibrary::isCurrent() const { return shown_ && inputs_.api && inputs_.api->accountId() == session_; }

// Shows the given library names and the local records at once, then loads the service catalogue in
// the background. Nothing loads until start is called.
void MaterialsLibrary::start() {
  libraries_ = inputs_.libraryNames;
  if (inputs_.selectedLibrary) addOnce(libraries_, *inputs_.selectedLibrary);
  entries_ = localItems();
  emit changed();
  startDetached(reload(), QStringLiteral("project materials"));
}

// Only clears shown_; running tasks see it through isCurrent and drop their results.
void MaterialsLibrary::dispose() { shown_ = false; }

void MaterialsLibrary::setFilter(const QString& filter) {
  // A project or type filter change drops the selection, whereas a query change keeps it.
  filter_ = filter;
  selection_.clear();
  emit changed();
}

void MaterialsLibrary::setTypeFilter(const QString& type) {
  typeFilter_ = type;
  selection_.clear();
  emit changed();
}

void MaterialsLibrary::setQuery(const QString& query) {
  query_ = query;
  emit changed();
}

// A selected entry is deselected. Otherwise the entry is added only while the count stays under
// filesLeft and its size plus every selected entry's stays within bytesLeft. Example: filesLeft 3
// with 2 selected allows a third, and 3 selected blocks the next. Every press clears the old
// error.
void MaterialsLibrary::toggle(const Json& entry) {
  error_.clear();
  const QString key = entryKey(entry);
  if (selection_.contains(key)) {
    selection_.removeAll(key);
    emit changed();
    return;
  }
  qint64 total = sizeOf(entry);
  for (const Json& other : entries_) {
    if (selection_.contains(entryKey(other))) total += sizeOf(other);
  }
  if (selection_.size() < inputs_.filesLeft && total <= inputs_.bytesLeft) {
    selection_ << key;
  } else {
    error_ = kOverRoom;
  }
  emit changed();
}

// Returns this account's local records that are neither done nor hidden. Each is a copy carrying
// localKey, its preference name, so that move and remove can write back to it.
std::vector<Json> MaterialsLibrary::localItems() const {
  std::vector<Json> items;
  if (inputs_.accountId.isEmpty() || !inputs_.api) return items;
  const QString prefix = localRecordPrefix(inputs_.accountId);
  for (const auto& [name, value] : *inputs_.api->preferences()) {
    if (!name.startsWith(prefix) || !value.is_object()) continue;
    if (jsonIsTrue(value, "done") || jsonIsTrue(value, "hidden")) continue;
    Json item = value;
    item["localKey"] = utf8(name);
    items.push_back(std::move(item));
  }
  return items;
}

// An entry without a project matches the noProject filter. The query is a lower-cased substring
// match over title, name, project and task title joined by spaces, so a query can span two fields;
// an empty query matches everything.
std::vector<Json> MaterialsLibrary::matching() const {
  const QString query = query_.toLower();
  std::vector<Json> list;
  for (const Json& entry : entries_) {
    if (filter_ != allProjects() && entryGroup(entry).value_or(noProject()) != filter_) continue;
    if (!typeFilter_.isEmpty() && displayType(entry) != typeFilter_) continue;
    QStringList texts{entryTitle(entry), jsonTextOrEmpty(entry, "name")};
    if (const auto group = entryGroup(entry)) texts << *group;
    if (const auto task = jsonText(entry, "task_title")) texts << *task;
    if (!texts.join(QLatin1Char(' ')).toLower().contains(query)) continue;
    list.push_back(entry);
  }
  return list;
}

namespace {
// How many images of LIST name each image as their parent.
std::map<QString, int> derivedCounts(const std::vector<Json>& list) {
  std::map<QString, int> children;
  for (const Json& entry : list) {
    // Only image entries count, and only children inside LIST, so a filter that hides a child
    // changes which images collapse.
    if (jsonTextOrEmpty(entry, "kind") != QLatin1String("image")) continue;
    if (const auto parent = jsonText(entry, "parent_image")) ++children[*parent];
  }
  return children;
}
}  // namespace

// Only the page collapses image chains; the picker lists every match.
std::vector<Json> MaterialsLibrary::shown() const {
  std::vector<Json> list = matching();
  if (!isPage()) return list;
  const std::map<QString, int> children = derivedCounts(list);
  // An image with exactly one derived image is shown through that image.
  std::erase_if(list, [&](const Json& entry) {
    const auto count = children.find(jsonTextOrEmpty(entry, "id"));
    return jsonTextOrEmpty(entry, "kind") == QLatin1String("image") && count != children.end() && count->second == 1;
  });
  return list;
}

// Walks from ENTRY up its parent_image links while each parent is an image in the filtered list
// with exactly one child there. It stops at a branch, a missing parent or a repeat, so a cycle
// cannot loop. Example: C's parent is B and B's parent is A, each with one child, so versions(C)
// is [C, B, A].
std::vector<Json> MaterialsLibrary::versions(const Json& entry) const {
  const std::vector<Json> list = matching();
  const std::map<QString, int> children = derivedCounts(list);
  std::map<QString, Json> images;
  for (const Json& candidate : list) {
    if (jsonTextOrEmpty(candidate, "kind") == QLatin1String("image")) images[jsonTextOrEmpty(candidate, "id")] = candidate;
  }
  std::vector<Json> chain{entry};
  std::set<QString> seen{jsonTextOrEmpty(entry, "id")};
  while (true) {
    const auto parent = jsonText(chain.back(), "parent_image");
    if (!parent) break;
    const auto count = children.find(*parent);
    const auto found = images.find(*parent);
    if (count == children.end() || count->second != 1 || found == images.end() || seen.count(*parent) > 0) break;
    seen.insert(*parent);
    chain.push_back(found->second);
  }
  return chain;
}

// use and save always appear, and new only on the page. source appears when a conversation can be
// opened and the entry has a conversation id. move and remove appear for service entries, and for
// local records only once blocked, which drain no longer uploads.
std::vector<MaterialCommand> MaterialsLibrary::menuItems(const Json& entry) const {
  std::vector<MaterialCommand> items{{QStringLiteral("use"), QStringLiteral("用于当前对话")}};
  if (isPage()) items.push_back({QStringLiteral("new"), QStringLiteral("基于此素材新建任务")});
  if (inputs_.openConversation && jsonText(entry, "conversation_id")) {
    items.push_back({QStringLiteral("source"), QStringLiteral("查看来源任务")});
  }
  const bool movable = !isLocal(entry) || jsonIsTrue(entry, "blocked");
  if (movable) items.push_back({QStringLiteral("move"), QStringLiteral("移动到项目")});
  items.push_back({QStringLiteral("save"), QStringLiteral("另存为")});
  if (movable) items.push_back({QStringLiteral("remove"), QStringLiteral("从素材库移除")});
  return items;
}

// Keeps the order of entries_, not the order in which entries were selected.
std::vector<Json> MaterialsLibrary::selectedEntries() const {
  std::vector<Json> list;
  for (const Json& entry : entries_) {
    if (selection_.contains(entryKey(entry))) list.push_back(entry);
  }
  return list;
}

// Runs one action at a time: a call while busy_, or once the view is no longer current, returns
// without running TASK. ApiFailure and LocalFailure messages are shown as they are, anything else
// as the generic text, and only while the view is still current. quiet keeps the previous error
// text and skips the changed() at the start.
QCoro::Task<> MaterialsLibrary::perform(std::function<QCoro::Task<>()> task, bool quiet) {
  if (busy_ || !isCurrent()) co_return;
  QPointer<MaterialsLibrary> self(this);
  busy_ = true;
  if (!quiet) {
    error_.clear();
    emit changed();
  }
  std::optional<QString> failure;
  try {
    auto pending1 = task();
    co_await std::move(pending1);
  } catch (const ApiFailure& refusal) {
    failure = refusal.message();
  } catch (const LocalFailure& refusal) {
    failure = refusal.message();
  } catch (...) {
    failure = kGeneric;
  }
  if (!self) co_return;
  if (failure && isCurrent()) error_ = *failure;
  busy_ = false;
  if (shown_) emit changed();
}

QCoro::Task<> MaterialsLibrary::reload(bool quiet) {
  QPointer<MaterialsLibrary> self(this);
  // The task holds a guarded pointer, since perform may resume after the library is gone.
  auto pending2 = perform([self]() -> QCoro::Task<> {
    if (self) {
      auto pending1 = self->load();
      co_await std::move(pending1);
    }
  }, quiet);
  co_await std::move(pending2);
}

// Fetches the project-name list, then pages the catalogue in kCatalogPage steps until a short page
// arrives or the view stops being current. A later copy of the same kind:id replaces the earlier
// one in place. If the view is no longer current after paging, nothing is replaced.
QCoro::Task<> MaterialsLibrary::load() {
  QPointer<MaterialsLibrary> self(this);
  ApiClient* api = inputs_.api;
  auto pending3 = api->request(QStringLiteral("/api/v1/project-materials"));
  const Json projects = co_await std::move(pending3);
  if (!projects.is_array()) throw ResponseFormatError("the project list is no list");
  std::vector<Json> table;
  std::map<QString, std::size_t> index;
  for (int offset = 0; self && shown_ && api->accountId() == session_; offset += kCatalogPage) {
    auto pending4 = api->request(QStringLiteral("/api/v1/project-materials/catalog?offset=") + QString::number(offset));
    const Json page = co_await std::move(pending4);
    if (!page.is_array()) throw ResponseFormatError("the catalogue page is no list");
    for (const Json& entry : page) {
      if (!entry.is_object()) continue;
      const QString key = entryKey(entry);
      const auto found = index.find(key);
      if (found != index.end()) {
        table[found->second] = entry;
      } else {
        index[key] = table.size();
        table.push_back(entry);
      }
    }
    if (page.size() < static_cast<std::size_t>(kCatalogPage)) break;
  }
  if (!self || !isCurrent()) co_return;
  for (const Json& local : localItems()) {
    // A local record whose id the service lists as a file entry has been uploaded under that id,
    // so only the service entry is kept.
    if (index.count(QStringLiteral("file:") + jsonTextOrEmpty(local, "id")) > 0) continue;
    const QString key = entryKey(local);
    if (index.count(key) > 0) continue;
    index[key] = table.size();
    table.push_back(local);
  }
  // Newest first by created_at compared as text, which orders ISO timestamps of one format by
  // time; stable_sort keeps the merge order on ties.
  std::stable_sort(table.begin(), table.end(), [](const Json& a, const Json& b) {
    return jsonTextOrEmpty(a, "created_at") > jsonTextOrEmpty(b, "created_at");
  });
  entries_ = std::move(table);
  // Library names are the service's projects, the given names, the entries' projects and the
  // selected library, each once. A filter naming a library that is no longer listed falls back to
  // all projects, and selected keys missing from the new table are dropped.
  QStringList libraries;
  for (const Json& name : projects) {
    if (name.is_string()) addOnce(libraries, QString::fromStdString(name.get<std::string>()));
  }
  for (const QString& name : inputs_.libraryNames) addOnce(libraries, name);
  for (const Json& entry : entries_) {
    if (const auto group = entryGroup(entry)) addOnce(libraries, *group);
  }
  if (inputs_.selectedLibrary) addOnce(libraries, *inputs_.selectedLibrary);
  libraries_ = libraries;
  if (filter_ != allProjects() && filter_ != noProject() && !libraries_.contains(filter_)) filter_ = allProjects();
  QStringList kept;
  for (const QString& key : selection_) {
    if (index.count(key) > 0) kept << key;
  }
  selection_ = kept;
}

// A local record is read from disk after resolving inside its project root; a missing file or one
// over 64 MiB is refused. Service entries come from the content path of their kind, and any other
// kind uses the project-materials content path.
QCoro::Task<QByteArray> MaterialsLibrary::bytes(Json entry) {
  const QString kind = jsonTextOrEmpty(entry, "kind");
  if (kind == QLatin1String("local")) {
    projects::ProjectFiles folder(jsonTextOrEmpty(entry, "root"));
    auto pending5 = folder.resolve(jsonTextOrEmpty(entry, "relative"));
    const QString absolute = co_await std::move(pending5);
    auto pending6 = inBackground(QThreadPool::globalInstance(), [absolute] {
      QFile file(absolute);
      if (!QFileInfo(absolute).isFile() || !file.open(QIODevice::ReadOnly)) throw LocalFailure(QStringLiteral("原文件已移动或删除"));
      if (file.size() > kMaterialSizeLimit) throw LocalFailure(QStringLiteral("原文件超过 64 MiB"));
      return file.readAll();
    });
    co_return co_await std::move(pending6);
  }
  const QString id = segment(jsonTextOrEmpty(entry, "id"));
  QString path;
  if (kind == QLatin1String("image")) {
    path = QStringLiteral("/api/v1/images/") + id + QStringLiteral("/content");
  } else if (kind == QLatin1String("video")) {
    path = QStringLiteral("/api/v1/videos/") + id + QStringLiteral("/content");
  } else if (kind == QLatin1String("audio")) {
    path = QStringLiteral("/api/v1/music/track/") + id;
  } else {
    path = QStringLiteral("/api/v1/project-materials/") + id + QStringLiteral("/content");
  }
  auto pending7 = inputs_.api->readBytes(path);
  co_return co_await std::move(pending7);
}

// fresh (a new task) allows 4 files and kMaterialSizeLimit bytes, otherwise the message's
// remaining room. Listed sizes are checked first, then the bytes actually read as they arrive.
// Example: a 10 MB limit with 6 MB and 3 MB listed passes, but if the first reads 8 MB and the
// second 3 MB, the second throws. The picker emits picked(), and the page hands the files to
// useFiles.
QCoro::Task<> MaterialsLibrary::use(std::vector<Json> entries, bool fresh) {
  QPointer<MaterialsLibrary> self(this);
  const qsizetype countLimit = fresh ? 4 : inputs_.filesLeft;
  const qint64 bytesLimit = fresh ? kMaterialSizeLimit : inputs_.bytesLeft;
  qint64 listed = 0;
  for (const Json& entry : entries) listed += sizeOf(entry);
  if (static_cast<qsizetype>(entries.size()) > countLimit || listed > bytesLimit) throw LocalFailure(kOverRoom);
  std::vector<DraftFile> files;
  qint64 total = 0;
  for (const Json& entry : entries) {
    if (!self || !isCurrent()) co_return;
    auto pending8 = bytes(entry);
    QByteArray content = co_await std::move(pending8);
    if (!self) co_return;
    total += content.size();
    if (total > bytesLimit) throw LocalFailure(kOverBytes);
    files.push_back(DraftFile{jsonTextOrEmpty(entry, "name"), std::move(content)});
  }
  if (!self || !isCurrent()) co_return;
  if (!isPage()) {
    emit picked(std::move(files));
    co_return;
  }
  auto pending9 = inputs_.useFiles(std::move(files), fresh);
  co_await std::move(pending9);
}

QCoro::Task<> MaterialsLibrary::useSelection() {
  QPointer<MaterialsLibrary> self(this);
  // The selection is copied before perform, so later toggles do not change what is used.
  const std::vector<Json> chosen = selectedEntries();
  auto pending10 = perform([self, chosen]() -> QCoro::Task<> {
    if (self) {
      auto pending2 = self->use(chosen, false);
      co_await std::move(pending2);
    }
  });
  co_await std::move(pending10);
}

// Uploads land in the filtered project, or in none when the filter is all projects or no project.
QString MaterialsLibrary::uploadProject() const {
  return filter_ == allProjects() || filter_ == noProject() ? QString() : filter_;
}

// Files are read and uploaded one at a time, each under a fresh id, with a reload after every
// upload. An empty read or a lost view stops the remaining files.
QCoro::Task<> MaterialsLibrary::upload() {
  QPointer<MaterialsLibrary> self(this);
  auto pending11 = perform([self]() -> QCoro::Task<> {
    if (!self || !self->prompts.chooseFiles) co_return;
    auto pending3 = self->prompts.chooseFiles();
    const QStringList paths = co_await std::move(pending3);
    for (const QString& path : paths) {
      if (!self || !self->isCurrent()) co_return;
      std::vector<PickedChatFile> picked;
      picked.push_back(PickedChatFile{path, std::nullopt, std::nullopt});
      auto pending4 = readChatFiles(noDraftFiles(), std::move(picked));
      const DraftFiles read = co_await std::move(pending4);
      if (!self || !self->isCurrent() || read->empty()) co_return;
      const QString project = self->uploadProject();
      auto pending5 = uploadMaterial(*self->inputs_.api, read->front(), materialUuid(),
                              project.isEmpty() ? std::nullopt : std::optional<QString>(project));
      co_await std::move(pending5);
      if (!self) co_return;
      auto pending6 = self->load();
      co_await std::move(pending6);
    }
  });
  co_await std::move(pending11);
}

// Dispatches a menu command inside perform, and an unknown command does nothing. use and new
// differ only in the fresh flag.
QCoro::Task<> MaterialsLibrary::runCommand(Json entry, QString command) {
  QPointer<MaterialsLibrary> self(this);
  auto pending12 = perform([self, entry, command]() -> QCoro::Task<> {
    if (!self) co_return;
    if (command == QLatin1String("use") || command == QLatin1String("new")) {
      std::vector<Json> one;  // built apart: a braced list in a coroutine's call trips GCC 12
      one.push_back(entry);
      auto pending7 = self->use(std::move(one), command == QLatin1String("new"));
      co_await std::move(pending7);
    } else if (command == QLatin1String("source")) {
      if (self->inputs_.openConversation) self->inputs_.openConversation(jsonTextOrEmpty(entry, "conversation_id"));
    } else if (command == QLatin1String("save")) {
      auto pending8 = self->bytes(entry);
      const QByteArray content = co_await std::move(pending8);
      // The save prompt is told whether the entry displays as an image.
      if (self && self->isCurrent() && self->prompts.saveFile) {
        auto pending9 = self->prompts.saveFile(jsonTextOrEmpty(entry, "name"), content, displayType(entry) == QLatin1String("image"));
        co_await std::move(pending9);
      }
    } else if (command == QLatin1String("move")) {
      auto pending10 = self->move(entry);
      co_await std::move(pending10);
    } else if (command == QLatin1String("remove")) {
      auto pending11 = self->remove(entry);
      co_await std::move(pending11);
    }
  });
  co_await std::move(pending12);
}

// A local record moves by rewriting its preference under localKey, and a service entry by a PUT on
// its catalogue path. A cancelled prompt or a lost view does nothing; a completed move reloads.
QCoro::Task<> MaterialsLibrary::move(Json entry) {
  QPointer<MaterialsLibrary> self(this);
  if (!prompts.chooseGroup) co_return;
  auto pending13 = prompts.chooseGroup(libraries_);
  const std::optional<QString> choice = co_await std::move(pending13);
  if (!self || !choice || !isCurrent()) co_return;
  const Json project = *choice == noProject() ? Json(nullptr) : Json(utf8(*choice));
  if (isLocal(entry)) {
    Json record = entry;
    record["project"] = project;
    auto pending14 = inputs_.api->setPreference(jsonTextOrEmpty(entry, "localKey"), std::move(record));
    co_await std::move(pending14);
  } else {
    RequestOptions options;
    options.method = QStringLiteral("PUT");
    options.data = Json{{"project", project}};
    auto pending15 = inputs_.api->request(QStringLiteral("/api/v1/project-materials/catalog/") + segment(jsonTextOrEmpty(entry, "kind")) +
                                      QLatin1Char('/') + segment(jsonTextOrEmpty(entry, "id")),
                                  std::move(options));
    co_await std::move(pending15);
  }
  if (!self) co_return;
  auto pending16 = load();
  co_await std::move(pending16);
}

// After confirmation, a local record is hidden in place rather than deleted. A service entry is
// deleted, and then each local record of this account with the same id is hidden, so localItems
// and drain skip it. Both paths reload at the end.
QCoro::Task<> MaterialsLibrary::remove(Json entry) {
  QPointer<MaterialsLibrary> self(this);
  if (!prompts.confirmRemoval) co_return;
  auto pending17 = prompts.confirmRemoval(entryTitle(entry));
  const bool confirmed = co_await std::move(pending17);
  if (!self || !confirmed || !isCurrent()) co_return;
  ApiClient* api = inputs_.api;
  if (isLocal(entry)) {
    Json record = entry;
    record["hidden"] = true;
    auto pending18 = api->setPreference(jsonTextOrEmpty(entry, "localKey"), std::move(record));
    co_await std::move(pending18);
  } else {
    RequestOptions options;
    options.method = QStringLiteral("DELETE");
    auto pending19 = api->request(QStringLiteral("/api/v1/project-materials/catalog/") + segment(jsonTextOrEmpty(entry, "kind")) +
                              QLatin1Char('/') + segment(jsonTextOrEmpty(entry, "id")),
                          std::move(options));
    co_await std::move(pending19);
    if (!self) co_return;
    // A local record of the same file must not come back once the service copy is gone.
    if (!inputs_.accountId.isEmpty()) {
      const QString prefix = localRecordPrefix(inputs_.accountId);
      const std::shared_ptr<const Preferences> snapshot = api->preferences();
      for (const auto& [name, value] : *snapshot) {
        if (!name.startsWith(prefix) || !value.is_object() || jsonTextOrEmpty(value, "id") != jsonTextOrEmpty(entry, "id")) continue;
        Json record = value;
        record["hidden"] = true;
        auto pending20 = api->setPreference(name, std::move(record));
        co_await std::move(pending20);
        if (!self) co_return;
      }
    }
  }
  auto pending21 = load();
  co_await std::move(pending21);
}

// Throws the account-changed failure rather than returning, so the caller learns why nothing was
// sent. The name goes as the project query value of a PUT.
QCoro::Task<> MaterialsLibrary::submitLibrary(QString name) {
  if (!isCurrent()) throw ApiFailure(kAccountChanged);
  RequestOptions options;
  options.method = QStringLiteral("PUT");
  auto pending22 = inputs_.api->request(QStringLiteral("/api/v1/project-materials?project=") + segment(name), std::move(options));
  co_await std::move(pending22);
}

// Ignored once the view is no longer current. Otherwise it adds the name, filters to it and clears
// the selection and the error.
void MaterialsLibrary::libraryCreated(const QString& name) {
  if (!isCurrent()) return;
  addOnce(libraries_, name);
  filter_ = name;
  selection_.clear();
  error_.clear();
  emit changed();
}

}  // namespace halvex::materials
