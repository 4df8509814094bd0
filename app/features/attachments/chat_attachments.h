#pragma once

// The attachment rules shared by the composer, the chat view and the message view: reading
// picked or dropped files into DraftFiles under the per-message limits, saving an attachment
// where the user chooses, and telling how an attachment is shown (video player, image, file).

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/media/draft_file.h"

class QWidget;

namespace halvex {

// Per-message limits; a value equal to a limit is accepted.
inline constexpr int kMaxChatFiles = 4;
inline constexpr qint64 kMaxChatFileBytes = 64LL * 1024 * 1024;
inline constexpr qint64 kMaxChatTotalBytes = 64LL * 1024 * 1024;

// A file picked in the file dialog or dropped: its path and, where the source knows them
// already, its length and content (then the disk is not asked).
struct PickedChatFile {
  QString path;
  std::optional<qint64> length;
  std::optional<QByteArray> content;
};

// The part of PATH after its last backslash (or slash), the whole path when there is none.
QString chatFileDisplayName(const QString& path);

// CURRENT followed by one DraftFile per picked file, in order. Refusals throw LocalFailure with
// the sentence the user sees; the file work runs off the UI thread. An empty PICKED returns
// CURRENT itself, untested.
QCoro::Task<DraftFiles> readChatFiles(DraftFiles current, std::vector<PickedChatFile> picked);

// Asks where to save (the suggestion is NAME); none when the user cancelled.
using SavePathChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
// The platform's save dialog over PARENT (may be null).
SavePathChooser saveDialogChooser(QWidget* parent = nullptr);

// Offers the save dialog and writes BYTES to the chosen path; completes at once when the user
// cancels. The file is written under a temporary name in the target folder and renamed, so a
// failed write leaves the old file whole. Write failures pass to the caller.
QCoro::Task<> saveChatFile(QString name, QByteArray bytes, SavePathChooser choosePath = {});

// Writes BYTES to PATH through a temporary file beside it and one rename. BEFORE_RENAME, when
// given, runs with the temporary path just before the rename (a failure there is a failed write).
// Blocking: runs on a worker.
void writeFileReplacing(const QString& path, const QByteArray& bytes,
                        const std::function<void(const QString& temporaryPath)>& beforeRename = {});

// Whether an attachment is shown as an image.
bool isChatImage(const QString& name, const std::optional<QString>& mediaType = {});

}  // namespace halvex
