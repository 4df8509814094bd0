/*
 * Shows the files a reply edited as a card: a header with the file count, summed line totals, an
 * undo button and a view button, then a list of file rows, a toggle, and an error line. build()
 * creates the widgets once; rebuildRows() and refreshStatus() bring them up to date, and
 * setInputs() decides which of them must run again. Rows appear in batches over later turns of the
 * event loop, and rowsGeneration_ cancels batches left over from an earlier rebuild. While the
 * undo status is "queued", a single-shot timer polls the changes address; each answer calls
 * watch() again, and statusGeneration_ drops answers that arrive after the state has moved on.
 * layoutChanged is emitted whenever the card's height may have changed.
 */
#include "app/features/chat/view/file_changes_card.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_trace_views.h"
#include "app/features/chat/message/file_link_menu.h"
#include "app/features/chat/view/chat_message_rows.h"
#include "app/features/chat/view/file_changes_list.h"
#include "app/features/chat/view/file_changes_preview.h"

namespace halvex {

namespace {

using namespace std::chrono_literals;

// Not constexpr, because setPollInterval() changes it for every card at once. A timer reads it
// only when it starts, so a timer already running keeps its old interval.
std::chrono::milliseconds pollInterval = 3s;

// Rows shown while collapsed. It is also the count a list must exceed before the toggle appears.
constexpr size_t kCollapsedRows = 3;
// Rows measured per turn of the event loop once the list opens: a reply of a thousand files must
// not stall the window. A row's measure costs about 17 us, and the turn that opens the card also
// lays out the message around it.
constexpr size_t kRowsPerBatch = 100;

// OUTLINED only decides the border. When the button is disabled, its foreground drops to 38% alpha
// of the surface text colour.
ButtonStyle cardButton(bool outlined) {
  ButtonStyle style;
  style.foreground = [](const WidgetStates& states) -> std::optional<QColor> {
    const QColor color = HalvexStyle::colors().onSurface();
    return states.disabled ? withAlpha(color, 0.38) : color;
  };
  style.overlay = HalvexStyle::hoverOverlay(HalvexStyle::colors());
  style.padding = QMarginsF(12, 6, 12, 6);
  style.cornerRadius = 8;
  style.hasBorder = outlined;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 13, .weight = 500}; };
  return style;
}

// A button whose icon stands after its label: the label keeps to the left of the icon's place.
class TrailingIconButton : public StyledButton {
 public:
  TrailingIconButton(const QString& text, QString icon, QWidget* parent)
      : StyledButton(text, [](const QWidget*) {
          ButtonStyle style = cardButton(true);
          // The right padding grows by the icon and the gap, 12 + 14 + 6 = 32, so the label never
          // runs under the icon that paintEvent draws in that space.
          style.padding = QMarginsF(12, 6, 12 + kIconSize + kGap, 6);
          return style;
        }, parent),
        icon_(std::move(icon)) {}

 protected:
  // The outline and the icon are painted after the base button so they sit on top of its overlay.
  // The icon is centred vertically, 12 px in from the right edge, and uses the style's foreground,
  // or the palette's button text when the style gives none.
  void paintEvent(QPaintEvent* event) override {
    StyledButton::paintEvent(event);
    QPainter painter(this);
    message_parts::paintButtonOutline(painter, this, 8);
    const QColor foreground = currentStyle().foreground(states()).value_or(palette().color(QPalette::ButtonText));
    const QRectF place(width() - 12 - kIconSize, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    AppIcon::paint(painter, place, icon_, foreground, kIconSize);
  }

 private:
  static constexpr int kIconSize = 14;
  static constexpr int kGap = 6;
  QString icon_;
};

}  // namespace

void FileChangesCard::setPollInterval(std::chrono::milliseconds interval) { pollInterval = interval; }

