/*
 * Resolves project-relative paths, links and the project root to entries inside a project folder,
 * and dispatches the file tools, terminal commands and screen captures. The root is opened once as
 * a ContainedFolder and kept in rootFolder_, reopened only when absent or deleted. Each path is
 * walked segment by segment from that opened folder, refusing bad segments and links, and becomes
 * a ProjectPath that ProjectReader and ProjectWriter later open through openParentFolder or
 * openProjectFolder. For a conversation's project, an ensureRoot_ hook creates the default root
 * before every root access.
 */
#include "app/features/projects/project_files.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <system_error>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/file_tool_vocabulary.h"
#include "app/features/projects/path_rules.h"
#include "app/features/projects/project_reader.h"
#include "app/features/projects/project_writer.h"
#include "app/features/tasks/screen_capture.h"
#include "app/features/tasks/terminal_runner.h"

namespace halvex::projects {
namespace {

const QString kNotRelative = QStringLiteral("需要项目内的相对路径");
const QString kThroughLink = QStringLiteral("路径包含链接");

QString withSlashes(QString text) {
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return text;
}

}  // namespace

// Existence is tested before kind, so a missing root reports ENOENT and a file in its place
// reports ENOTDIR; only an existing folder reaches paths::resolveExisting.
QString ProjectFiles::resolveRootNow(const QString& root) {
  const QFileInfo info(root);
  if (!info.exists()) throw FileSystemFailure(QStringLiteral("打开目录"), root, ENOENT);
  if (!info.isDir()) throw FileSystemFailure(QStringLiteral("打开目录"), root, ENOTDIR);
  return paths::resolveExisting(info.absoluteFilePath());
}

ProjectFiles::ProjectFiles(QString root, std::optional<QString> toolCache)
    : root_(std::move(root)), toolCache_(std::move(toolCache)) {}

ProjectFiles::~ProjectFiles() = default;

// The id is checked and the root path computed right away, while the folder itself is made lazily
// by ensureRoot_ each time rootFolder runs. The lambda captures copies of the arguments, so it
// does not depend on the caller's strings.
std::unique_ptr<ProjectFiles> ProjectFiles::forConversation(const QString& userProfile, const QString& conversationId,
                                                            const std::optional<QString>& workspace,
                                                            std::optional<QString> toolCache) {
  auto project =
      std::make_unique<ProjectFiles>(defaultRoot(userProfile, conversationId, workspace), std::move(toolCache));
  project->ensureRoot_ = [userProfile, conversationId, workspace] {
    return createDefaultRoot(userProfile, conversationId, workspace);
  };
  return project;
}

QString ProjectFiles::defaultRoot(const QString& userProfile, const QString& conversationId,
                                  const std::optional<QString>& workspace) {
  // Anchored as a whole: "$" alone would also match before a final line feed.
  static const QRegularExpression validId(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9-]{1,80}")));
  // The id must be 1 to 80 ASCII letters, digits or hyphens, which keeps it a single path segment;
  // anything else throws before a path is built.
  if (!validId.match(conversationId).hasMatch()) throw LocalFailure(QStringLiteral("项目编号无效"));
  // A workspace that is blank after trimming counts as none, and the project then goes under
  // <profile>/Halvex/Projects/<id>.
  const bool hasWorkspace = workspace && !workspace->trimmed().isEmpty();
  const QString base =
      hasWorkspace ? *workspace : paths::join(userProfile, QStringLiteral("Halvex"), QStringLiteral("Projects"));
  // join leaves no trailing separator.
  return paths::join(base, conversationId);
}

QCoro::Task<> ProjectFiles::createDefaultRoot(QString userProfile, QString conversationId,
                                              std::optional<QString> workspace) {
  // Called for its check alone: an invalid id throws here before anything is created, and the
  // returned path is discarded.
  defaultRoot(userProfile, conversationId, workspace);
  const bool hasWorkspace = workspace && !workspace->trimmed().isEmpty();
  // Only the folders below the workspace (or the profile) are made: a missing base is the
  // file system's error.
  ProjectFiles base(hasWorkspace ? *workspace : userProfile);
  const QString relative = hasWorkspace ? conversationId : QStringLiteral("Halvex/Projects/") + conversationId;
  // The relative part is resolved below the base like any tool path, so the same segment rules and
  // link refusals apply; openProjectFolder with createMissing then makes each missing folder.
  const ProjectPath folder = co_await base.resolvePath(relative);
  openProjectFolder(folder, /*createMissing=*/true);
}

// Reduces a link to a plain path. A file: URL with a host is refused, and any other file: URL
// becomes a local path; other text loses its fragment and query and has its percent escapes
// decoded. A slash before a drive letter and a trailing :line or :line:column are removed, so
// "/C:/p/a.cpp:12:3" becomes "C:/p/a.cpp".
QString ProjectFiles::linkPath(const QString& link) {
  QString text = withSlashes(link.trimmed());
  if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(text);
    if (!url.host().isEmpty()) throw LocalFailure(QStringLiteral("链接不在当前项目内"));
    text = url.toLocalFile();
  } else {
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) text.truncate(hash);
    const qsizetype query = text.indexOf(QLatin1Char('?'));
    if (query >= 0) text.truncate(query);
    // Adjacent escapes are decoded as one run, so a character whose UTF-8 bytes span several %XX
    // stays whole instead of splitting into invalid pieces.
    static const QRegularExpression escapes(QStringLiteral("(?:%[0-9a-fA-F]{2})+"));
    QString decoded;
    qsizetype last = 0;
    for (auto match = escapes.globalMatch(text); match.hasNext();) {
      const QRegularExpressionMatch run = match.next();
      decoded += QStringView(text).mid(last, run.capturedStart() - last);
      decoded += QString::fromUtf8(QByteArray::fromPercentEncoding(run.captured().toLatin1()));
      last = run.capturedEnd();
    }
    decoded += QStringView(text).mid(last);
    text = decoded;
  }
  // Slashes are normalised a second time because toLocalFile or a decoded %5C may bring
  // backslashes back.
  text = withSlashes(text);
  static const QRegularExpression slashDrive(QStringLiteral("^/[A-Za-z]:/"));
  if (slashDrive.match(text).hasMatch()) text.remove(0, 1);
  static const QRegularExpression lineSuffix(QStringLiteral(":\\d+(?::\\d+)?$"));
  const QRegularExpressionMatch suffix = lineSuffix.match(text);
  if (suffix.hasMatch()) text.truncate(suffix.capturedStart());
  return text;
}

