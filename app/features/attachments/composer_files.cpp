/*
 * Guards one file-adding run with the state's readingFiles flag and reads the picked files through
 * readChatFiles. It writes the files and any failure sentence back only while the state still
 * exists and is mounted.
 */
#include "app/features/attachments/composer_files.h"

#include "app/core/api/local_failure.h"
#include "app/session/workspace_state.h"

namespace halvex {

QCoro::Task<> addComposerFiles(QPointer<WorkspaceState> state, std::vector<PickedChatFile> picked) {
  // A second add that arrives while one is reading is dropped, not queued.
  if (!state || state->isReadingFiles()) co_return;
  state->setReadingFiles(true);
  emit state->changed();
  QString failureText;
  DraftFiles current = state->composer().files();
  try {
    auto read = co_await readChatFiles(std::move(current), std::move(picked));
    if (state && state->isMounted()) state->composer().setFiles(read);
  } catch (const LocalFailure& failure) {
    failureText = failure.message();
  } catch (...) {
    failureText = QStringLiteral("读取附件失败，请重试");
  }
  if (!state) co_return;
  if (!failureText.isEmpty() && state->isMounted()) state->setErrorLine(failureText);
  state->setReadingFiles(false);
  emit state->changed();
}

}  // namespace halvex
