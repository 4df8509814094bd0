/*
 * Implements the composer's rules and actions on top of the workspace state, the screen state and
 * an optional turn engine. The can* checks gate the actions: send, paste, add and materials return
 * early when they fail, and send and materials check again after awaiting sign-in because the
 * draft, mode or account may change meanwhile. The coroutines keep QPointer copies of this object
 * and of the state, and stop after an await if either is gone or the state is unmounted. Most
 * changes to the composer end in changed(), which signals both the workspace state and the screen
 * so that views re-read.
 */
#include "app/features/composer/composer_actions.h"

#include <QFileDialog>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/features/attachments/composer_files.h"
#include "app/core/widgets/app_notice.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The file name given to a pasted picture that arrives as PNG bytes rather than as a file path.
const QString kClipboardImageName = QStringLiteral("剪贴板图片.png");

// Prints a JSON number with no padding: integers keep their exact digits, and other numbers use
// the shortest form that reads back the same, so 2.5 prints as 2.5 and 3 as 3.
QString numberText(const Json& value) {
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
}

// Sums the byte sizes of the draft files; an empty list gives 0. The result is compared with
// kMaterialByteLimit.
qint64 totalBytes(const DraftFiles& files) {
  qint64 total = 0;
  for (const DraftFile& file : *files) total += file.bytes.size();
  return total;
}

}  // namespace

