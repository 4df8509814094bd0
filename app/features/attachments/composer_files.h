#pragma once

// Adding picked or dropped files to the attachments of the next message, as the chat view's
// drop target and the composer's add menu both do it.

#include <QPointer>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/attachments/chat_attachments.h"

namespace halvex {

class WorkspaceState;

// Reads PICKED into STATE's composer files under the per-message limits while `readingFiles` is
// set (with a repaint at both ends). A limit or read failure shows its own sentence on the error
// line, anything else "读取附件失败，请重试"; nothing is set once the window has closed. Whether the
// draft may take files now is the caller's question.
QCoro::Task<> addComposerFiles(QPointer<WorkspaceState> state, std::vector<PickedChatFile> picked);

}  // namespace halvex
