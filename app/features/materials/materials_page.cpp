/*
 * Connects the workspace to the materials library. A registered page builder creates the library
 * view, with callbacks that reach back into the workspace state through a QPointer guard. The
 * installer gives the state two things: a drain for pending material uploads, and a chooser that
 * opens the library as a dialog for the composer. useLibraryFiles puts picked files into the
 * current draft, or first creates a new conversation and switches to it. After every await, each
 * coroutine checks that the state, the account token and the visible conversation are unchanged
 * before it goes on.
 */
#include "app/features/materials/materials_page.h"

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/features/materials/material_sync.h"
#include "app/features/materials/project_materials_view.h"
#include "app/features/workspace_pages.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/task_groups.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The draft limits: at most four files and 64 MiB in total. inputsFor subtracts the draft's
// present files from both, so three files totalling 30000000 bytes leave filesLeft 1 and bytesLeft
// 37108864.
constexpr int kMaxFiles = 4;
constexpr qint64 kMaxBytes = 67108864;

// Sums the in-memory byte sizes, the same measure the limit checks use.
qint64 totalBytes(const std::vector<DraftFile>& files) {
  qint64 total = 0;
  for (const DraftFile& file : files) total += file.bytes.size();
  return total;
}

QStringList groupNames(const WorkspaceState& state) {
  QStringList names;
  for (const QString& name : state.groups().groupNames()) names << name;
  return names;
}

// The library's inputs for the message being written in STATE.
materials::MaterialsInputs inputsFor(WorkspaceState& state) {
  materials::MaterialsInputs inputs;
  inputs.api = state.api();
  inputs.accountId = state.userId;
  inputs.libraryNames = groupNames(state);
  const DraftFiles present = state.composer().files();
  inputs.filesLeft = kMaxFiles - static_cast<int>(present->size());
  inputs.bytesLeft = kMaxBytes - totalBytes(*present);
  return inputs;
}

// The window's uploader; lives as long as the window's state.
struct MaterialsWork : QObject {
  using QObject::QObject;
  // The object is parented to the workspace state, so this uploader is destroyed with it.
  materials::MaterialSync sync;
};

}  // namespace

QCoro::Task<> useLibraryFiles(WorkspaceState& state, std::vector<DraftFile> files, bool fresh) {
  QPointer<WorkspaceState> guard(&state);
  std::vector<DraftFile> list;
  // Fresh means a new task, so the draft's present files are dropped rather than appended to; e.g.
  // 3 present plus 2 picked gives 5 and is refused below, but 2 picked alone would pass.
  if (!fresh) list = *state.composer().files();
  list.insert(list.end(), files.begin(), files.end());
  if (state.performing || state.isReadingFiles() || list.size() > static_cast<std::size_t>(kMaxFiles) ||
      totalBytes(list) > kMaxBytes) {
    state.showNotice(QStringLiteral("当前草稿暂时无法加入这些素材"));
    co_return;
  }
  // attach moves list out, so each path calls it exactly once.
  const auto attach = [&] {
    state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(std::move(list)));
    emit state.composerFocusRequested(true);
    emit state.changed();
  };
  if (!fresh) {
    state.navigation().setSection(WorkspaceSection::Chat);
    state.recordVisit();
    attach();
    co_return;
  }
  // Captured before the request so the result is ignored if the account changed, another
  // conversation became visible, or the user left the Materials section meanwhile.
  const QString token = state.api()->token();
  const QString visible = state.visibleConversation;
  RequestOptions options;
  options.method = QStringLiteral("POST");
  // The title comes from the first file's name, or from an empty name when no files were given.
  options.data = Json{{"title", initialTaskTitle(files.empty() ? QString() : files.front().name).toStdString()}};
  auto pending1 = state.api()->request(QStringLiteral("/api/v1/conversations"), std::move(options));
  const Json created = co_await std::move(pending1);
  if (!guard || !state.isMounted() || state.api()->token() != token || state.visibleConversation != visible ||
      state.navigation().section() != WorkspaceSection::Materials) {
    co_return;
  }
  const std::optional<QString> id = recordId(created);
  // The error propagates to whoever awaits this task; nothing has been changed in the state yet.
  if (!id) throw ResponseFormatError("the created conversation has no id");
  // The new conversation is listed first, gets an empty draft and an empty history, and only then
  // receives the files.
  state.conversations().placeConversationFirst(created);
  state.switchDraft(*id, {});
  state.installHistory({});
  state.navigation().setSection(WorkspaceSection::Chat);
  state.recordVisit();
  attach();
}

