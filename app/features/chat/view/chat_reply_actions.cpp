/*
 * Carries out what message rows ask of the workspace: changing the composer draft, opening things
 * in the right pane, following links, and server actions on a reply. Draft changes read the
 * composer through composerValue, build the next value with the free helpers, and write it back
 * through takeComposerValue, whether or not the composer's own field exists. Right-pane actions
 * set the screen's pane flags, call notifyChanged, and defer the link call by one event-loop turn
 * behind a QPointer and stillShown check. Branching, saving to materials and downloading run as
 * tasks through screen_.perform and check self and stillShown again after every await. Each
 * instance works on its own copy of the registered ChatPaneLinks.
 */
#include "app/features/chat/view/chat_reply_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDebug>
#include <stdexcept>
#include <QTimer>
#include <QWidget>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/chat/view/chat_rows.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/trace/tool_trace_log.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

const QString kCannotEditDraft = QStringLiteral("当前无法编辑草稿");
const QString kDraftTooLong = QStringLiteral("草稿最多可输入 8000 字");
const QString kTableTooLong = QStringLiteral("加入表格后将超过输入框的 8000 字限制");

// A service id as one path segment: an id is never allowed to reach another path.

std::optional<QString> optionalTextId(const Json& record) {
  // Yields none unless RECORD is an object whose "id" is a string, so a numeric id also counts as
  // missing.
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) return std::nullopt;
  return QString::fromStdString(record["id"].get<std::string>());
}

}  // namespace

ChatPaneLinks& ChatPaneLinks::registered() {
  // One function-local instance, made on first call, shared by every caller for the rest of the
  // process.
  static ChatPaneLinks links;
  return links;
}

std::optional<ComposerValue> draftWithInsertion(const ComposerValue& value, const QString& text, bool quote) {
  // The insertion always goes through withUsableSelection's value, so positions below refer to
  // that value and not to the raw one.
  const ComposerValue usable = withUsableSelection(value);
  QString inserted = text;
  if (quote) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line.prepend(QStringLiteral("> "));
    inserted = lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    const int at = usable.selection.start;
    // The extra break goes in front only for a quote that does not start the draft or follow a
    // newline. For draft "abc" with the caret at 3 and text "x\ny", the insertion becomes "\n>
    // x\n> y\n\n".
    if (at > 0 && usable.text.at(at - 1) != QLatin1Char('\n')) inserted.prepend(QLatin1Char('\n'));
  }
  // replaceSelection's optional is passed through unchanged; none here is what makes the caller
  // show the too-long notice.
  return replaceSelection(usable, inserted);
}

std::optional<ComposerValue> draftWithTable(const QString& draft, const QString& table) {
  // An empty draft gives "T\n" for table T; draft "ab" gives "ab\n\nT\n". The caret is collapsed
  // at the end of the whole text.
  const QString text = draft.isEmpty() ? table + QStringLiteral("\n") : draft + QStringLiteral("\n\n") + table + QStringLiteral("\n");
  if (!fitsDraftLimit(text)) return std::nullopt;
  return ComposerValue{text, DraftSelection::collapsed(static_cast<int>(text.size()))};
}

ChatReplyActions::ChatReplyActions(WorkspaceScreenState& screen, WorkspaceState& state, QObject* parent)
    : QObject(parent), screen_(screen), state_(&state), links_(ChatPaneLinks::registered()) {
  if (!links_.saveFile) {
    links_.saveFile = [](QString name, QByteArray bytes) -> QCoro::Task<> { co_await saveChatFile(name, bytes); };
  }
}

bool ChatReplyActions::stillShown() const { return state_ && state_->isMounted(); }

bool ChatReplyActions::canEditDraftNow() const { return canEditDraft(screen_.operationRunning(), screen_.streaming()); }

bool ChatReplyActions::canAddFiles() const {
  // While an operation is running, files may be added only if that operation is a stream; reading
  // files blocks adding in every case.
  if (screen_.operationRunning() && !screen_.streaming()) return false;
  return !screen_.readingFiles();
}