bool ProjectFiles::canReadWithoutApproval(const QString& action, const QString& path) {
  return projects::canReadWithoutApproval(action, path);
}

QCoro::Task<QString> ProjectFiles::resolvedRoot() {
  const ContainedFolder root = co_await rootFolder();
  co_return root.path();
}

QCoro::Task<ContainedFolder> ProjectFiles::rootFolder() {
  // ensureRoot_ runs before every root access, not only the first, so a default root removed since
  // the last step is created again.
  if (ensureRoot_) co_await ensureRoot_();
  // Reopening the root by its path for each step would follow a root (or a folder above it)
  // swapped for a link in the meantime. It is opened in one call, links and all, and its path is
  // taken from the opened folder: resolving the name first and opening the result after would
  // let a root link renamed in between lead elsewhere.
  if (!rootFolder_ || rootFolder_->isDeleted()) rootFolder_ = ContainedFolder::openRoot(root_);
  // A copy: QCoro's return_value moves from any non-const lvalue it is given.
  const ContainedFolder root = *rootFolder_;
  co_return root;
}

ProjectPath ProjectFiles::resolveBelow(const ContainedFolder& root, const QString& path, bool directory) {
  // A directory tool given "." resolves to the root itself with no segments.
  ProjectPath result{root.path(), root.path(), {}, root};
  if (directory && path == QLatin1String(".")) return result;
  result.segments = projectPathSegments(path);
  // Walked from the opened root without following links, so an existing entry lies inside by
  // construction; what is missing may be about to be created.
  std::optional<ContainedFolder> current = root;
  for (qsizetype i = 0; i < result.segments.size(); ++i) {
    const QString& segment = result.segments.at(i);
    // Every segment is checked, including those past the last existing folder, so a path that is
    // about to be created obeys the same rules.
    if (isRefusedSegment(segment)) throw LocalFailure(kNotRelative);
    result.absolute = paths::join(result.absolute, segment);
    // Once the walk reaches a file or a missing entry, only the absolute path keeps growing.
    if (!current) continue;
    const EntryKind kind = current->status(segment).kind;
    if (kind == EntryKind::Link) throw LocalFailure(kThroughLink);
    // The last segment's kind is checked, refusing a link, but it is never opened; the tool opens
    // the final file or folder itself.
    if (kind != EntryKind::Folder || i + 1 == result.segments.size()) {
      // Nothing below a file or a missing entry exists.
      if (kind != EntryKind::Folder) current.reset();
      continue;
    }
    try {
      current = current->openChild(segment);
    } catch (const FileSystemFailure& failure) {
      // Gone since its status was taken; the tool's own open will tell.
      if (failure.osError() != ENOENT) throw;
      current.reset();
    }
  }
  return result;
}

