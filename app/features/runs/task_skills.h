#pragma once

// The tools of a project run that are neither file, terminal, MCP, parallel-worker nor desktop
// tools: the local skill library (list, read, create, install), the git change summary of the
// project folder, image generation into the project folder and the office tools. Each tool gives
// one result text; a failure is thrown as a LocalFailure whose message the run records as the
// step's "失败 · " result. The run's step executor reaches them through registerSkillTools, which
// asks the user first where the step needs it.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"
#include "app/features/skills/skill_library.h"

namespace halvex::runs {

class ProjectRun;

// What one skill step gets from its run.
struct SkillStepContext {
  ApiClient* api = nullptr;
  projects::ProjectFiles* files = nullptr;
  // Asks the user for a SKILL.md file: its text, or none when nothing was picked.
  std::function<QCoro::Task<std::optional<QString>>()> pickSkill;
  // The idempotency key of an image request; none lets each request make its own.
  std::optional<QString> imageKey;
  std::function<void(int saved, int requested)> onImageSaved;
};

class TaskSkills {
 public:
  explicit TaskSkills(skills::SkillLibrary library = skills::SkillLibrary::local()) : library_(std::move(library)) {}

  // The tools run() serves.
  static bool handles(const QString& tool);
  // The approval text of a step: the argument values in order, each as text, blank-line apart.
  static QString detail(const Json& args);

  QCoro::Task<QString> run(QString tool, Json args, SkillStepContext context);

  const skills::SkillLibrary& library() const { return library_; }

 private:
  skills::SkillLibrary library_;
};

// The text of the one file PATHS names when it is a SKILL.md (any case) of at most 48,000 bytes;
// none unless exactly one file was chosen; any other file fails with "请选择 SKILL.md 文件".
std::optional<QString> pickedSkillText(const QStringList& paths);

// The generate_image tool: the service's first image model with its default parameters; every
// image is saved as "image-<id>.<ext>" in the project folder. KEY makes a repeated request the
// same generation, whose images are then found already saved and not written again.
QCoro::Task<QString> generateSkillImage(ApiClient& api, projects::ProjectFiles& files, QString prompt,
                                        std::optional<qint64> count, std::function<void(int, int)> onImageSaved,
                                        std::optional<QString> imageKey);

// The git_changes tool: status, staged and unstaged diff of ROOT, at most 11,500 characters.
QCoro::Task<QString> gitChanges(QString root);

// The hooks a run gives its skill steps.
struct SkillToolHooks {
  // The ordinary consent question with its label and detail.
  std::function<QCoro::Task<bool>(QString label, QString detail)> confirm;
  std::function<bool()> hasFullAccess;
  std::function<void(int snapshot)> checkControl;
  // The run is still current and not stopped.
  std::function<bool()> isRunning;
  // The open-file dialog for a SKILL.md: the chosen paths.
  std::function<QCoro::Task<QStringList>()> chooseSkillFiles;
  // "agent-image:<action id>:<step>" when the run keeps checkpoints, else none.
  std::function<std::optional<QString>()> imageKey;
  std::function<void(const QString& status)> setStatus;
  // The workspace reads the library's descriptions again.
  std::function<void()> reloadLocalSkills;
  // Runs a service call under the run's budget guard.
  std::function<QCoro::Task<Json>(std::function<QCoro::Task<Json>()>)> withinBudget;
};

// Registers the skill tools of RUN on its executor; RUN must outlive them.
void registerSkillTools(ProjectRun& run, ApiClient& api, SkillToolHooks hooks);

}  // namespace halvex::runs