ComposerValue ChatReplyActions::composerValue() const {
  if (ComposerDraft* draft = screen_.composerDraft()) return draft->value();
  // Without the composer's own field there is no selection: insertions go to the end.
  return ComposerValue{state_ ? state_->composer().text() : QString(), {}};
}

void ChatReplyActions::takeComposerValue(const ComposerValue& value) {
  if (ComposerDraft* draft = screen_.composerDraft()) {
    // The composer keeps its own selection, and it takes focus so the user can keep typing at the
    // inserted text.
    draft->setValue(value);
    draft->focus();
    return;
  }
  if (!state_) return;
  // Without the composer field only the text is stored, so the value's selection is lost.
  // changed() is emitted by hand because setText alone is not shown to notify anyone.
  state_->composer().setText(value.text);
  emit state_->changed();
}

void ChatReplyActions::insertSelection(const QString& text, bool quote) {
  if (!state_) return;
  if (!canEditDraftNow()) {
    state_->showNotice(kCannotEditDraft);
    return;
  }
  // The permission check comes first, so a locked draft reports that it cannot be edited even when
  // the insertion would also be too long.
  const auto next = draftWithInsertion(composerValue(), text, quote);
  if (!next) {
    state_->showNotice(kDraftTooLong);
    return;
  }
  takeComposerValue(*next);
}

void ChatReplyActions::addReplyTable(const QString& table) {
  if (!state_) return;
  if (!canEditDraftNow()) {
    state_->showNotice(kCannotEditDraft);
    return;
  }
  const auto next = draftWithTable(composerValue().text, table);
  if (!next) {
    state_->showNotice(kTableTooLong);
    return;
  }
  takeComposerValue(*next);
}

void ChatReplyActions::dropSelection(const QString& text, QPointF position, bool overflow) {
  // Drops count only in the chat section, with no dialog over the composer, and only inside a
  // visible composer box. Any other drop is ignored with no notice.
  if (!state_ || screen_.navigation().section() != WorkspaceSection::Chat) return;
  // A dialog or page above the workspace owns the drop, not the composer.
  if (hasDialogOver(composerBox_)) return;
  QWidget* box = composerBox_;
  if (box == nullptr || !box->isVisible()) return;
  // POSITION is in the window's logical coordinates; it is rounded to whole pixels and mapped into
  // the box before the hit test.
  const QPoint local = box->mapFrom(box->window(), position.toPoint());
  if (!box->rect().contains(local)) return;
  if (overflow) {
    // An overflow the dropping side already found is reported here, but only when the drop landed
    // on the composer.
    state_->showNotice(kDraftTooLong);
    return;
  }
  if (text.isEmpty()) return;
  QString normalized = text;
  // Windows line endings become single newlines before the text reaches the draft and its length
  // check.
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  insertSelection(normalized);
}

void ChatReplyActions::dropSelectionGlobal(const QString& text, QPoint globalPosition, bool overflow) {
  QWidget* box = composerBox_;
  if (box == nullptr) return;
  // Screen coordinates are mapped into the composer's window, the coordinate space dropSelection
  // expects.
  dropSelection(text, box->window()->mapFromGlobal(globalPosition), overflow);
}

void ChatReplyActions::askAboutSelection(const QString& text) {
  if (!state_ || !links_.quoteInSideChat) return;
  links_.quoteInSideChat(state_->visibleConversation, text);
  // Opens the right pane on the side chat at its normal width. rightPaneBuilt is set too, so the
  // pane's widgets exist when it shows.
  screen_.sidebarView = SidebarView::Chat;
  screen_.rightPaneOpen = true;
  screen_.rightPaneBuilt = true;
  screen_.rightPaneExpanded = false;
  screen_.notifyChanged();
}