// Status and detail are copied from the inputs before build(), so the first refreshStatus() shows
// them. The timer is single-shot: watch() starts it again only after each poll finishes, so two
// polls never overlap.
FileChangesCard::FileChangesCard(ApiClient* api, FileChangesCardInputs inputs, QWidget* parent)
    : QFrame(parent), api_(api), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("fileChangesCard"));
  state_.status = inputs_.changeState;
  state_.detail = inputs_.changeDetail;
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, &FileChangesCard::poll);
  build();
  watch();
}

FileChangesCard::~FileChangesCard() { pollTimer_.stop(); }

void FileChangesCard::build() {
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 10);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* tile = new QFrame(this);
  tile->setFixedSize(40, 40);
  tile->setObjectName(QStringLiteral("fileChangesTile"));
  // The stylesheet is scoped by object name, so the background and radius stay on the tile and do
  // not cascade into the icon inside it.
  tile->setStyleSheet(QStringLiteral("#fileChangesTile { background: %1; border-radius: 8px; }")
                          .arg(scheme.surfaceContainerHighest().name(QColor::HexArgb)));
  auto* tileLayout = new QHBoxLayout(tile);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  tileLayout->addWidget(new AppIcon(QStringLiteral("file-diff"), scheme.onSurfaceVariant(), std::nullopt, 20, tile),
                        0, Qt::AlignCenter);
  header->addWidget(tile, 0, Qt::AlignTop);
  auto* summary = new QVBoxLayout();
  summary->setSpacing(2);
  title_ = message_parts::plainLabel(QString(), theme.font(TextStyle{.size = 13, .weight = 600}), scheme.onSurface(),
                                     false, this);
  title_->setObjectName(QStringLiteral("fileChangesTitle"));
  summary->addWidget(title_);
  totals_ = new QWidget(this);
  // An empty layout for now; refreshStatus() replaces its contents on every call.
  new QHBoxLayout(totals_);
  totals_->layout()->setContentsMargins(0, 0, 0, 0);
  summary->addWidget(totals_);
  header->addLayout(summary, 1);

  // The label starts empty; refreshStatus() sets it from the undo status.
  undoButton_ = new TrailingIconButton(QString(), QStringLiteral("undo-2"), this);
  undoButton_->setObjectName(QStringLiteral("fileChangesUndo"));
  connect(undoButton_, &QAbstractButton::clicked, this, &FileChangesCard::undo);
  auto* viewAll = outlinedStyledButton(QStringLiteral("查看变更"), [](const QWidget*) { return cardButton(true); }, this);
  viewAll->setObjectName(QStringLiteral("fileChangesView"));
  // No path means the preview opens on the whole change set rather than on one file.
  connect(viewAll, &QAbstractButton::clicked, this, [this] { view(std::nullopt); });
  header->addWidget(undoButton_, 0, Qt::AlignVCenter);
  header->addWidget(viewAll, 0, Qt::AlignVCenter);
  column->addLayout(header);

  column->addSpacing(10);
  column->addWidget(message_parts::horizontalDivider(this));
  column->addSpacing(4);

  list_ = new FileChangesList(this);
  list_->onTap = [this](int row) { view(list_->entry(row).path); };
  list_->onMenu = [this](int row, QPoint at) { openRowMenu(row, at); };
  column->addWidget(list_);

  toggle_ = new ActivityToggle([this] { toggleExpanded(); }, {}, this);
  toggle_->setObjectName(QStringLiteral("fileChangesToggle"));
  toggle_->setCursor(Qt::PointingHandCursor);
  auto* toggleRow = new QHBoxLayout(toggle_);
  toggleRow->setContentsMargins(6, 6, 6, 2);
  toggleRow->setSpacing(4);
  toggleLabel_ = message_parts::plainLabel(QString(), theme.font(TextStyle{.size = 13}), scheme.onSurfaceVariant(),
                                           false, toggle_);
  toggleRow->addWidget(toggleLabel_);
  toggleIcon_ = new AppIcon(QStringLiteral("chevron-down"), scheme.onSurfaceVariant(), std::nullopt, 14, toggle_);
  toggleRow->addWidget(toggleIcon_);
  toggleRow->addStretch(1);
  column->addWidget(toggle_);

  detail_ = message_parts::plainLabel(QString(), theme.font(TextStyle{.size = 13}), scheme.error(), true, this);
  detail_->setObjectName(QStringLiteral("fileChangesDetail"));
  column->addWidget(detail_);

  rebuildRows();
  refreshStatus();
}

