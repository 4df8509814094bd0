#pragma once

// ComposerActions: what the composer's controls do, apart from the widgets so that the rules can
// be run without a window — whether the draft may be edited, files added and a message sent;
// sending to the turn engine or to image generation; the composer's paste (copied files, then a
// copied picture, then text); adding and removing attachments; the project materials library.
// It keeps no state: everything is read from and written to the workspace state.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/features/attachments/chat_attachments.h"

class QWidget;

namespace halvex {

class ComposerDraft;
class TurnEngine;
class WorkspaceScreenState;
class WorkspaceState;

// The image prompt: 1 to 4000 user-perceived characters of the trimmed draft.
inline constexpr int kImagePromptLimit = 4000;
inline constexpr int kMaterialFileLimit = 4;
inline constexpr qint64 kMaterialByteLimit = 67108864;

// The "/" skill query of TEXT when the caret stands collapsed at its end: the index of the "/"
// and the text after it. None when the "/" does not follow the start or white space, or the query
// holds white space or another "/".
struct SlashQuery {
  int start = 0;
  QString query;
  bool operator==(const SlashQuery& other) const = default;
};
std::optional<SlashQuery> slashQueryOf(const QString& text, int selectionStart, int selectionEnd);

// The fee line of a referenced skill.
QString skillFeeLine(const Json& skill);

class ComposerActions : public QObject {
  Q_OBJECT

 public:
  // SCREEN gives the section and generation mode and the busy rules; ENGINE may be null (then
  // nothing is sent). NOTICE_CONTEXT is where toasts and the file dialog appear (may be null).
  ComposerActions(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* engine,
                  QWidget* noticeContext = nullptr, QObject* parent = nullptr);

  void setNoticeContext(QWidget* context) { noticeContext_ = context; }

  bool isStreaming() const;
  bool canEditDraft() const;
  bool canAddFiles() const;
  bool canSend() const;
  bool canStop() const;
  // The send button stops the reply: a reply can be stopped and there is nothing to send.
  bool isStopMode() const { return canStop() && !canSend(); }

  QCoro::Task<> send();
  void stopReply();
  // DRAFT is the text field the text paste goes into (none: no text paste).
  QCoro::Task<> pasteClipboardImageOrText(ComposerDraft* draft);
  // Removes the attachment at INDEX of LIST, when LIST is still the composer's list: identical
  // files are told apart by their place, not their content.
  void removeDraftFile(const DraftFiles& list, std::size_t index);
  // Reads FILES (none: asks with the open-files dialog) into the attachments.
  QCoro::Task<> addFiles(std::optional<std::vector<PickedChatFile>> files = std::nullopt);
  QCoro::Task<> openProjectMaterials();

  // The open-files dialog; the platform dialog by default (tests replace it).
  std::function<std::vector<QString>()> chooseFiles;

  // The "/" query after a user edit of the draft (text and selection as the field has them).
  void handleComposerChanged(const QString& text, int selectionStart, int selectionEnd);

 private:
  void showNotice(const QString& text);
  void changed();

  WorkspaceScreenState& screen_;
  QPointer<WorkspaceState> state_;
  QPointer<TurnEngine> engine_;
  QPointer<QWidget> noticeContext_;
};

}  // namespace halvex