QCoro::Task<> ChatReplyActions::searchSelectionInBrowser(QString text) {
  const QString query = text.trimmed();
  // Whitespace-only selections do nothing. The trimmed text is the search query.
  if (query.isEmpty() || !state_) co_return;
  screen_.sidebarView = SidebarView::Browser;
  screen_.rightPaneOpen = true;
  screen_.rightPaneBuilt = true;
  screen_.notifyChanged();
  // The browser exists only after the pane was built in the next frame.
  QPointer<ChatReplyActions> self(this);
  // self guards the case where these actions are destroyed before the timer fires; stillShown also
  // drops the search once the workspace is no longer mounted.
  QTimer::singleShot(0, this, [self, query] {
    if (!self || !self->stillShown()) return;
    bool navigated = false;
    if (self->links_.navigateBrowser && self->links_.browserSearchAddress) {
      self->buildRightPane();
      navigated = self->links_.navigateBrowser(self->links_.browserSearchAddress(query));
    }
    // A missing browser link, a missing search-address link, or a navigation that returns false
    // all end on the same error line.
    if (!navigated) {
      self->state_->setErrorLine(QStringLiteral("无法在浏览器中搜索所选文字"));
      emit self->state_->changed();
    }
  });
  co_return;
}

QCoro::Task<> ChatReplyActions::urlAction(QString address, UrlLinkAction action) {
  // StrictMode rejects loosely formed addresses. Other schemes, or an address without a host,
  // return silently with no notice.
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
    co_return;
  }
  // done starts true, so Copy always counts as done, and NewWindow stays done even when the window
  // throws, since that failure is only logged.
  bool done = true;
  switch (action) {
    case UrlLinkAction::Copy:
      QGuiApplication::clipboard()->setText(address);
      break;
    case UrlLinkAction::External:
      done = QDesktopServices::openUrl(url);
      break;
    case UrlLinkAction::NewTab:
      if (links_.openBrowserTab) buildRightPane();
      // Without the link, done is false and no pane is built.
      done = links_.openBrowserTab && links_.openBrowserTab(url);
      break;
    case UrlLinkAction::NewWindow: {
      // A window that does not start says so on the error line; no second notice for it.
      QPointer<ChatReplyActions> self(this);
      try {
        auto open = screen_.openBrowserWindow(address);
        co_await std::move(open);
      } catch (const std::exception& failure) {
        qWarning() << "a browser window did not start:" << failure.what();
      }
      // The await may outlive this object; self being null means nothing here may be touched, so
      // the task ends.
      if (!self) co_return;
      break;
    }
    case UrlLinkAction::SaveAs:
      if (!links_.saveLinkTarget) {
        qWarning("saving a link's target is not implemented yet");
        done = false;
        break;
      }
      {
        QPointer<ChatReplyActions> self(this);
        auto saving = links_.saveLinkTarget(url);
        done = co_await std::move(saving);
        if (!self) co_return;
      }
      break;
  }
  // A notice is shown only for an action that failed while the workspace is still mounted; SaveAs
  // gets its own text.
  if (done || !stillShown()) co_return;
  state_->showNotice(action == UrlLinkAction::SaveAs ? QStringLiteral("保存链接失败，请检查网络和目标文件权限")
                                                     : QStringLiteral("链接操作失败"));
}