// Builds a fresh widget on each call; the caller owns it through PARENT. The gap between the two
// counts is the width of two spaces in the same font.
QWidget* FileChangesCard::counts(qint64 added, qint64 deleted, QWidget* parent) const {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const QFont font = AppTheme::of(this).font(TextStyle{.size = 12, .weight = 500});
  auto* gain = message_parts::plainLabel(QStringLiteral("+") + QString::number(added), font, changeGainColor(this), false, box);
  gain->setObjectName(QStringLiteral("fileChangesAdded"));
  auto* loss = message_parts::plainLabel(QStringLiteral("-") + QString::number(deleted), font, changeLossColor(this), false, box);
  loss->setObjectName(QStringLiteral("fileChangesDeleted"));
  row->addWidget(gain);
  row->addSpacing(QFontMetrics(font).horizontalAdvance(QStringLiteral("  ")));
  row->addWidget(loss);
  row->addStretch(1);
  return box;
}

void FileChangesCard::openRowMenu(int row, QPoint at) {
  // Without a link action, a right click on a row opens no menu.
  if (!inputs_.linkAction) return;
  // The link names the file as a URI component, as the reply's own file links do.
  const QString link = encodeUriComponent(list_->entry(row).path);
  // The menu may outlive the card, and setInputs() may have replaced the action, so both are
  // checked again when a choice is made.
  openFileLinkMenu(this, at, link, [card = QPointer<FileChangesCard>(this)](const QString& chosen, FileLinkAction action) {
    if (card && card->inputs_.linkAction) card->inputs_.linkAction(chosen, action);
  });
}

