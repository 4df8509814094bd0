/*
 * Assembles the composer. An optional media-model choice card sits above a rounded box that stacks
 * the skill picker, the referenced-skill row, the attachment strip, the text field, a
 * narrow-layout expert line and a toolbar. Outside a conversation, a row with the two drop-down
 * menus sits below the box. The ComposerState and WorkspaceScreenState changed signals both call
 * refresh, which pulls text, selection, font, attachments, skill, expert, picker and control
 * states and rebuilds each part only when its source differs from what is shown. User edits travel
 * the other way, from the field's edited signal into ComposerState and ComposerActions, and
 * sending, stopping, pasting and file actions run through ComposerActions, with coroutines started
 * by startDetached.
 */
#include "app/features/composer/composer_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/expert_avatar.h"
#include "app/features/composer/composer_actions.h"
#include "app/features/composer/composer_chips.h"
#include "app/features/composer/agent_options_dialog.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_catalogs.h"
#include "app/features/composer/composer_desktop_menus.h"
#include "app/features/composer/composer_skill_picker.h"
#include "app/session/skill_installations.h"
#include "app/features/composer/composer_menu.h"
#include "app/features/composer/text_edit_draft.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/media_model_choice_card.h"
#include "app/features/composer/model_picker/model_picker_button.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/core/widgets/workspace_shortcuts.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The box's corner radius, used by paintEvent when drawing the box.
constexpr int kBoxRadius = 22;
constexpr int kStripHeight = 36;
constexpr int kModelPickerWidth = 220;