QCoro::Task<> ChatReplyActions::openSentFile(Json attachment) {
  if (!state_) co_return;
  const QString name = jsonScalarText(attachment, "name").value_or(QString());
  const auto id = attachment.is_object() && attachment.contains("id") && attachment["id"].is_string()
                      ? std::optional<QString>(QString::fromStdString(attachment["id"].get<std::string>()))
                      : std::nullopt;
  // A present but null "bytes" counts as no bytes, so such an attachment needs a string id to
  // open.
  const bool hasBytes = attachment.is_object() && attachment.contains("bytes") && !attachment["bytes"].is_null();
  if (!hasBytes && !id) {
    state_->showNotice(QStringLiteral("附件内容不可用"));
    co_return;
  }
  if (!links_.openAttachmentTab) co_return;
  std::function<QCoro::Task<QByteArray>()> loader;
  QString identity;
  if (hasBytes && attachment["bytes"].is_string()) {
    // Base64 bytes are decoded and encoded again, so differently padded encodings of the same
    // content give one identity.
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromStdString(attachment["bytes"].get<std::string>()));
    identity = QString::fromLatin1(bytes.toBase64());
    loader = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
  } else if (id) {
    identity = *id;
    // The loader holds a copy of the current loadAttachment link. If that link is unset, the
    // failure appears only when the tab asks for the bytes.
    auto load = links_.loadAttachment;
    const QString attachmentId = *id;
    loader = [load, attachmentId]() -> QCoro::Task<QByteArray> {
      if (!load) throw LocalFailure(QStringLiteral("附件内容不可用"));
      QByteArray bytes = co_await load(attachmentId);
      co_return bytes;
    };
  }
  // When the attachment has a string id, that id is the tab's identity even if bytes were present.
  if (id) identity = *id;
  screen_.sidebarView = SidebarView::Browser;
  screen_.rightPaneOpen = true;
  screen_.rightPaneBuilt = true;
  screen_.notifyChanged();
  QPointer<ChatReplyActions> self(this);
  QTimer::singleShot(0, this, [self, identity, attachment, loader] {
    if (!self || !self->stillShown() || !self->links_.openAttachmentTab) return;
    self->links_.openAttachmentTab(identity, attachment, loader);
  });
}

void ChatReplyActions::openToolDiff(const Json& step, const std::optional<QString>& replyId) {
  startDetached(showToolDiff(step, replyId.value_or(QString())), QStringLiteral("show a tool step's diff"));
}

void ChatReplyActions::buildRightPane() {
  // Building is done at most once; later calls neither notify nor change the pane's open state.
  if (screen_.rightPaneBuilt) return;
  screen_.rightPaneBuilt = true;
  screen_.notifyChanged();
}

QWidget* ChatReplyActions::dialogOwner() const {
  // Dialogs belong to the composer's window when there is one, else to whatever window is active.
  return composerBox_ ? composerBox_->window() : QApplication::activeWindow();
}

QCoro::Task<> ChatReplyActions::showToolDiff(Json step, QString replyId) {
  if (!state_ || !step.is_object()) co_return;
  QPointer<ChatReplyActions> self(this);
  const QString id = jsonText(step, "id").value_or(QString());
  const QString path = jsonText(step, "path").value_or(QString());
  std::optional<QString> patch;
  if (step.contains("patch") && step["patch"].is_string()) patch = QString::fromStdString(step["patch"].get<std::string>());
  if (!patch) {
    // Without an inline patch, the diff is read from the reply's step log, found by user id and
    // reply id. No log means nothing is shown.
    const std::optional<ToolTraceLog> log = ToolTraceLog::forReply(state_->userId, replyId);
    if (!log) co_return;
    try {
      auto reading = log->patch(id);
      patch = co_await std::move(reading);
    } catch (const std::exception&) {
      // A step whose stored diff cannot be read shows the same as one without changes: nothing.
      co_return;
    }
  }
  if (!self || !self->stillShown()) co_return;
  // The single-file diff is wrapped in the same {"files":[{"path","patch"}]} shape the changes
  // page and the dialog both take.
  Json changes{{"files", Json::array({Json{{"path", path.toStdString()}, {"patch", patch->toStdString()}}})}};
  if (self->links_.openToolDiff) {
    self->buildRightPane();
    self->links_.openToolDiff(path, id, std::move(changes));
    co_return;
  }
  // The dialog is the fallback only when no changes-page link is set; an empty path gets the
  // generic title instead.
  FileChangesCard::showDialog(self->dialogOwner(), self->state_->api(),
                              path.isEmpty() ? QStringLiteral("文件变更") : path, QString(), std::move(changes));
}

QCoro::Task<> ChatReplyActions::giveFeedback() {
  // Copied first: the form may outlive these actions.
  const auto open = links_.openFeedback;
  if (!open) co_return;
  auto asking = open();
  // The form's result (whether a report was sent) is not used here.
  co_await std::move(asking);
}