ProjectPath ProjectFiles::resolveBelow(const QString& resolvedRoot, const QString& path, bool directory) {
  // Opens the given root path afresh rather than using a cached rootFolder_.
  return resolveBelow(ContainedFolder::open(resolvedRoot), path, directory);
}

QCoro::Task<ProjectPath> ProjectFiles::resolvePath(QString path, bool directory) {
  const ContainedFolder root = co_await rootFolder();
  co_return resolveBelow(root, path, directory);
}

QCoro::Task<QString> ProjectFiles::resolve(QString path, bool directory) {
  const ProjectPath resolved = co_await resolvePath(std::move(path), directory);
  co_return resolved.absolute;
}

QCoro::Task<LinkedEntry> ProjectFiles::linkedEntry(QString link) {
  QString text = linkPath(link);
  // The prefixes "sandbox:/mnt/data/" (18 characters) and "/mnt/data/" (10) are dropped, so such
  // links name paths relative to the project.
  if (text.startsWith(QLatin1String("sandbox:/mnt/data/"))) {
    text.remove(0, 18);
  } else if (text.startsWith(QLatin1String("/mnt/data/"))) {
    text.remove(0, 10);
  } else if (text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1String("//")) &&
             !QStringView(text).mid(1).contains(QLatin1Char('/'))) {
    // A bare "/name" means a file at the project root.
    text.remove(0, 1);
  }
  QString rootText = withSlashes(root_);
  while (rootText.size() > 1 && rootText.endsWith(QLatin1Char('/'))) rootText.chop(1);
  // The root loses trailing slashes but keeps a lone "/", and prefixLength spans the root plus one
  // separator: "/" gives 1 and "/p" gives 3. With root "C:/p", the link "C:/p/a.txt" matches
  // through paths::samePath and leaves "a.txt".
  const qsizetype prefixLength = rootText.endsWith(QLatin1Char('/')) ? rootText.size() : rootText.size() + 1;
  static const QRegularExpression absolute(QStringLiteral("^(?:[A-Za-z]:|/)"));
  if (text.size() > prefixLength && text.at(prefixLength - 1) == QLatin1Char('/') &&
      paths::samePath(text.left(prefixLength), rootText)) {
    text.remove(0, prefixLength);
  } else if (absolute.match(text).hasMatch()) {
    throw LocalFailure(QStringLiteral("文件链接指向当前项目以外的位置，请核对会话的项目目录"));
  }
  if (text.startsWith(QLatin1String("./"))) text.remove(0, 2);
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  const ProjectPath found = co_await resolvePath(text);
  // The entry is looked up in its parent without following links, and only a file or a folder
  // counts; a link or a missing entry ends in the not-found failure.
  const EntryStatus status = openParentFolder(found).status(found.segments.last());
  if (status.kind == EntryKind::Folder || status.kind == EntryKind::File) {
    LinkedEntry entry;
    entry.path = found.absolute;
    entry.isFolder = status.kind == EntryKind::Folder;
    co_return entry;
  }
  throw LocalFailure(QStringLiteral("文件不存在，可能已移动或删除"));
}

QCoro::Task<QString> ProjectFiles::linkedFile(QString link) {
  const LinkedEntry entry = co_await linkedEntry(std::move(link));
  if (entry.isFolder) throw LocalFailure(QStringLiteral("请选择文件"));
  co_return entry.path;
}

QCoro::Task<std::optional<QString>> ProjectFiles::cacheFolder(QString name) {
  // With toolCache_ absent or blank there is no cache folder and callers get none. A configured
  // path that is not a directory is an error rather than something to create.
  if (!toolCache_ || toolCache_->trimmed().isEmpty()) co_return std::nullopt;
  if (!QFileInfo(*toolCache_).isDir()) throw LocalFailure(QStringLiteral("工具缓存目录不可用，请在设置中重新选择"));
  const QString folder = paths::join(*toolCache_, QStringLiteral("HalvexTools"), name);
  try {
    paths::makePrivateFolder(folder);
  } catch (const std::system_error& failure) {
    // The std::system_error from makePrivateFolder is rethrown as FileSystemFailure, so the user
    // sees the same kind of sentence as for other file errors.
    throw FileSystemFailure(QStringLiteral("创建目录"), folder, failure.code().value());
  }
  co_return folder;
}