// Totals are summed into qint64; entries of +3/-1 and +10/-0 show "+13" and "-1". Old total
// widgets are deleted with deleteLater, while the layout items themselves are deleted at once.
void FileChangesCard::refreshStatus() {
  const size_t count = inputs_.fileChanges.size();
  title_->setText(QStringLiteral("已编辑 ") + QString::number(count) + QStringLiteral(" 个文件"));
  qint64 added = 0;
  qint64 deleted = 0;
  for (const FileChangeEntry& entry : inputs_.fileChanges) {
    added += entry.added;
    deleted += entry.deleted;
  }
  QLayout* totals = totals_->layout();
  while (QLayoutItem* item = totals->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  totals->addWidget(counts(added, deleted, totals_));

  undoButton_->setText(undoButtonLabel(state_.status));
  // While an undo request is in flight, busy keeps the button disabled.
  undoButton_->setEnabled(canRequestUndo(inputs_.completed, state_.busy, state_.status));
  undoButton_->updateGeometry();

  // The toggle appears only with more than three files; with exactly three it stays hidden.
  toggle_->setVisible(count > kCollapsedRows);
  toggleLabel_->setText(toggleText());
  static_cast<AppIcon*>(toggleIcon_)->setName(state_.expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
  toggle_->setAccessibleName(toggleText());
  toggle_->setAccessibleDescription(state_.expanded ? QStringLiteral("已展开") : QStringLiteral("已收起"));

  detail_->setText(state_.detail);
  detail_->setVisible(!state_.detail.isEmpty());
}

// Collapsed with 10 files, the label offers 10 - 3 = 7 more files; with three files or fewer it is
// empty.
QString FileChangesCard::toggleText() const {
  const size_t count = inputs_.fileChanges.size();
  if (count <= kCollapsedRows) return QString();
  return state_.expanded ? QStringLiteral("收起文件列表")
                         : QStringLiteral("再显示 ") + QString::number(count - kCollapsedRows) + QStringLiteral(" 个文件");
}

void FileChangesCard::rebuildRows() {
  // Advancing the generation makes any batch still queued from an earlier rebuild do nothing.
  rowsGeneration_.advance();
  list_->setEntries(inputs_.fileChanges);
  // All rows when expanded, otherwise at most three.
  rowsWanted_ = state_.expanded ? inputs_.fileChanges.size() : std::min(kCollapsedRows, inputs_.fileChanges.size());
  addRowBatch();
}

void FileChangesCard::addRowBatch() {
  // Each call shows up to 100 more rows than are shown now, capped at rowsWanted_. For 250 wanted
  // rows, three turns show 100, 200 and then 250.
  list_->showRows(std::min(rowsWanted_, static_cast<size_t>(list_->rowCount()) + kRowsPerBatch));
  emit layoutChanged();
  if (isListComplete()) return;
  // The next batch waits for a later turn of the event loop. Using the card as the context object
  // stops the call once the card is destroyed, and the generation check stops it after a rebuild.
  QTimer::singleShot(0, this, [this, generation = rowsGeneration_.value()] {
    if (generation == rowsGeneration_.value()) addRowBatch();
  });
}

int FileChangesCard::shownRowCount() const { return list_->rowCount(); }
bool FileChangesCard::isListComplete() const { return static_cast<size_t>(list_->rowCount()) >= rowsWanted_; }

void FileChangesCard::toggleExpanded() {
  state_.expanded = !state_.expanded;
  rebuildRows();
  refreshStatus();
}

// The old and new inputs are compared before the move. A new address collapses the list and counts
// as a state change. A state change takes the new status and detail and advances
// statusGeneration_, so a poll still in flight for the old state is dropped; watch() then restarts
// or stops polling. Rows are rebuilt only when the address or the files change, so queued batches
// are not cancelled for nothing.
void FileChangesCard::setInputs(FileChangesCardInputs inputs) {
  const bool addressChanged = inputs.changesAddress != inputs_.changesAddress;
  const bool stateChanged = addressChanged || inputs.changeState != inputs_.changeState;
  const bool filesChanged = inputs.fileChanges != inputs_.fileChanges;
  inputs_ = std::move(inputs);
  if (addressChanged) state_.expanded = false;
  if (stateChanged) {
    state_.status = inputs_.changeState;
    state_.detail = inputs_.changeDetail;
    statusGeneration_.advance();
  }
  if (addressChanged || filesChanged) rebuildRows();
  refreshStatus();
  if (stateChanged) watch();
}

void FileChangesCard::view(const std::optional<QString>& path) {
  const QString query = fileChangesQuery(inputs_.changesAddress, path);
  // The host's preview action takes precedence; the dialog is only the fallback.
  if (inputs_.previewAction) {
    inputs_.previewAction(query, path);
    return;
  }
  showDialog(window(), api_, path.value_or(QStringLiteral("文件变更")), query);
}

// The dialog deletes itself when closed. The preview is 55% of the owner's height, so 440 for an
// owner 800 px tall, at least 120, and 420 when there is no owner. open() shows it window-modal
// without blocking.
void FileChangesCard::showDialog(QWidget* owner, ApiClient* api, const QString& title, const QString& query,
                                 std::optional<Json> loaded) {
  auto* dialog = new QDialog(owner);
  dialog->setObjectName(QStringLiteral("fileChangesDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  const AppTheme& theme = AppTheme::of(owner);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->setSpacing(12);
  auto* heading = message_parts::plainLabel(title, theme.font(TextStyle{.size = 16, .weight = 600}),
                                            theme.colorScheme.onSurface(), true, dialog);
  heading->setObjectName(QStringLiteral("fileChangesDialogTitle"));
  // Long titles wrap to at most two lines.
  heading->setMaximumHeight(QFontMetrics(heading->font()).lineSpacing() * 2);
  column->addWidget(heading);
  auto* preview = new FileChangesPreview(api, query, std::move(loaded), dialog);
  const int height = owner ? static_cast<int>(owner->height() * 0.55) : 420;
  preview->setFixedSize(720, std::max(height, 120));
  column->addWidget(preview);
  auto* close = new StyledButton(QStringLiteral("关闭"), [](const QWidget*) { return cardButton(false); }, dialog);
  close->setObjectName(QStringLiteral("fileChangesClose"));
  connect(close, &QAbstractButton::clicked, dialog, &QDialog::accept);
  column->addWidget(close, 0, Qt::AlignRight);
  dialog->open();
}

// Only a "queued" status polls; any other status leaves the timer stopped.
void FileChangesCard::watch() {
  pollTimer_.stop();
  if (state_.status != QLatin1String("queued")) return;
  pollTimer_.start(pollInterval);
}

void FileChangesCard::poll() {
  // The coroutine holds the card as a raw pointer and relies on StillCurrent. That check fails
  // once the card is gone or statusGeneration_ has advanced, and then the answer is dropped
  // without calling watch(), since the newer state schedules its own poll. If the API client is
  // gone, polling stops.
  auto check = [](FileChangesCard* self, StillCurrent current, QPointer<ApiClient> api, QString address) -> QCoro::Task<> {
    if (!api) co_return;
    std::optional<Json> answer;
    try {
      answer = co_await api->request(address);
    } catch (const ApiFailure&) {
      // A failed poll changes nothing; the next one follows.
    }
    if (!current) co_return;
    // A failed request leaves the answer empty, so nothing changes and watch() schedules the next
    // poll.
    if (answer) {
      const Json state = answer->is_object() ? answer->value("state", Json()) : Json();
      // An answer of the wrong shape ends the polling.
      if (!state.is_string()) co_return;
      self->state_.status = QString::fromStdString(state.get<std::string>());
      self->state_.detail = jsonTextOrEmpty(*answer, "detail");
      self->refreshStatus();
      emit self->layoutChanged();
    }
    self->watch();
  };
  startDetached(check(this, StillCurrent(this, {&statusGeneration_}), api_, inputs_.changesAddress),
                QStringLiteral("poll file changes undo"));
}

// busy is set and shown before the request starts, so a second click cannot send a second undo.
void FileChangesCard::undo() {
  if (!canRequestUndo(inputs_.completed, state_.busy, state_.status)) return;
  state_.busy = true;
  refreshStatus();
  // Unlike poll(), this checks only that the card is alive, so the answer is applied even if the
  // inputs have changed since. On success, advancing statusGeneration_ drops any poll already in
  // flight, and watch() starts polling if the new status is "queued". An ApiFailure puts its
  // message in the detail and leaves the status as it was. Any other exception is rethrown into
  // startDetached only after busy is cleared. With no client, neither branch runs, and only busy
  // is reset.
  auto request = [](FileChangesCard* self, QPointer<FileChangesCard> alive, QPointer<ApiClient> api,
                    QString address) -> QCoro::Task<> {
    std::optional<Json> answer;
    std::optional<QString> failure;
    std::exception_ptr other;
    try {
      if (api) {
        RequestOptions options;
        options.method = QStringLiteral("POST");
        answer = co_await api->request(address + QStringLiteral("/undo"), std::move(options));
      }
    } catch (const ApiFailure& error) {
      failure = error.message();
    } catch (...) {
      other = std::current_exception();
    }
    if (!alive) co_return;
    if (answer) {
      self->statusGeneration_.advance();
      self->state_.status = jsonTextOrEmpty(*answer, "state");
      self->state_.detail.clear();
      self->watch();
    } else if (failure) {
      self->state_.detail = *failure;
    }
    self->state_.busy = false;
    self->refreshStatus();
    emit self->layoutChanged();
    if (other) std::rethrow_exception(other);
  };
  startDetached(request(this, QPointer<FileChangesCard>(this), api_, inputs_.changesAddress),
                QStringLiteral("undo file changes"));
}

void FileChangesCard::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surface());
  // The half-pixel inset keeps the 1 px border on whole pixels, so it is not blurred across two.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace halvex