QIcon tintedIcon(const QString& name, const QColor& color, int size, const QWidget* context) {
  // Renders at the device pixel ratio so the icon stays sharp: 18 px at ratio 2 becomes a 36 px
  // pixmap marked with ratio 2.
  const qreal ratio = context ? context->devicePixelRatioF() : 1.0;
  QPixmap pixmap = QPixmap::fromImage(AppIcon::render(name, color.rgb(), qRound(size * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  return QIcon(pixmap);
}

void clearLayout(QLayout* layout) {
  // Takes items one at a time until none is left. Widgets go through deleteLater, so deletion
  // waits for the event loop instead of happening inside the current call.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

}  // namespace

// ---- send button ----

ComposerSendButton::ComposerSendButton(QWidget* parent) : QWidget(parent) {
  // Without focus, a click on the button leaves the caret in the text field.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  // The button is a fixed square of the style's control extent.
  setFixedSize(sizeHint());
  setToolTip(QStringLiteral("发送消息"));
}

QSize ComposerSendButton::sizeHint() const {
  const int extent = static_cast<int>(HalvexStyle::controlExtent(this));
  return {extent, extent};
}

void ComposerSendButton::setStopMode(bool stop) {
  // The same mode returns early, so no tooltip change or repaint happens.
  if (stop == stop_) return;
  stop_ = stop;
  setToolTip(stop ? QStringLiteral("停止回复") : QStringLiteral("发送消息"));
  update();
}

void ComposerSendButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const bool active = isEnabled();
  // A disabled button gets a 12% fill and a 38% glyph of the surface text colour.
  QColor fill = active ? scheme.onSurface() : withAlpha(scheme.onSurface(), 0.12);
  QColor glyph = active ? scheme.surface() : withAlpha(scheme.onSurface(), 0.38);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  AppIcon::paint(painter, QRectF(rect()), stop_ ? QStringLiteral("stop") : QStringLiteral("arrow-up"), glyph, 16);
}

void ComposerSendButton::mouseReleaseEvent(QMouseEvent* event) {
  // Emits on a left release inside the button while enabled; the press position is not tracked.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) {
    emit clicked();
  }
}

void ComposerSendButton::changeEvent(QEvent* event) {
  // Repaints because the colours in paintEvent depend on isEnabled.
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

// ---- composer ----

ComposerView::ComposerView(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* engine,
                           bool inConversation, QWidget* parent)
    : QWidget(parent),
      screen_(screen),
      state_(&state),
      engine_(engine),
      inConversation_(inConversation),
      actions_(new ComposerActions(screen, state, engine, this, this)) {
  setObjectName(QStringLiteral("composer"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The choice card exists only when there is a turn engine; refreshMediaChoice returns early
  // without it.
  if (engine_) {
    // The card edits the turn that waits; a turn that has moved on since is left alone.
    QPointer<TurnEngine> turns = engine_;
    QPointer<ComposerView> self = this;
    // Each callback asks again when it runs, so a card still on screen for a turn that has moved
    // on, or whose choice is completed, changes nothing.
    const auto waiting = [turns]() -> TurnHandle {
      const TurnHandle turn = turns ? turns->pending() : nullptr;
      return turn && turn->modelChoice && !turn->modelChoice->isCompleted() ? turn : nullptr;
    };
    MediaModelChoiceActions choice;
    choice.onSettingsChanged = [waiting, self](MediaChoice settings) {
      const TurnHandle turn = waiting();
      if (!turn) return;
      turn->mediaSettings = std::move(settings);
      if (self) self->refreshMediaChoice();
    };
    choice.onModelSelected = [waiting, turns](QString id) {
      const TurnHandle turn = waiting();
      if (!turn) return;
      turn->selectedModelId = std::move(id);
      // The new selection is announced through the engine's changed signal instead of rebuilding
      // the card directly.
      emit turns->changed();
    };
    choice.onFinished = [waiting, turns, self](std::optional<QString> id) {
      const TurnHandle turn = waiting();
      if (!turn) return;
      // The engine receives the chosen id, or none, for the waiting turn; the card is then
      // refreshed, and it hides once the choice is completed.
      turns->chooseMediaModel(turn, std::move(id));
      if (self) self->refreshMediaChoice();
    };
    mediaCard_ = new MediaModelChoiceCard(std::move(choice), this);
    mediaCard_->hide();
    column->addWidget(mediaCard_);
  }

  box_ = new QWidget(this);
  auto* inside = new QVBoxLayout(box_);
  inside->setContentsMargins(14, 10, 10, 10);
  inside->setSpacing(6);
  // The voice-call tile takes the top of the box with its area.
  picker_ = new ComposerSkillPicker([this](const Json& skill) { chooseSuggestedSkill(skill); },
                                    [this](const Json& skill) {
                                      startDetached(installSuggestedSkill(skill), QStringLiteral("install suggested skill"));
                                    },
                                    box_);
  picker_->hide();
  inside->addWidget(picker_);

  skillRow_ = new QWidget(box_);
  skillRow_->setLayout(new QVBoxLayout);
  skillRow_->layout()->setContentsMargins(0, 0, 0, 0);
  skillRow_->layout()->setSpacing(4);
  skillRow_->hide();
  inside->addWidget(skillRow_);

  attachmentScroll_ = new QScrollArea(box_);
  attachmentScroll_->setFrameShape(QFrame::NoFrame);
  attachmentScroll_->setWidgetResizable(true);
  attachmentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  attachmentScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The strip scrolls only horizontally, at a fixed 36 px height.
  attachmentScroll_->setFixedHeight(kStripHeight);
  attachmentScroll_->viewport()->setAutoFillBackground(false);
  attachmentScroll_->setAutoFillBackground(false);
  attachmentScroll_->hide();
  inside->addWidget(attachmentScroll_);

  field_ = new ComposerTextField(box_);
  field_->setHint(QStringLiteral("告诉 Halvex 你想做什么，或输入 / 调用技能"));
  // The filter lets eventFilter catch Escape before the field handles it.
  field_->installEventFilter(this);
  field_->viewport()->setAutoFillBackground(false);
  QPalette fieldPalette = field_->palette();
  // A transparent base lets the box surface drawn in paintEvent show through the field.
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(fieldPalette);
  WorkspaceKeyBindings::markOwnsPaste(field_);
  // TextEditDraft wraps the field and is owned by the view. It is registered with the composer
  // below and released in the destructor.
  draft_ = new TextEditDraft(field_);
  draft_->setParent(this);
  inside->addWidget(field_);
  // The extra spacing below the field is added only outside a conversation.
  inside->addSpacing(inConversation_ ? 0 : 6);

  expertLine_ = new QWidget(box_);
  expertLine_->setLayout(new QHBoxLayout);
  expertLine_->layout()->setContentsMargins(0, 0, 0, 0);
  expertLine_->hide();
  inside->addWidget(expertLine_);

  toolbar_ = new QWidget(box_);
  auto* tools = new QHBoxLayout(toolbar_);
  tools_ = tools;
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(6);
  catalogs_ = std::make_unique<ComposerCatalogs>(screen, state);
  ComposerAddMenu::Sources sources;
  // QPointer captures let a callback do nothing once ComposerActions is gone.
  QPointer<ComposerActions> actions = actions_;
  sources.onLocalFiles = [actions] {
    if (actions) startDetached(actions->addFiles(), QStringLiteral("composer files"));
  };
  sources.onLibrary = [actions] {
    if (actions) startDetached(actions->openProjectMaterials(), QStringLiteral("project materials"));
  };
  ComposerCatalogs* catalogs = catalogs_.get();
  sources.loadExperts = [catalogs] { return catalogs->composerExperts(); };
  sources.loadSkills = [catalogs] { return catalogs->composerSkills(); };
  sources.onMoreExperts = [catalogs] { catalogs->openComposerMarket(true); };
  sources.onManageSkills = [catalogs] { catalogs->openComposerMarket(false); };
  sources.connectors = [catalogs] { return catalogs->connectors(); };
  addButton_ = new ComposerAddMenu(std::move(sources), toolbar_);
  tools->addWidget(addButton_);
  expertHolder_ = new QWidget(toolbar_);
  expertSlot_ = new QHBoxLayout(expertHolder_);
  expertSlot_->setContentsMargins(0, 0, 0, 0);
  tools->addWidget(expertHolder_);
  desktopMenus_ = new ComposerDesktopMenus(state, inConversation_, toolbar_);
  if (inConversation_) {
    tools->addWidget(desktopMenus_->groupButton());
    tools->addWidget(desktopMenus_->permissionButton());
  }
  settingsButton_ = new QToolButton(toolbar_);
  settingsButton_->setObjectName(QStringLiteral("agentOptionsButton"));
  settingsButton_->setAutoRaise(true);
  settingsButton_->setFixedSize(32, 32);
  settingsButton_->setIconSize(QSize(18, 18));
  settingsButton_->setToolTip(QStringLiteral("桌面任务设置"));
  settingsButton_->setFocusPolicy(Qt::NoFocus);
  // The dialog's parent is held in a QPointer, so it becomes null if the window is gone when the
  // dialog opens.
  connect(settingsButton_, &QToolButton::clicked, this, [this, catalogs] {
    QPointer<QWidget> shownIn = window();
    startDetached(catalogs->editAgentOptions([shownIn](std::optional<Json> budget) {
                    return AgentOptionsDialog::ask(std::move(budget), shownIn);
                  }),
                  QStringLiteral("desktop task settings"));
  });
  // Index 2 places the button after the add button at 0 and the expert holder at 1.
  tools->insertWidget(2, settingsButton_);  // after the expert chip
  tools->addStretch(1);
  modelPicker_ = new ModelPickerButton(state, toolbar_);
  modelPicker_->setMaximumWidth(kModelPickerWidth);
  tools->addWidget(modelPicker_);
  tools->addSpacing(8 - tools->spacing());
  sendButton_ = new ComposerSendButton(toolbar_);
  connect(sendButton_, &ComposerSendButton::clicked, this, [this] { pressSend(); });
  tools->addWidget(sendButton_);
  inside->addWidget(toolbar_);
  column->addWidget(box_);

  if (!inConversation_) {
    // The welcome form's row of the task-group and permission drop-downs, filled by their area.
    auto* belowBox = new QWidget(this);
    belowBox->setObjectName(QStringLiteral("composerGroupRow"));
    belowBox->setLayout(new QHBoxLayout);
    belowBox->layout()->setContentsMargins(0, 0, 0, 0);
    belowBox->layout()->setSpacing(9);
    belowBox->layout()->setContentsMargins(6, 6, 0, 0);
    // The buttons were created under toolbar_ and are moved here together with their parent.
    desktopMenus_->groupButton()->setParent(belowBox);
    desktopMenus_->permissionButton()->setParent(belowBox);
    belowBox->layout()->addWidget(desktopMenus_->groupButton());
    belowBox->layout()->addWidget(desktopMenus_->permissionButton());
    static_cast<QHBoxLayout*>(belowBox->layout())->addStretch(1);
    column->addWidget(belowBox);
  }

  connect(field_, &ComposerTextField::submitted, this, [this] { pressSend(); });
  connect(field_, &ComposerTextField::pasteRequested, this, [this] {
    startDetached(actions_->pasteClipboardImageOrText(draft_), QStringLiteral("composer paste"));
  });
  // Records the user's text in the composer state, then passes the selection bounds so the actions
  // can respond to where the caret is.
  connect(field_, &ComposerTextField::edited, this, [this](const QString& text) {
    if (!state_) return;
    const QTextCursor cursor = field_->textCursor();
    state_->composer().textEdited(text);
    actions_->handleComposerChanged(text, cursor.selectionStart(), cursor.selectionEnd());
    updateControls();
  });
  // Paired with releaseDraftField in the destructor.
  state.composer().setDraftField(draft_);
  connect(&state, &WorkspaceState::composerFocusRequested, this, [this](bool take) {
    if (take) {
      field_->setFocus(Qt::OtherFocusReason);
    } else if (field_->hasFocus()) {
      field_->clearFocus();
    }
  });
  // The screen state carries the state's and the engine's changes: one source, one refresh.
  connect(&state.composer(), &ComposerState::changed, this, [this] { refresh(); });
  connect(&screen, &WorkspaceScreenState::changed, this, [this] { refresh(); });
  // The first refresh fills the field and the controls from the current state.
  refresh();
}

ComposerView::~ComposerView() {
  // Unregisters the draft field only while the state still exists.
  if (state_) state_->composer().releaseDraftField(draft_);
}

QWidget* ComposerView::attachmentStrip() const { return attachmentScroll_; }

void ComposerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can cross the width at which the expert chip moves between the toolbar and its own
  // line.
  arrangeToolbar();
}

void ComposerView::arrangeToolbar() {
  const double limit = 560 * AppTheme::of(this).textScale;
  // For example, with textScale 1 the limit is 560, and a box content width of 570 gives 546 <
  // 560, so the layout is narrow; outside a conversation it is never narrow.
  const bool narrow = inConversation_ && box_->contentsRect().width() - 24 < limit;
  // Returns when both the flag and the holder's parent already match the wanted layout.
  if (narrow == narrow_ && expertHolder_->parentWidget() == (narrow ? expertLine_ : toolbar_)) return;
  narrow_ = narrow;
  if (narrow) {
    tools_->removeWidget(expertHolder_);
    expertHolder_->setParent(expertLine_);
    expertLine_->layout()->addWidget(expertHolder_);
    // The stretch keeps the chip aligned left on its own line.
    static_cast<QHBoxLayout*>(expertLine_->layout())->addStretch(1);
  } else {
    expertLine_->layout()->removeWidget(expertHolder_);
    clearLayout(expertLine_->layout());  // only the stretch is left once the holder is taken
    expertHolder_->setParent(toolbar_);
    tools_->insertWidget(1, expertHolder_);
  }
  // The expert line shows only when narrow and a chip is present.
  expertLine_->setVisible(narrow && expertSlot_->count() > 0);
  expertHolder_->show();
}

void ComposerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surfaceContainerLowest());
  // box_ is a plain QWidget, so the view draws the rounded surface and outline at its geometry.
  painter.drawRoundedRect(QRectF(box_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), kBoxRadius, kBoxRadius);
}

bool ComposerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape with no modifiers stops a reply that can be stopped, and returning true keeps it from
    // the field; otherwise Escape passes on as usual.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && actions_->canStop()) {
      actions_->stopReply();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ComposerView::pressSend() {
  // In stop mode the send button stops the reply instead of sending.
  if (actions_->isStopMode()) {
    actions_->stopReply();
    return;
  }
  if (!actions_->canSend()) return;
  startDetached(actions_->send(), QStringLiteral("composer send"));
}

void ComposerView::refresh() {
  if (!state_) return;
  WorkspaceState& state = *state_;
  ComposerState& composer = state.composer();
  if (field_->toPlainText() != composer.text()) {
    // The workspace's own change (a loaded draft, a cleared composer) is not saved back.
    const auto load = composer.loadDraft();
    const QString text = composer.text();
    field_->setDraftText(text);
    composer.textEdited(text);
  }
  // A text the workspace put back brings the caret and selection it was left with.
  if (const std::optional<DraftSelection> selection = composer.takeLoadedSelection();
      selection && selection->end <= field_->toPlainText().size()) {
    QTextCursor cursor(field_->document());
    cursor.setPosition(selection->start);
    cursor.setPosition(selection->end, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
  }
  field_->setDarkTheme(AppTheme::of(this).isDark());
  // Chat text shows at exactly the chosen chat font size, whatever the interface scale.
  QFont font = AppTheme::of(this).baseFont();
  font.setPixelSize(state.chatFontSize);
  // setFont relayouts the document, so an equal font is not set again.
  if (field_->font() != font) field_->setFont(font);
  // The file list is compared by pointer identity: the strip is rebuilt only when the composer
  // holds a different list object.
  if (shownFiles_.get() != composer.files().get()) rebuildAttachments();
  // Rebuilds when the referenced skill differs from the one shown, or when what is shown disagrees
  // with whether one is referenced.
  if (composer.referencedSkill() != shownSkill_ || skillShown_ != composer.referencedSkill().has_value()) rebuildSkillRow();
  rebuildExpert();
  refreshPicker();
  updateControls();
  update();
}

void ComposerView::refreshPicker() {
  ComposerState& composer = state_->composer();
  // The picker shows only while the composer has a slash start.
  if (!composer.slashStart()) {
    picker_->hide();
    return;
  }
  picker_->showSuggestions(state_->skills(), composer.slashQuery().value_or(QString()));
}

void ComposerView::chooseSuggestedSkill(const Json& skill) {
  if (!state_) return;
  // The skill is placed relative to the end of the current selection, and the returned caret, if
  // any, is applied.
  const auto caret = state_->skills().selectOfficialSkill(skill, field_->textCursor().selectionEnd());
  placeCaret(caret);
}

QCoro::Task<> ComposerView::installSuggestedSkill(Json skill) {
  QPointer<ComposerView> self(this);
  QPointer<WorkspaceState> state = state_;
  // state_ is read before the first await; after the await only self is checked before touching
  // the view.
  if (!state) co_return;
  auto install = state->skills().installSuggestedSkill(std::move(skill), field_->textCursor().selectionEnd());
  const auto caret = co_await std::move(install);
  if (self) self->placeCaret(caret);
}

void ComposerView::placeCaret(std::optional<int> caret) {
  if (!caret || !state_) return;
  // The changed signal and the immediate refresh put the new text into the field before the caret
  // is set.
  emit state_->changed();
  refresh();
  QTextCursor cursor = field_->textCursor();
  // The caret is clamped to the text: 12 in a 10-character text becomes 10.
  cursor.setPosition(std::clamp(*caret, 0, int(field_->toPlainText().size())));
  field_->setTextCursor(cursor);
}

void ComposerView::rebuildAttachments() {
  shownFiles_ = state_->composer().files();
  // The old row is deleted later, and setWidget puts the new one in its place.
  if (attachmentRow_) attachmentRow_->deleteLater();
  // Made inside the strip, so that the chips take the theme of where they are shown.
  attachmentRow_ = new QWidget(attachmentScroll_->viewport());
  attachmentRow_->setObjectName(QStringLiteral("composerAttachmentRow"));
  auto* row = new QHBoxLayout(attachmentRow_);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(6);
  // Each remove lambda holds this exact list object with its index, so removeDraftFile knows which
  // list the index refers to.
  const DraftFiles files = shownFiles_;
  // While the draft cannot be edited or files are being read, chips get an empty remove function.
  const bool removable = actions_->canEditDraft() && !screen_.readingFiles();
  for (std::size_t index = 0; index < files->size(); ++index) {
    std::function<void()> remove;
    if (removable) {
      QPointer<ComposerActions> actions = actions_;
      remove = [actions, files, index] {
        if (actions) actions->removeDraftFile(files, index);
      };
    }
    row->addWidget(new ComposerAttachmentChip((*files)[index], remove, attachmentRow_));
  }
  row->addStretch(1);
  attachmentScroll_->setWidget(attachmentRow_);
  // The strip lies on the box's own surface (the scroll area fills its content by default).
  attachmentRow_->setAutoFillBackground(false);
  // The strip is hidden while there are no files.
  attachmentScroll_->setVisible(!files->empty());
}

void ComposerView::rebuildSkillRow() {
  shownSkill_ = state_->composer().referencedSkill();
  skillShown_ = shownSkill_.has_value();
  // The whole row is rebuilt from nothing on every change.
  clearLayout(skillRow_->layout());
  skillRow_->setVisible(skillShown_);
  if (!skillShown_) return;
  const Json& skill = *shownSkill_;
  auto* line = new QWidget(skillRow_);
  auto* lineRow = new QHBoxLayout(line);
  lineRow->setContentsMargins(0, 0, 0, 0);
  lineRow->setSpacing(8);
  QPointer<WorkspaceState> state = state_;
  lineRow->addWidget(new ComposerSkillChip(jsonTextOrEmpty(skill, "name"), [state] {
    // Forgets the visible conversation's skill; the draft is saved without it.
    if (!state) return;
    state->composer().removeReferencedSkill();
    emit state->changed();
  }, line));
  auto* fee = new QLabel(skillFeeLine(skill), line);
  QPalette secondary = fee->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::of(this).colorScheme.onSurfaceVariant());
  fee->setPalette(secondary);
  lineRow->addWidget(fee);
  lineRow->addStretch(1);
  skillRow_->layout()->addWidget(line);
  // The description line is added only when it is not blank after trimming.
  const QString description = jsonTextOrEmpty(skill, "description").trimmed();
  if (!description.isEmpty()) {
    auto* text = new QLabel(description, skillRow_);
    text->setWordWrap(true);
    text->setPalette(secondary);
    skillRow_->layout()->addWidget(text);
  }
}

void ComposerView::rebuildExpert() {
  const std::optional<Json> expert = state_->composer().visibleExpert();
  // Returns when the same expert is shown and the slot's contents already match whether there is
  // one.
  if (expert == shownExpert_ && (expertSlot_->count() > 0) == expert.has_value()) return;
  shownExpert_ = expert;
  clearLayout(expertSlot_);
  expertLine_->setVisible(narrow_ && expert.has_value());
  if (!expert) return;
  // Uses the profile's name and falls back to the top-level name.
  QString name = jsonTextOrEmpty((*expert)["profile"], "name");
  if (name.isEmpty()) name = jsonTextOrEmpty(*expert, "name");
  QPointer<WorkspaceState> state = state_;
  auto* avatar = new ExpertAvatar(state_->api() ? state_->api()->baseUrl() : QUrl(), jsonTextOrEmpty((*expert)["profile"], "avatar"), 17);
  expertSlot_->addWidget(new ComposerExpertChip(name, avatar, [state] {
    if (!state) return;
    state->composer().removeVisibleExpert();
    emit state->changed();
  }, toolbar_));
}

void ComposerView::updateControls() {
  const bool stop = actions_->isStopMode();
  sendButton_->setStopMode(stop);
  sendButton_->setEnabled(stop || actions_->canSend());
  // The field becomes read-only whenever the actions do not allow editing the draft.
  field_->setReadOnly(!actions_->canEditDraft());
  addButton_->setEnabled(actions_->canAddFiles());
  // Idle means no operation is running and no files are being read; the model picker and settings
  // follow it.
  const bool idle = !screen_.operationRunning() && !screen_.readingFiles();
  if (modelPicker_) modelPicker_->setEnabled(idle);
  desktopMenus_->refresh();
  const bool hasOptions = catalogs_->hasAgentOptions();
  // The icon is re-tinted only when hasOptions flips or no icon exists yet; the property keeps the
  // last tint state.
  if (settingsButton_->property("hasOptions") != QVariant(hasOptions) || settingsButton_->icon().isNull()) {
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    settingsButton_->setIcon(tintedIcon(QStringLiteral("settings"), hasOptions ? scheme.primary() : scheme.onSurfaceVariant(), 18, this));
    settingsButton_->setProperty("hasOptions", hasOptions);
  }
  settingsButton_->setEnabled(idle);
  refreshMediaChoice();
}

void ComposerView::refreshMediaChoice() {
  if (!mediaCard_) return;
  const TurnHandle turn = engine_ ? engine_->pending() : nullptr;
  // The card shows only for a pending turn whose model choice exists and is not completed.
  if (!turn || !turn->modelChoice || turn->modelChoice->isCompleted()) {
    mediaCard_->hide();
    return;
  }
  MediaModelChoiceInputs inputs{turn->mediaLabel, turn->mediaSettings, turn->imageRatios, turn->mediaCounts,
                                turn->imageOptions, turn->selectedModelId,
                                state_ && state_->api() ? state_->api()->baseUrl() : QUrl()};
  // The card is rebuilt only when it was hidden or its inputs changed.
  if (mediaCard_->isHidden() || !(inputs == mediaCard_->inputs())) mediaCard_->build(inputs);
  mediaCard_->show();
}

void installComposer() {
  WorkspacePageBuilders::registered().composer = [](WorkspaceScreenState& screen, bool inConversation,
                                                    QWidget* parent) -> QWidget* {
    WorkspaceState* state = screen.workspaceState();
    // Without a workspace state the builder makes no composer and returns null.
    if (!state) return nullptr;
    return new ComposerView(screen, *state, screen.turnEngine(), inConversation, parent);
  };
}

}  // namespace halvex