QCoro::Task<QString> ProjectFiles::run(QString tool, Json arguments) {
  // screenshot and read_project_batch are file tools but have their own entry points,
  // capturePrimaryDisplay and runReadBatch, so run refuses them.
  if (!fileToolLabel(tool) || tool == QLatin1String("screenshot") || tool == QLatin1String("read_project_batch")) {
    throw LocalFailure(QStringLiteral("未知文件操作"));
  }
  const Json pathValue = arguments.is_object() ? arguments.value("path", Json()) : Json();
  if (!pathValue.is_string()) throw LocalFailure(QStringLiteral("文件路径无效"));
  const QString path = jsonText(pathValue);
  // Paths longer than 1024 characters are refused before any resolution starts.
  if (path.size() > 1024) throw LocalFailure(QStringLiteral("文件路径无效"));
  // Only listing and search treat their path as a folder, so for them alone "." means the root.
  const bool directory = tool == QLatin1String("list_files") || tool == QLatin1String("search_project");
  const ProjectPath target = co_await resolvePath(path, directory);
  // When set, afterPathCheck_ sees the resolved target between the path check and the tool's own
  // work.
  if (afterPathCheck_) afterPathCheck_(target);

  if (tool == QLatin1String("list_files")) co_return ProjectReader(*this).listFiles(target);
  if (tool == QLatin1String("read_file")) co_return ProjectReader(*this).readFile(target, arguments);
  if (tool == QLatin1String("search_project")) {
    ProjectReader reader(*this);
    const Json query = arguments.value("query", Json());
    co_return co_await reader.search(target, path, query);
  }
  ProjectWriter writer(*this);
  if (tool == QLatin1String("create_directory")) co_return writer.createDirectory(target);
  if (tool == QLatin1String("create_file")) co_return co_await writer.createFile(target, path, arguments);
  Json edits;
  // The arguments of edit_file form one edit and are wrapped in a one-element array, so both edit
  // tools share the writer's call; edit_file_batch passes its "edits" member as given.
  if (tool == QLatin1String("edit_file")) {
    edits = Json::array();
    edits.push_back(arguments);
  } else {
    edits = arguments.value("edits", Json());
  }
  co_return co_await writer.edit(target, path, edits);
}

QCoro::Task<QString> ProjectFiles::runReadBatch(Json requests, Approval approve, ControlCheck checkControl,
                                                bool fullAccess) {
  ProjectReader reader(*this);
  co_return co_await reader.runReadBatch(std::move(requests), std::move(approve), std::move(checkControl), fullAccess);
}

QCoro::Task<QByteArray> ProjectFiles::capturePrimaryDisplay() {
  const std::shared_ptr<tasks::ScreenCapture> capture = tasks::platformScreenCapture();
  co_return co_await capture->capturePrimary();
}

void ProjectFiles::validateTerminalCommand(const QString& command) { tasks::validateTerminalCommand(command); }

void ProjectFiles::setTerminalRunner(std::shared_ptr<tasks::TerminalRunner> runner) {
  terminalRunner_ = std::move(runner);
}

QCoro::Task<QString> ProjectFiles::runTerminalCommand(QString command, OnOutput onOutput, ShouldStop shouldStop) {
  // The command is validated before the root is resolved or created. It then runs in the resolved
  // root, with the Temp cache folder when one is configured, and a runner set through
  // setTerminalRunner takes precedence over the platform runner.
  validateTerminalCommand(command);
  tasks::TerminalCommand request;
  request.command = command;
  request.root = co_await resolvedRoot();
  request.temporaryFolder = co_await cacheFolder(QStringLiteral("Temp"));
  const std::shared_ptr<tasks::TerminalRunner> runner =
      terminalRunner_ ? terminalRunner_ : tasks::platformTerminalRunner();
  co_return co_await runner->run(std::move(request), std::move(onOutput), std::move(shouldStop));
}

std::optional<QString> ProjectFiles::cachedText(const QString& absolutePath) const {
  // readCache_ is keyed by absolute path; a later cacheText call for the same path replaces the
  // stored text.
  const auto found = readCache_.constFind(absolutePath);
  if (found == readCache_.constEnd()) return std::nullopt;
  return *found;
}

void ProjectFiles::cacheText(const QString& absolutePath, QString text) {
  readCache_.insert(absolutePath, std::move(text));
}

namespace {

ContainedFolder rootOf(const ProjectPath& path) {
  // A ProjectPath from resolveBelow carries its opened root; one without it has its root opened
  // again by path.
  return path.rootFolder ? *path.rootFolder : ContainedFolder::open(path.root);
}

}  // namespace

ContainedFolder openParentFolder(const ProjectPath& path, bool createMissing) {
  const ContainedFolder root = rootOf(path);
  // With no segments the path is the root itself, which then serves as its own parent.
  if (path.segments.isEmpty()) return root;
  // Every segment but the last is opened, so segments src and a.cpp open src, creating it when
  // createMissing is set.
  return root.openFolder(path.segments.mid(0, path.segments.size() - 1), createMissing);
}

ContainedFolder openProjectFolder(const ProjectPath& path, bool createMissing) {
  return rootOf(path).openFolder(path.segments, createMissing);
}

}  // namespace halvex::projects