QCoro::Task<> ChatReplyActions::branchFrom(QString messageId) {
  QPointer<ChatReplyActions> self(this);
  auto action = [self, messageId]() -> QCoro::Task<> {
    if (!self || !self->state_) co_return;
    WorkspaceState* state = self->state_;
    ApiClient* api = state->api();
    // The token and the source conversation are taken before the request, so an answer that
    // arrives after the session's token changed is dropped.
    const QString token = api->token();
    const QString source = state->visibleConversation;
    const QString path = conversationPath(source) + QStringLiteral("/messages/") +
                         pathSegment(messageId) + QStringLiteral("/branch");
    RequestOptions options;
    options.method = QStringLiteral("POST");
    const Json answer = co_await api->request(path, options);
    if (!self || !self->stillShown() || api->token() != token) co_return;
    Json record = answer.is_object() ? answer : Json::object();
    const Json messages = record.contains("messages") ? record["messages"] : Json::array();
    // The messages are split off, so the record placed in the conversation list holds only the
    // conversation's own fields.
    record.erase("messages");
    const std::vector<Json> history = rows(messages.is_null() ? Json::array() : messages);
    const auto newId = optionalTextId(record);
    // An answer without the new conversation's id cannot be shown; perform reports it.
    if (!newId) throw std::runtime_error("branch answer without a conversation id");
    // The new conversation goes to the top of the list even if the user has moved on; only the
    // switch below depends on where they are.
    state->conversations().placeConversationFirst(record);
    // If the user left the source conversation or the chat section while waiting, the view is not
    // pulled to the branch.
    if (state->visibleConversation != source || self->screen_.navigation().section() != WorkspaceSection::Chat) {
      emit state->changed();
      co_return;
    }
    const Json historyRows(history);
    WorkspaceScreenState& screen = self->screen_;
    // The draft is switched first, then the history is installed, the visit recorded and the view
    // scrolled to the newest message; the pane is closed and not left expanded.
    screen.switchDraft(*newId, historyRows);
    screen.rightPaneOpen = false;
    screen.rightPaneExpanded = false;
    screen.installHistory(historyRows);
    screen.recordVisit();
    screen.scrollToLatest(true);
    if (ComposerDraft* draft = screen.composerDraft()) draft->focus();
    screen.notifyChanged();
  };
  co_await screen_.perform(std::move(action));
}

QCoro::Task<> ChatReplyActions::saveToMaterials(QString messageId) {
  QPointer<ChatReplyActions> self(this);
  auto action = [self, messageId]() -> QCoro::Task<> {
    if (!self || !self->state_) co_return;
    ApiClient* api = self->state_->api();
    RequestOptions options;
    options.method = QStringLiteral("POST");
    // The answer body is not read; reaching the next line without a thrown failure is what counts
    // as saved.
    co_await api->request(QStringLiteral("/api/v1/project-materials/replies/") + pathSegment(messageId), options);
    if (!self || !self->stillShown()) co_return;
    self->state_->showNotice(QStringLiteral("已存入项目素材库"));
  };
  co_await screen_.perform(std::move(action));
}

QCoro::Task<> ChatReplyActions::downloadFile(Json attachment) {
  QPointer<ChatReplyActions> self(this);
  auto action = [self, attachment]() -> QCoro::Task<> {
    // Both links are checked inside the action, since they may be unset when it runs. Missing
    // links end the download without a notice.
    if (!self || !self->canDownload()) co_return;
    const auto id = jsonScalarText(attachment, "id");
    if (!id) throw LocalFailure(QStringLiteral("附件内容不可用"));
    const QString name = jsonScalarText(attachment, "name").value_or(QStringLiteral("附件"));
    // The links are copied before the awaits, so the download uses the functions set when it
    // started.
    auto load = self->links_.loadAttachment;
    auto save = self->links_.saveFile;
    const QByteArray bytes = co_await load(*id);
    if (!self || !self->stillShown()) co_return;
    // The save is not started once the workspace is no longer shown after loading.
    co_await save(name, bytes);
  };
  co_await screen_.perform(std::move(action));
}

}  // namespace halvex
