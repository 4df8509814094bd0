#pragma once

// The project folder of one project run: the root under which every file step is carried out,
// the path rules that turn a step's relative path into a checked absolute path inside it, and the
// operations all callers of a project folder share (the conversation's default folder, file
// links of replies, the reads that need no confirmation, the tool cache folders). The file tools
// (ProjectReader, ProjectWriter) and the terminal work on one.
//
// Links never lead outside: the root is opened once per run and kept, a path whose segments pass
// through a link is refused, and the tools then reach the entry again from the kept root without
// following links (ContainedFolder), so a link swapped in after the check, even for the root or
// a folder above it, cannot redirect them.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/contained_folder.h"

namespace halvex::tasks {
class TerminalRunner;
}

namespace halvex::projects {

// A path that passed the rules, and how to reach it again.
struct ProjectPath {
  QString absolute;                           // the link-resolved root and the segments: the path as written
  QString root;                               // the link-resolved root
  QStringList segments;                       // the checked segments below the root (none for the root itself)
  std::optional<ContainedFolder> rootFolder;  // the root as the run opened it
};

// What a file link of a reply names inside the project.
struct LinkedEntry {
  QString path;  // absolute
  bool isFolder = false;
};

class ProjectFiles {
 public:
  using EnsureRoot = std::function<QCoro::Task<>()>;
  // (path as the step gave it, bytes before the write or none, bytes after the write)
  using OnWrite = std::function<QCoro::Task<>(QString path, std::optional<QByteArray> before, QByteArray after)>;
  // The write-ahead half of a journal: INTENT is awaited before a file changes (path as the step
  // gave it, bytes before or none, bytes about to be written); ABANDONED after a write that
  // failed without changing the file. onWrite is the completion.
  struct WriteIntent {
    OnWrite intent;
    std::function<QCoro::Task<>(QString path)> abandoned;
  };
  using Approval = std::function<QCoro::Task<bool>(QString summary)>;
  using ControlCheck = std::function<void()>;
  using OnOutput = std::function<void(const QString& outputSoFar)>;
  using ShouldStop = std::function<bool()>;

  // A plain project folder: a folder the user chose, a journal's recorded root, a worktree.
  explicit ProjectFiles(QString root, std::optional<QString> toolCache = std::nullopt);
  ~ProjectFiles();
  ProjectFiles(const ProjectFiles&) = delete;
  ProjectFiles& operator=(const ProjectFiles&) = delete;

  // The conversation's default folder, made (again) before every resolution.
  static std::unique_ptr<ProjectFiles> forConversation(const QString& userProfile, const QString& conversationId,
                                                       const std::optional<QString>& workspace,
                                                       std::optional<QString> toolCache = std::nullopt);

  static QString defaultRoot(const QString& userProfile, const QString& conversationId,
                             const std::optional<QString>& workspace);
  static QCoro::Task<> createDefaultRoot(QString userProfile, QString conversationId, std::optional<QString> workspace);
  static QString linkPath(const QString& link);
  static bool canReadWithoutApproval(const QString& action, const QString& path);

  const QString& root() const { return root_; }
  const std::optional<QString>& toolCache() const { return toolCache_; }

  void setOnWrite(OnWrite onWrite) { onWrite_ = std::move(onWrite); }
  const OnWrite& onWrite() const { return onWrite_; }
  void setWriteIntent(WriteIntent writeIntent) { writeIntent_ = std::move(writeIntent); }
  const WriteIntent& writeIntent() const { return writeIntent_; }

  // The root with every link resolved, after ensureRoot has run.
  QCoro::Task<QString> resolvedRoot();
  // The root as this run opened it: opened on first use and kept, opened again only once it was
  // deleted (a default folder that ensureRoot made anew).
  QCoro::Task<ContainedFolder> rootFolder();
  // The link-resolved place of an existing ROOT, without waiting; a missing root is the file
  // system's error.
  static QString resolveRootNow(const QString& root);
  // The absolute path of a relative project path, or a refusal.
  QCoro::Task<QString> resolve(QString path, bool directory = false);
  QCoro::Task<ProjectPath> resolvePath(QString path, bool directory = false);
  // The same rules below an already opened root, without waiting (for work on a worker thread).
  static ProjectPath resolveBelow(const ContainedFolder& root, const QString& path, bool directory = false);
  static ProjectPath resolveBelow(const QString& resolvedRoot, const QString& path, bool directory = false);

  QCoro::Task<LinkedEntry> linkedEntry(QString link);
  QCoro::Task<QString> linkedFile(QString link);
  QCoro::Task<std::optional<QString>> cacheFolder(QString name);

  // The file tools (list_files, read_file, search_project, create_directory, create_file,
  // edit_file, edit_file_batch).
  QCoro::Task<QString> run(QString tool, Json arguments);
  // Two to four reads at once.
  QCoro::Task<QString> runReadBatch(Json requests, Approval approve, ControlCheck checkControl, bool fullAccess);
  // JPEG bytes of the primary screen.
  static QCoro::Task<QByteArray> capturePrimaryDisplay();

  static void validateTerminalCommand(const QString& command);
  QCoro::Task<QString> runTerminalCommand(QString command, OnOutput onOutput, ShouldStop shouldStop);
  // The platform's runner unless another one is set (tests, the task sandbox).
  void setTerminalRunner(std::shared_ptr<tasks::TerminalRunner> runner);

  // The text of each file as the tools last read or wrote it in this run, by absolute path.
  std::optional<QString> cachedText(const QString& absolutePath) const;
  void cacheText(const QString& absolutePath, QString text);

  // Runs after a path passed the rules and before a tool uses it: the moment at which a swapped
  // link would strike. Tests put the swap there.
  void setAfterPathCheck(std::function<void(const ProjectPath&)> hook) { afterPathCheck_ = std::move(hook); }

 private:
  EnsureRoot ensureRoot_;
  QString root_;
  std::optional<QString> toolCache_;
  OnWrite onWrite_;
  WriteIntent writeIntent_;
  std::optional<ContainedFolder> rootFolder_;
  QHash<QString, QString> readCache_;
  std::shared_ptr<tasks::TerminalRunner> terminalRunner_;
  std::function<void(const ProjectPath&)> afterPathCheck_;
};

// Opens the folder holding the last segment of PATH (the root for the root itself).
ContainedFolder openParentFolder(const ProjectPath& path, bool createMissing = false);
// Opens PATH itself as a folder.
ContainedFolder openProjectFolder(const ProjectPath& path, bool createMissing = false);

}  // namespace halvex::projects