void registerProjectMaterials() {
  WorkspacePageBuilders::registered().projectMaterials = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    WorkspaceState* state = screen.workspaceState();
    // Without a state or an API client no page is built, and the caller gets nullptr.
    if (!state || !state->api()) return nullptr;
    QPointer<WorkspaceState> guard(state);
    materials::MaterialsInputs inputs = inputsFor(*state);
    // Both callbacks hold only the guard, so they do nothing once the workspace state is
    // destroyed.
    inputs.useFiles = [guard](std::vector<DraftFile> files, bool fresh) -> QCoro::Task<> {
      if (guard) {
        auto pending2 = useLibraryFiles(*guard, std::move(files), fresh);
        co_await std::move(pending2);
      }
    };
    inputs.openConversation = [guard](const QString& conversationId) {
      if (!guard) return;
      // Runs the conversation selection without awaiting it; the label identifies the detached
      // task.
      startDetached(guard->history().selectConversation(Json{{"id", conversationId.toStdString()}}),
                    QStringLiteral("the source task of a material"));
    };
    return new materials::ProjectMaterialsView(std::move(inputs), parent);
  };
}

void installProjectMaterials(WorkspaceState& state, std::function<QWidget*()> window) {
  auto* work = new MaterialsWork(&state);
  QPointer<WorkspaceState> guard(&state);
  // work is dereferenced only after the guard confirms the state, its parent, still exists.
  state.drainMaterials = [guard, work]() -> QCoro::Task<> {
    if (!guard || !guard->api()) co_return;
    auto pending3 = work->sync.drain(*guard->api(), guard->userId);
    co_await std::move(pending3);
  };
  state.chooseProjectMaterials = [guard, window](int remainingFiles,
                                                 qint64 remainingBytes) -> QCoro::Task<std::optional<DraftFiles>> {
    if (!guard || !guard->api()) co_return std::nullopt;
    const QString conversation = guard->visibleConversation;
    const QString token = guard->api()->token();
    // Material groups are synced before the dialog opens, so the library names and the preselected
    // project are current; the checks after the await bail out if anything moved meanwhile.
    auto pending4 = guard->groups().syncMaterialGroups();
    co_await std::move(pending4);
    if (!guard || !guard->isMounted() || guard->visibleConversation != conversation || guard->api()->token() != token) {
      co_return std::nullopt;
    }
    materials::MaterialsInputs inputs = inputsFor(*guard);
    // The caller's remaining limits replace those inputsFor derived from the composer.
    inputs.filesLeft = remainingFiles;
    inputs.bytesLeft = remainingBytes;
    inputs.selectedLibrary = guard->groups().taskGroupName(conversation);
    // With no task group for the conversation, the draft's group label is preselected when one
    // exists.
    if (!inputs.selectedLibrary) {
      if (const auto draft = guard->groups().draftGroup()) inputs.selectedLibrary = guard->groups().labelOf(*draft);
    }
    auto pending5 = materials::ProjectMaterialsView::choose(std::move(inputs), window ? window() : nullptr);
    auto chosen = co_await std::move(pending5);
    if (!chosen) co_return std::nullopt;
    co_return std::make_shared<const std::vector<DraftFile>>(std::move(*chosen));
  };
}

}  // namespace halvex