// Group 1 is the start of the text or the single white-space character before the "/", and group 2
// is the run of non-space, non-slash characters up to the end. The start is the match start plus
// the length of group 1, which is the index of the "/": for "hi /sk" the match starts at 2 (the
// space) and group 1 has length 1, so start is 3 and the query is "sk".
std::optional<SlashQuery> slashQueryOf(const QString& text, int selectionStart, int selectionEnd) {
  static const QRegularExpression pattern(QStringLiteral("(^|\\s)/([^\\s/]*)$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  // Only a collapsed caret at the very end of the text counts; a selection, or a caret earlier in
  // the text, gives none.
  if (selectionStart != selectionEnd || selectionEnd != text.size()) return std::nullopt;
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return SlashQuery{static_cast<int>(match.capturedStart(0) + match.capturedLength(1)), match.captured(2)};
}

// The line is chosen from the skill's execution and feeMode fields. A per_call or per_unit mode
// without a numeric fee falls through to the last, fallback line, and so does any other mode.
QString skillFeeLine(const Json& skill) {
  // Sidebar skills get their fixed line before feeMode is read at all.
  if (jsonTextOrEmpty(skill, "execution") == QLatin1String("laikeSidebar")) {
    return QStringLiteral("技能免费，分析沿用模型算力计费");
  }
  const QString mode = jsonTextOrEmpty(skill, "feeMode");
  const auto fee = skill.find("fee");
  const bool hasNumber = fee != skill.end() && fee->is_number();
  if (mode == QLatin1String("free")) return QStringLiteral("本次技能调用免费");
  if (mode == QLatin1String("per_call") && hasNumber) return QStringLiteral("成功后扣 ") + numberText(*fee) + QStringLiteral(" 算力");
  if (mode == QLatin1String("per_unit") && hasNumber) return QStringLiteral("每计费单位 ") + numberText(*fee) + QStringLiteral(" 算力");
  return QStringLiteral("本次技能费用暂未获取");
}

ComposerActions::ComposerActions(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* engine,
                                 QWidget* noticeContext, QObject* parent)
    : QObject(parent), screen_(screen), state_(&state), engine_(engine), noticeContext_(noticeContext) {
  // The default chooser opens over the notice context's window, or with no parent when there is
  // none; cancelling gives an empty list.
  chooseFiles = [this] {
    const QStringList paths = QFileDialog::getOpenFileNames(noticeContext_ ? noticeContext_->window() : nullptr);
    return std::vector<QString>(paths.begin(), paths.end());
  };
}

// When an engine is attached its streaming flag decides; otherwise the screen's flag does.
bool ComposerActions::isStreaming() const { return engine_ ? engine_->streaming() : screen_.streaming(); }

bool ComposerActions::canEditDraft() const { return halvex::canEditDraft(screen_.operationRunning(), isStreaming()); }

bool ComposerActions::canAddFiles() const { return canEditDraft() && !screen_.readingFiles(); }

// Sending needs all of the following. No operation or file read may be running. Outside chat mode
// no reply may be streaming, while chat mode may send during a stream. No image send may be in
// flight. There must be text, an attachment or a referenced sidebar skill. In chat mode a model
// must be selected, unless no user is signed in.
bool ComposerActions::canSend() const {
  if (!state_) return false;
  const WorkspaceState& state = *state_;
  if (screen_.operationRunning() || screen_.readingFiles()) return false;
  const bool chatMode = screen_.navigation().generationMode() == WorkspaceSection::Chat;
  if (isStreaming() && !chatMode) return false;
  if (state.isImageSending()) return false;
  const ComposerState& composer = state.composer();
  if (composer.text().trimmed().isEmpty()) {
    const std::optional<Json>& skill = composer.referencedSkill();
    const bool sidebarSkill = skill && jsonTextOrEmpty(*skill, "execution") == QLatin1String("laikeSidebar");
    if (composer.files()->empty() && !sidebarSkill) return false;
  }
  return state.userId.isEmpty() || !state.models().selectedModel().isEmpty() || !chatMode;
}

bool ComposerActions::canStop() const { return engine_ && engine_->canStop(); }

void ComposerActions::stopReply() {
  if (engine_) engine_->stopReply();
}

// A toast goes to the widget when one is set, and the state's notice is the fallback; with
// neither, the text is dropped.
void ComposerActions::showNotice(const QString& text) {
  if (noticeContext_) {
    AppNotice::show(noticeContext_, text);
  } else if (state_) {
    state_->showNotice(text);
  }
}

// Both the workspace state and the screen are notified, so every view bound to either one re-reads
// the composer.
void ComposerActions::changed() {
  if (state_) emit state_->changed();
  screen_.notifyChanged();
}

QCoro::Task<> ComposerActions::send() {
  if (!canSend()) co_return;
  // These guards cover the await below, because this object and the state may be destroyed while
  // sign-in runs.
  QPointer<ComposerActions> self(this);
  QPointer<WorkspaceState> state = state_;
  const bool signedIn = co_await state->ensureAuthenticated();
  if (!self || !state || !state->isMounted() || !signedIn) co_return;
  if (!canSend()) co_return;

  if (screen_.navigation().generationMode() == WorkspaceSection::Image) {
    ComposerState& composer = state->composer();
    const QString prompt = composer.text().trimmed();
    const DraftFiles attachments = composer.files();
    bool allImages = true;
    for (const DraftFile& file : *attachments) allImages = allImages && isChatImage(file.name);
    const int length = userPerceivedLength(prompt);
    // The prompt is measured in user-perceived characters. At most one attachment is allowed, and
    // it must be an image.
    if (length < 1 || length > kImagePromptLimit || attachments->size() > 1 || !allImages) {
      state->setErrorLine(QStringLiteral("请输入 1 到 4000 字的图片描述，可附一张参考图"));
      changed();
      co_return;
    }
    if (screen_.navigation().section() != WorkspaceSection::Image) screen_.selectSection(WorkspaceSection::Image);
    state->setImageSending(true);
    state->clearErrorLine();
    {
      // Emptied by the send, not by the user: the emptied composer is not stored as the draft.
      const auto load = composer.loadDraft();
      composer.setText(QString());
      composer.setFiles(noDraftFiles());
      changed();
    }
    // The image page is built on the next turn of the event loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !state || !state->isMounted()) co_return;

    // The generator is copied so that a change to the state's member during the await does not
    // affect this call.
    const auto generate = state->generateImage;
    bool succeeded = false;
    std::exception_ptr failure;
    // Without an image page nothing was sent: the prompt comes back like any failed generation.
    if (generate) {
      try {
        const bool result = co_await generate(prompt, attachments);
        succeeded = result;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (self && state && state->isMounted()) {
      state->setImageSending(false);
      ComposerState& composer = state->composer();
      // The prompt and files are restored only when generation did not succeed, the image section
      // is still shown, and the user has not typed or attached anything since. Otherwise their new
      // draft would be overwritten.
      const bool untouched = composer.text().isEmpty() && composer.files()->empty();
      if (!succeeded && screen_.navigation().section() == WorkspaceSection::Image && untouched) {
        composer.setText(prompt);
        composer.setFiles(attachments);
      }
      changed();
    }
    // The failure is rethrown only after the busy flag has been cleared and the draft restored, so
    // a throwing generator still leaves the composer usable.
    if (failure) std::rethrow_exception(failure);
    co_return;
  }

  // Text sends switch to the chat section first. The engine is then asked to send and is given no
  // text from here.
  if (screen_.navigation().section() != WorkspaceSection::Chat) screen_.selectSection(WorkspaceSection::Chat);
  QPointer<TurnEngine> engine = engine_;
  if (!engine) co_return;
  co_await engine->sendMessage();
}

QCoro::Task<> ComposerActions::pasteClipboardImageOrText(ComposerDraft* draft) {
  // Paste is refused while an operation other than a streaming reply runs, and outside the chat
  // section.
  if (screen_.operationRunning() && !isStreaming()) co_return;
  if (screen_.navigation().section() != WorkspaceSection::Chat || !state_) co_return;
  QPointer<ComposerActions> self(this);
  QPointer<ComposerDraft> field(draft);
  WorkspaceHost* host = state_->host();
  // The order is copied file paths first, then a copied picture, then plain text. Each stage that
  // finds something adds it and stops there.
  if (host) {
    // A host without these calls, or one that fails, leaves the text paste to run.
    std::optional<std::vector<QString>> paths;
    try {
      auto answer = co_await host->clipboardFiles();
      paths = std::move(answer);
    } catch (const HostCallFailure&) {
    }
    if (!self) co_return;
    std::vector<PickedChatFile> picked;
    if (paths) {
      for (const QString& path : *paths) {
        // Empty paths are skipped. Size and bytes are left unset for these paths, unlike the
        // picture below, which carries its own bytes.
        if (!path.isEmpty()) picked.push_back(PickedChatFile{path, std::nullopt, std::nullopt});
      }
    }
    if (!picked.empty()) {
      co_await addFiles(std::move(picked));
      co_return;
    }
    std::optional<QByteArray> png;
    try {
      auto answer = co_await host->clipboardImage();
      png = std::move(answer);
    } catch (const HostCallFailure&) {
    }
    if (!self) co_return;
    if (png && !png->isEmpty()) {
      std::vector<PickedChatFile> image;
      // The picture is added under the fixed name, with its size and bytes already filled in.
      image.push_back(PickedChatFile{kClipboardImageName, png->size(), *png});
      co_await addFiles(std::move(image));
      co_return;
    }
  }
  // This runs when there is no host or nothing was found. The predicate lets the clipboard edit
  // check again that the draft is still editable.
  if (!field) co_return;
  editClipboard(ClipboardCommand::Paste, field, [self] { return self && self->canEditDraft(); });
}

void ComposerActions::removeDraftFile(const DraftFiles& list, std::size_t index) {
  // The list pointers are compared, not the contents, so a list from an older render is ignored.
  // Removing index 1 from [a, b, c] gives [a, c]. An emptied list becomes noDraftFiles() rather
  // than a new empty vector.
  if (!state_ || state_->composer().files().get() != list.get() || index >= list->size()) return;
  auto remaining = std::make_shared<std::vector<DraftFile>>();
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i != index) remaining->push_back((*list)[i]);
  }
  state_->composer().setFiles(remaining->empty() ? noDraftFiles() : DraftFiles(std::move(remaining)));
  changed();
}

QCoro::Task<> ComposerActions::addFiles(std::optional<std::vector<PickedChatFile>> files) {
  // Nothing is added while the draft cannot be edited or a read is already running. Files passed
  // in skip the dialog.
  if (!state_ || !canEditDraft() || state_->isReadingFiles()) co_return;
  QPointer<ComposerActions> self(this);
  std::vector<PickedChatFile> picked;
  if (files) {
    picked = std::move(*files);
  } else if (chooseFiles) {
    for (const QString& path : chooseFiles()) picked.push_back(PickedChatFile{path, std::nullopt, std::nullopt});
  }
  co_await addComposerFiles(state_, std::move(picked));
  // Only the screen is notified here; the state is left to addComposerFiles.
  if (self) screen_.notifyChanged();
}

QCoro::Task<> ComposerActions::openProjectMaterials() {
  if (!canAddFiles() || !state_) co_return;
  QPointer<ComposerActions> self(this);
  QPointer<WorkspaceState> state = state_;
  const bool signedIn = co_await state->ensureAuthenticated();
  if (!self || !state || !state->isMounted() || !signedIn) co_return;
  const auto choose = state->chooseProjectMaterials;
  if (!choose) co_return;  // the window installs the library; without a window there is nothing to open
  const QString conversation = state->visibleConversation;
  const QString token = state->api() ? state->api()->token() : QString();
  const DraftFiles present = state->composer().files();
  // The chooser is given the room that is left: with 1 file attached it may add up to 3, and the
  // bytes left are the limit minus the bytes already attached.
  const int remainingFiles = kMaterialFileLimit - static_cast<int>(present->size());
  const qint64 remainingBytes = kMaterialByteLimit - totalBytes(present);
  auto chosen = co_await choose(remainingFiles, remainingBytes);
  if (!self || !state || !state->isMounted() || !chosen || !*chosen) co_return;
  const QString tokenNow = state->api() ? state->api()->token() : QString();
  // The conversation and token are compared with their values from before the await, so switching
  // conversation or account while choosing drops the choice.
  if (state->visibleConversation != conversation || tokenNow != token || !canAddFiles()) co_return;
  // The combined list is a new vector, so the old shared list stays untouched. It replaces the
  // files only if it is within both limits; otherwise an error line shows and the draft is
  // unchanged.
  auto combined = std::make_shared<std::vector<DraftFile>>(*state->composer().files());
  combined->insert(combined->end(), (*chosen)->begin(), (*chosen)->end());
  const DraftFiles combinedList = combined;
  if (combined->size() <= static_cast<std::size_t>(kMaterialFileLimit) && totalBytes(combinedList) <= kMaterialByteLimit) {
    state->composer().setFiles(combinedList);
  } else {
    state->setErrorLine(QStringLiteral("超出当前消息的附件数量或大小限制"));
  }
  changed();
}

// An unchanged query returns early, so repeated edits do not signal again. When openSlash reports
// a move, the official skills are loaded again if a loader is set. Losing the query closes an open
// slash query.
void ComposerActions::handleComposerChanged(const QString& text, int selectionStart, int selectionEnd) {
  if (!state_) return;
  WorkspaceState& state = *state_;
  ComposerState& composer = state.composer();
  const std::optional<SlashQuery> query = slashQueryOf(text, selectionStart, selectionEnd);
  if (query) {
    if (composer.slashStart() == query->start && composer.slashQuery() == query->query) return;
    const bool moved = composer.openSlash(query->start, query->query);
    changed();
    if (moved && state.loadOfficialSkills) state.loadOfficialSkills();
  } else if (composer.slashStart()) {
    composer.closeSlash();
    changed();
  }
}

}  // namespace halvex
