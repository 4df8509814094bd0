#pragma once

// The workspace operations that a message row calls back: quoting and inserting selected text
// into the composer, adding a reply table, text dropped on the window, branching a reply into a
// new conversation, saving a reply to the project materials, downloading an attachment, and the
// actions whose other side lives in the right pane (side chat, sidebar browser, sent files, tool
// diffs). Those reach the pane through ChatPaneLinks; an unset link offers nothing and reports
// nothing as done.

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/chat/message/chat_message_inputs.h"
#include "app/features/projects/project_files.h"
#include "app/session/draft_editing.h"

namespace halvex {

class WorkspaceScreenState;
class WorkspaceState;

// What the chat view reaches in other areas. Set once at start-up by the areas that own them.
struct ChatPaneLinks {
  // The side chat of CONVERSATION_ID takes TEXT as its quote (created on first use).
  std::function<void(const QString& conversationId, const QString& text)> quoteInSideChat;
  // The sidebar browser's current tab goes to ADDRESS; false when there is no browser or it
  // did not go there.
  std::function<bool(const QUrl& address)> navigateBrowser;
  // The web-search address of the sidebar browser's address bar for QUERY.
  std::function<QUrl(const QString& query)> browserSearchAddress;
  // Opens (or selects) the browser tab of a sent file; IDENTITY is the attachment id or its bytes.
  std::function<void(const QString& identity, const Json& attachment, std::function<QCoro::Task<QByteArray>()> loader)>
      openAttachmentTab;
  // A new tab of the sidebar browser opens ADDRESS; the target of ADDRESS is downloaded into a
  // file the user picks. False when it could not be done; unset until the browser and the
  // download land, which makes those actions fail.
  std::function<bool(const QUrl& address)> openBrowserTab;
  std::function<QCoro::Task<bool>(QUrl address)> saveLinkTarget;
  // A project file with a preview (an HTML page or a text) opens in a preview tab of the sidebar
  // browser; false when there is no browser or the file has no preview.
  std::function<bool(const QString& path)> previewProjectFile;
  // The right pane's changes page shows CHANGES, the diff of file PATH made by the tool step
  // STEP_ID, for the visible conversation; until it is set the diff opens in the file-changes dialog.
  std::function<void(const QString& path, const QString& stepId, Json changes)> openToolDiff;
  // The feedback form over the window; true when a report was sent.
  std::function<QCoro::Task<bool>()> openFeedback;
  // The bytes of an attachment by id (memory cache, else one shared load).
  std::function<QCoro::Task<QByteArray>(QString id)> loadAttachment;
  // Asks for a target file and writes BYTES there.
  std::function<QCoro::Task<>(QString name, QByteArray bytes)> saveFile;
  // The answer to a skill-use request, and the clarification answers.
  std::function<QCoro::Task<>(QString messageId, bool allow)> decideSkillUse;
  std::function<QCoro::Task<>(Json message, QString option)> submitClarification;
  std::function<void()> editClarification;

  static ChatPaneLinks& registered();
};

// The new draft after putting TEXT at VALUE's selection (at the end when it has none); with
// QUOTE each line gets "> ", a blank line follows, and a line break goes in front unless the
// insertion point starts the draft or a line. None when it would pass the draft limit.
std::optional<ComposerValue> draftWithInsertion(const ComposerValue& value, const QString& text, bool quote);
// The new draft after adding TABLE (caret at its end); none when it would pass the limit.
std::optional<ComposerValue> draftWithTable(const QString& draft, const QString& table);

class ChatReplyActions : public QObject {
  Q_OBJECT

 public:
  ChatReplyActions(WorkspaceScreenState& screen, WorkspaceState& state, QObject* parent = nullptr);

  // The composer box that dropped text must land in; set by the chat view.
  void setComposerBox(QWidget* box) { composerBox_ = box; }
  ChatPaneLinks& links() { return links_; }

  // The draft may be changed now; files may be added now.
  bool canEditDraftNow() const;
  bool canAddFiles() const;

  void insertSelection(const QString& text, bool quote = false);
  void addReplyTable(const QString& table);
  // Text dropped at POSITION (logical window coordinates); OVERFLOW: the dropping side already
  // found it too long.
  void dropSelection(const QString& text, QPointF position, bool overflow = false);
  // The same for a position on the screen (as a message reports it).
  void dropSelectionGlobal(const QString& text, QPoint globalPosition, bool overflow = false);
  void askAboutSelection(const QString& text);
  QCoro::Task<> searchSelectionInBrowser(QString text);
  QCoro::Task<> openSentFile(Json attachment);
  void openToolDiff(const Json& step, const std::optional<QString>& replyId);
  QCoro::Task<> giveFeedback();
  // A web link's menu action: only for http and https addresses with a host; a failure shows
  // its toast while the workspace is shown.
  QCoro::Task<> urlAction(QString address, UrlLinkAction action);
  // A file or folder link's action: the link is resolved in the visible conversation's project
  // folder (through REPLY_ID's change journal first, when given); a refusal or failure goes to
  // the error line.
  QCoro::Task<> fileLinkAction(QString link, FileLinkAction action, std::optional<QString> replyId);
  QCoro::Task<> branchFrom(QString messageId);
  QCoro::Task<> saveToMaterials(QString messageId);
  QCoro::Task<> downloadFile(Json attachment);

  bool canDownload() const { return links_.loadAttachment && links_.saveFile; }
  bool canOpenSentFiles() const { return static_cast<bool>(links_.openAttachmentTab); }
  bool canAskAboutSelection() const { return static_cast<bool>(links_.quoteInSideChat); }
  bool canGiveFeedback() const { return static_cast<bool>(links_.openFeedback); }

 private:
  QCoro::Task<projects::LinkedEntry> resolveFileLink(QString link, std::optional<QString> replyId);
  // The diff of STEP (its own patch, else the one its reply's step log keeps) in the dialog.
  QCoro::Task<> showToolDiff(Json step, QString replyId);
  QWidget* dialogOwner() const;
  // The composer's value: the composer's own when it exists, else the state's text.
  ComposerValue composerValue() const;
  void takeComposerValue(const ComposerValue& value);
  bool stillShown() const;
  // Builds the right pane (still closed) so that the browser and its pages can be reached.
  void buildRightPane();

  WorkspaceScreenState& screen_;
  QPointer<WorkspaceState> state_;
  QPointer<QWidget> composerBox_;
  ChatPaneLinks links_;
};

}  // namespace halvex
