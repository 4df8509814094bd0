/*
 * The scheduled-tasks page: widgets over a ScheduledTasksState that owns the task list, the
 * presets, the run results, the filters, the selection and the busy flag. Each click calls a state
 * method, usually a coroutine run through startDetached. The state emits changed, which coalesces
 * through a zero-delay single-shot timer into rebuild. rebuild updates the header rows in place
 * and replaces the scroll area's whole content widget with new cards, presets or results, picked
 * by one of three layout classes (narrow, compact, wide). The state calls back through its screens
 * hooks for the delete dialog, the history dialog, the editor and the snack message.
 * registerScheduledTasksPage installs the builder that wires the page to the workspace.
 */
#include "app/features/schedules/scheduled_tasks_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/core/widgets/hover_tracker.h"
#include "app/features/schedules/scheduled_task_editor.h"
#include "app/features/schedules/scheduled_task_records.h"
#include "app/features/workspace_pages.h"
#include "app/session/conversation_history.h"
#include "app/session/model_choices.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

using namespace scheduled_tasks;

namespace {

QIcon tinted(const QString& name, const QColor& color) {
  // The icon is rendered at 32 px in the given colour; the buttons scale it down to their icon
  // size.
  return QIcon(QPixmap::fromImage(AppIcon::render(name, color.rgb(), 32)));
}

// TEXT cut to LINES lines of WIDTH, the last one ending in an ellipsis when text is left over.
QString elidedLines(const QString& text, const QFont& font, int width, int lines) {
  // A QTextLayout wraps the text at WIDTH itself, so the cut falls where the label's word wrap
  // would break it.
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString result;
  const QFontMetrics metrics(font);
  for (int index = 0; index < lines; ++index) {
    QTextLine line = layout.createLine();
    // Shorter text yields fewer lines, and all of them are kept whole.
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    if (index == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      result += metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
    } else {
      result += part;
    }
  }
  layout.endLayout();
  return result;
}

QLabel* textLabel(const QString& text, QWidget* parent, QColor color = {}, bool bold = false) {
  auto* label = new QLabel(text, parent);
  // An invalid colour, the default, keeps the inherited palette.
  if (color.isValid()) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
  }
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QString chipStyle(const ColorScheme& scheme) {
  // Checked chips take the secondary container colours; unchecked ones are outlined and
  // transparent.
  return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 4px 12px; background: transparent; color: %2; }"
                        "QPushButton:checked { background: %3; border-color: %3; color: %4; }")
      .arg(scheme.outlineVariant().name(), scheme.onSurface().name(), scheme.color(SchemeRole::SecondaryContainer).name(),
           scheme.color(SchemeRole::OnSecondaryContainer).name());
}

}  // namespace

ScheduledTasksPage::ScheduledTasksPage(ApiClient& api, ScheduledTasksPageLinks links, QWidget* parent,
                                       std::chrono::milliseconds reloadPeriod)
    : QWidget(parent), links_(std::move(links)) {
  // The state is a child of the page, and its reload period defaults through the constructor
  // argument.
  state_ = new ScheduledTasksState(api, links_.models, links_.defaultModel, reloadPeriod, this);
  QPointer<ScheduledTasksPage> self(this);
  state_->screens.confirmDelete = [this](int count) { return confirmDelete(count); };
  state_->screens.showHistory = [this](std::vector<Json> runs) { return showHistory(std::move(runs)); };
  // The editor coroutine may start after the page is gone, so it checks the QPointer before
  // opening; the other hooks capture this directly.
  state_->screens.openEditor = [self](ScheduledTaskEditorRequest request) -> QCoro::Task<std::optional<Json>> {
    if (!self) co_return std::nullopt;
    auto editing = ScheduledTaskEditor::open(self, std::move(request));
    co_return co_await std::move(editing);
  };
  state_->screens.showMessage = [this](const QString& message) { showSnack(message); };
  // A zero-delay single-shot timer: several changed signals in one event-loop pass produce a
  // single rebuild.
  rebuildTimer_.setSingleShot(true);
  rebuildTimer_.setInterval(0);
  connect(&rebuildTimer_, &QTimer::timeout, this, &ScheduledTasksPage::rebuild);
  connect(state_, &ScheduledTasksState::changed, this, &ScheduledTasksPage::scheduleRebuild);

  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // The narrow layout's top bar and its "任务" | "结果" switch.
  narrowBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(narrowBar_);
  bar->setContentsMargins(8, 8, 8, 0);
  auto* back = new QToolButton(narrowBar_);
  back->setToolTip(QStringLiteral("返回"));
  back->setFixedSize(44, 44);
  back->setAutoRaise(true);
  back->setIcon(tinted(QStringLiteral("chevron-left"), scheme.onSurface()));
  back->setIconSize(QSize(22, 22));
  connect(back, &QToolButton::clicked, this, [this] {
    if (links_.back) links_.back();
  });
  bar->addWidget(back);
  auto* narrowTitle = textLabel(QStringLiteral("定时任务"), narrowBar_, {}, true);
  narrowTitle->setAlignment(Qt::AlignCenter);
  bar->addWidget(narrowTitle, 1);
  narrowNew_ = new QToolButton(narrowBar_);
  narrowNew_->setToolTip(QStringLiteral("新建定时任务"));
  narrowNew_->setFixedSize(44, 44);
  narrowNew_->setAutoRaise(true);
  narrowNew_->setIcon(tinted(QStringLiteral("plus"), scheme.onSurface()));
  narrowNew_->setIconSize(QSize(22, 22));
  connect(narrowNew_, &QToolButton::clicked, this, [this] {
    // With presets, the button carries an instant-popup menu that handles the choice (see
    // rebuildHeader), so a click does nothing more here.
    if (!state_->presets().empty()) return;  // the menu answers then
    startDetached(state_->edit(std::nullopt, std::nullopt), QStringLiteral("new scheduled task"));
  });
  bar->addWidget(narrowNew_);
  column->addWidget(narrowBar_);

  viewSwitch_ = new QWidget(this);
  auto* sides = new QHBoxLayout(viewSwitch_);
  sides->setContentsMargins(16, 0, 16, 0);
  sides->setSpacing(0);
  tasksSide_ = new QPushButton(QStringLiteral("任务"), viewSwitch_);
  resultsSide_ = new QPushButton(QStringLiteral("结果"), viewSwitch_);
  for (QPushButton* side : {tasksSide_, resultsSide_}) {
    side->setCheckable(true);
    side->setStyleSheet(chipStyle(scheme));
    sides->addWidget(side, 1);
  }
  connect(tasksSide_, &QPushButton::clicked, this, [this] { state_->showResults(false); });
  connect(resultsSide_, &QPushButton::clicked, this, [this] { state_->showResults(true); });
  column->addWidget(viewSwitch_);

  // The header row.
  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  title_ = textLabel(QStringLiteral("定时任务"), header_, {}, true);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(20);
  title_->setFont(titleFont);
  headerRow->addWidget(title_);
  headerRow->addStretch();
  searchButton_ = icon(QStringLiteral("search"), QStringLiteral("搜索"), [this] { state_->toggleSearch(); }, header_);
  headerRow->addWidget(searchButton_);
  filterButton_ = new QToolButton(header_);
  filterButton_->setToolTip(QStringLiteral("筛选周期"));
  filterButton_->setAutoRaise(true);
  filterButton_->setPopupMode(QToolButton::InstantPopup);
  auto* filterMenu = new QMenu(filterButton_);
  // The actions are rebuilt on each opening so that the check mark follows the current filter; the
  // empty value stands for all repeats.
  connect(filterMenu, &QMenu::aboutToShow, this, [this, filterMenu] {
    filterMenu->clear();
    const auto add = [&](const QString& value, const QString& label) {
      QAction* action = filterMenu->addAction(label);
      action->setCheckable(true);
      action->setChecked(state_->repeatFilter == value);
      connect(action, &QAction::triggered, this, [this, value] {
        state_->repeatFilter = value;
        // Direct field writes do not emit changed on their own, so each is followed by
        // notifyChanged.
        state_->notifyChanged();
      });
    };
    add(QString(), QStringLiteral("所有周期"));
    for (const RepeatChoice& choice : repeatChoices()) add(QString::fromLatin1(choice.value), choice.label);
  });
  filterButton_->setMenu(filterMenu);
  headerRow->addWidget(filterButton_);
  batchButton_ = new QPushButton(header_);
  batchButton_->setFlat(true);
  connect(batchButton_, &QPushButton::clicked, this, [this] { state_->setBatchMode(!state_->batchMode()); });
  headerRow->addWidget(batchButton_);
  newButton_ = primaryDialogButton(QStringLiteral("新建"), header_);
  newButton_->setIcon(tinted(QStringLiteral("plus"), scheme.onPrimary()));
  connect(newButton_, &QPushButton::clicked, this,
          [this] { startDetached(state_->edit(std::nullopt, std::nullopt), QStringLiteral("new scheduled task")); });
  headerRow->addWidget(newButton_);
  presetsButton_ = icon(QStringLiteral("sparkles"), QStringLiteral("常用任务"), [this] {
    state_->presetsShown = !state_->presetsShown;
    state_->notifyChanged();
  }, header_);
  headerRow->addWidget(presetsButton_);
  column->addWidget(header_);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("搜索任务名称或内容"));
  search_->setMinimumHeight(36);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // rebuildHeader writes the state's text back into this field; the equality guard keeps that
    // echo from notifying again.
    if (state_->searchText == text) return;
    state_->searchText = text;
    state_->notifyChanged();
  });
  column->addWidget(search_);

  errorLine_ = new QPushButton(this);
  errorLine_->setFlat(true);
  QPalette errorPalette = errorLine_->palette();
  errorPalette.setColor(QPalette::ButtonText, scheme.error());
  errorLine_->setPalette(errorPalette);
  // Clicking the error line retries the whole load.
  connect(errorLine_, &QPushButton::clicked, this, [this] { startDetached(state_->load(), QStringLiteral("reload the scheduled tasks")); });
  column->addWidget(errorLine_);

  chips_ = new QWidget(this);
  auto* chipRow = new QHBoxLayout(chips_);
  for (const QString& name : {QStringLiteral("全部"), QStringLiteral("进行中"), QStringLiteral("已暂停")}) {
    auto* chip = new QPushButton(chips_);
    chip->setCheckable(true);
    chip->setStyleSheet(chipStyle(scheme));
    // The chip's display name is itself the filter value, and rebuildHeader matches chips to
    // filters by the same three names in the same order.
    connect(chip, &QPushButton::clicked, this, [this, name] {
      state_->statusFilter = name;
      state_->notifyChanged();
    });
    chipRow->addWidget(chip);
    chipButtons_.push_back(chip);
  }
  chipRow->addStretch();
  column->addWidget(chips_);

  batchRow_ = new QWidget(this);
  auto* batch = new QHBoxLayout(batchRow_);
  selectAll_ = new QPushButton(QStringLiteral("全选"), batchRow_);
  selectAll_->setFlat(true);
  connect(selectAll_, &QPushButton::clicked, this, [this] { state_->selectAllShown(); });
  batch->addWidget(selectAll_);
  batch->addStretch();
  // Each label maps to the action key that change receives for the current selection.
  const std::pair<QString, QString> batchKeys[] = {
      {QStringLiteral("启用"), QStringLiteral("enable")}, {QStringLiteral("暂停"), QStringLiteral("pause")}, {QStringLiteral("删除"), QStringLiteral("delete")}};
  for (const auto& [label, key] : batchKeys) {
    auto* button = outlinedDialogButton(label, batchRow_);
    // The button acts on whatever is selected at click time, not at build time.
    connect(button, &QPushButton::clicked, this, [this, key] {
      startDetached(state_->change(state_->selection(), key), QStringLiteral("change scheduled tasks"));
    });
    batch->addWidget(button);
    batchButtons_.push_back(button);
  }
  column->addWidget(batchRow_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  // The menus of the plus and "更多" buttons open on a press; no arrow of their own.
  setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  column->addWidget(scroll_, 1);

  snack_ = new QLabel(this);
  snack_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 10px 16px; }")
                            .arg(scheme.inverseSurface().name(), scheme.onInverseSurface().name()));
  snack_->hide();
  snackTimer_.setSingleShot(true);
  // The snack hides itself 4 s after it was last shown; showSnack restarts the timer.
  snackTimer_.setInterval(4000);
  connect(&snackTimer_, &QTimer::timeout, snack_, &QLabel::hide);

  // Draws the empty page first, then starts loading, so the first frame shows the loading text.
  rebuild();
  state_->start();
}

// Closes the state before the child objects are destroyed, so work it has started can stop while
// the page still exists.
ScheduledTasksPage::~ScheduledTasksPage() { state_->close(); }

void ScheduledTasksPage::scheduleRebuild() {
  // A rebuild that is already pending covers this request; the timer is not restarted.
  if (!rebuildTimer_.isActive()) rebuildTimer_.start(0);
}

void ScheduledTasksPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int layoutClass = isNarrow() ? 0 : isCompact() ? 1 : 2;
  // Rebuilding on any resize once content exists re-fits card widths, preset columns and elided
  // texts to the new width; before the first content, only a change of layout class counts.
  if (layoutClass != layoutClass_ || content_) scheduleRebuild();
  // The snack is centred and bottom-anchored by geometry, so it is placed again for the new size.
  if (snack_->isVisible()) showSnack(snack_->text());
}

void ScheduledTasksPage::paintEvent(QPaintEvent*) {
  // Only the narrow layout has its own background; the wider ones leave the parent's.
  if (!isNarrow()) return;
  QPainter painter(this);
  painter.fillRect(rect(), HalvexStyle::mobileScheduleSurface(this));
}

void ScheduledTasksPage::paintSurface(QWidget* content) const {
  // The narrow layout lies on its own surface colour, up to the edges of the list.
  content->setAutoFillBackground(isNarrow());
  QPalette palette = content->palette();
  palette.setColor(QPalette::Window, HalvexStyle::mobileScheduleSurface(this));
  content->setPalette(palette);
}

void ScheduledTasksPage::rebuild() {
  // A card's "更多" or a filter menu that is open would go with the widgets it belongs to: the
  // redraw waits for it to close.
  if (QApplication::activePopupWidget()) {
    // Retried every 300 ms while a popup stays open.
    rebuildTimer_.start(300);
    return;
  }
  layoutClass_ = isNarrow() ? 0 : isCompact() ? 1 : 2;
  rebuildHeader();
  // The results view exists only in the narrow layout; a wider page always shows the list, even
  // when the results side is selected.
  if (isNarrow() && state_->resultsShown()) {
    rebuildResults();
  } else {
    rebuildList();
  }
  update();
}

QToolButton* ScheduledTasksPage::icon(const QString& name, const QString& tooltip, std::function<void()> action,
                                      QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(32, 32);
  button->setIcon(tinted(name, AppTheme::of(this).colorScheme.onSurfaceVariant()));
  button->setIconSize(QSize(18, 18));
  button->setProperty("busyDisables", true);
  connect(button, &QToolButton::clicked, this, std::move(action));
  return button;
}

void ScheduledTasksPage::rebuildHeader() {
  const bool narrow = isNarrow();
  const bool hasTasks = !state_->tasks().empty();
  const bool busy = state_->isBusy();
  const bool results = narrow && state_->resultsShown();
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  narrowBar_->setVisible(narrow);
  viewSwitch_->setVisible(narrow);
  // Both sides take the state's value, so the pair acts as a two-way switch even though the
  // buttons are independently checkable.
  tasksSide_->setChecked(!state_->resultsShown());
  resultsSide_->setChecked(state_->resultsShown());
  narrowNew_->setEnabled(!busy);
  // With presets, the narrow plus opens a menu of "新建任务" and "常用任务".
  if (!state_->presets().empty()) {
    // The menu is created once and reused across rebuilds, and it is removed when the presets
    // disappear.
    if (!narrowNew_->menu()) {
      auto* menu = new QMenu(narrowNew_);
      menu->addAction(QStringLiteral("新建任务"), this,
                      [this] { startDetached(state_->edit(std::nullopt, std::nullopt), QStringLiteral("new scheduled task")); });
      menu->addAction(QStringLiteral("常用任务"), this, [this] {
        state_->presetsShown = true;
        state_->showResults(false);
      });
      narrowNew_->setMenu(menu);
      narrowNew_->setPopupMode(QToolButton::InstantPopup);
    }
  } else if (narrowNew_->menu()) {
    // deleteLater rather than delete, since the menu may still be handling the event that led
    // here.
    narrowNew_->menu()->deleteLater();
    narrowNew_->setMenu(nullptr);
  }

  // The header hides in the narrow results view, and on a narrow page with no tasks, where the top
  // bar's plus stands in for it.
  header_->setVisible(!results && (!narrow || hasTasks));
  title_->setVisible(!narrow);
  searchButton_->setVisible(hasTasks);
  filterButton_->setVisible(hasTasks);
  filterButton_->setIcon(tinted(QStringLiteral("list-filter"),
                                state_->repeatFilter.isEmpty() ? scheme.onSurfaceVariant() : scheme.primary()));
  batchButton_->setVisible(hasTasks);
  batchButton_->setText(state_->batchMode() ? QStringLiteral("完成") : QStringLiteral("批量管理"));
  newButton_->setVisible(!narrow);
  presetsButton_->setVisible(!narrow && hasTasks && !state_->presets().empty());
  for (QToolButton* button : {searchButton_, presetsButton_}) button->setEnabled(!busy);
  newButton_->setEnabled(!busy);

  search_->setVisible(!results && state_->searchShown);
  if (search_->text() != state_->searchText) search_->setText(state_->searchText);
  errorLine_->setVisible(!results && !state_->errorText().isEmpty());
  errorLine_->setText(state_->errorText() + QStringLiteral(" · 重试"));
  chips_->setVisible(!results && hasTasks);
  const int all = int(state_->tasks().size());
  const int enabled = state_->enabledCount();
  // Example: 5 tasks with 3 enabled give "全部 (5)", "进行中 (3)" and "已暂停 (2)".
  const int counts[] = {all, enabled, all - enabled};
  const QString names[] = {QStringLiteral("全部"), QStringLiteral("进行中"), QStringLiteral("已暂停")};
  for (int index = 0; index < 3; ++index) {
    chipButtons_[index]->setText(names[index] + QStringLiteral(" (") + QString::number(counts[index]) + QLatin1Char(')'));
    chipButtons_[index]->setChecked(state_->statusFilter == names[index]);
  }
  batchRow_->setVisible(!results && state_->batchMode());
  // Batch actions need a selection and an idle state.
  for (QPushButton* button : batchButtons_) button->setEnabled(!busy && !state_->selection().isEmpty());
  const int margin = narrow ? 16 : sideMargin();
  // Every row above the list shares one side margin so that they line up with the cards.
  for (QWidget* row : std::initializer_list<QWidget*>{header_, search_, errorLine_, chips_, batchRow_}) {
    row->setContentsMargins(margin - 9, 0, margin - 9, 0);
  }
}

void ScheduledTasksPage::rebuildList() {
  const bool narrow = isNarrow();
  auto* content = new QWidget;
  paintSurface(content);
  auto* column = new QVBoxLayout(content);
  const int margin = sideMargin();
  column->setContentsMargins(margin, 4, margin, 16);
  column->setSpacing(12);
  // The width available to cards after both side margins, floored at 0 for a viewport narrower
  // than the margins.
  const int contentWidth = std::max(0, scroll_->viewport()->width() - 2 * margin);
  const std::vector<Json> shown = state_->shownTasks();
  const bool hasTasks = !state_->tasks().empty();

  // A loaded narrow page with no tasks, no error and no preset view gets the plain empty state and
  // no presets.
  if (narrow && state_->isLoaded() && !hasTasks && !state_->presetsShown && state_->errorText().isEmpty()) {
    column->addWidget(emptyState(QStringLiteral("bot"), QStringLiteral("暂无定时任务")));
  } else {
    if (shown.empty()) {
      // Loading comes first, then filters that hide every task, then a truly empty list.
      const QString text = !state_->isLoaded() ? QStringLiteral("正在加载…")
                           : hasTasks         ? QStringLiteral("暂无符合条件的任务")
                                              : QStringLiteral("暂无定时任务");
      column->addWidget(emptyState(QStringLiteral("alarm-clock"), text));
    } else {
      auto* grid = new QGridLayout;
      grid->setSpacing(12);
      // Example: content 1000 px wide gives two columns of (1000 − 12) / 2 = 494 px; at 700 px
      // there is one column of min(700, 590) = 590 px.
      const bool twoColumns = contentWidth >= 960;
      const int cardWidth = twoColumns ? (contentWidth - 12) / 2 : std::min(contentWidth, 590);
      for (int index = 0; index < int(shown.size()); ++index) {
        // In two columns, cards fill row by row: index 3 lands in row 1, column 1.
        grid->addWidget(taskCard(shown[index], cardWidth), twoColumns ? index / 2 : index, twoColumns ? index % 2 : 0,
                        Qt::AlignLeft | Qt::AlignTop);
      }
      // Stretch goes to the empty column after the cards, keeping them left-aligned at fixed
      // width.
      grid->setColumnStretch(twoColumns ? 2 : 1, 1);
      column->addLayout(grid);
    }
    // Presets show when toggled on, or without toggling on a wider page that has no tasks yet.
    const bool presetsWanted = !state_->presets().empty() && (state_->presetsShown || (!narrow && !hasTasks));
    if (presetsWanted) column->addWidget(presetsSection(contentWidth));
  }
  column->addStretch();
  replaceContent(content);
}

QWidget* ScheduledTasksPage::emptyState(const QString& iconName, const QString& text) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 48, 0, 24);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* picture = new AppIcon(iconName, scheme.onSurfaceVariant(), std::nullopt, 40, box);
  column->addWidget(picture, 0, Qt::AlignHCenter);
  auto* label = textLabel(text, box, scheme.onSurfaceVariant());
  label->setObjectName(QStringLiteral("emptyText"));
  column->addWidget(label, 0, Qt::AlignHCenter);
  return box;
}

QWidget* ScheduledTasksPage::taskCard(const Json& task, int width) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QString id = taskId(task);
  const Json& spec = specOf(task);
  const bool busy = state_->isBusy();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("scheduleCard"));
  card->setProperty("taskId", id);
  card->setFixedWidth(width);
  card->setStyleSheet(QStringLiteral("#scheduleCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(scheme.surfaceContainerLowest().name(), scheme.outlineVariant().name()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(6);

  auto* top = new QHBoxLayout;
  if (state_->batchMode()) {
    auto* check = new QCheckBox(card);
    check->setChecked(state_->isSelected(id));
    connect(check, &QCheckBox::clicked, this, [this, id] { state_->toggleSelected(id); });
    top->addWidget(check);
  }
  auto* title = textLabel(QString(), card, {}, true);
  // The title is elided 200 px short of the card width, leaving room for the actions and the
  // switch on the same row.
  title->setText(title->fontMetrics().elidedText(specText(spec, "title"), Qt::ElideRight, width - 200));
  top->addWidget(title, 1);
  auto* actions = new QWidget(card);
  actions->setObjectName(QStringLiteral("cardActions"));
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(0);
  QToolButton* run = icon(QStringLiteral("play"), QStringLiteral("立即运行"), [this, id] {
    startDetached(state_->change({id}, QStringLiteral("run")), QStringLiteral("run a scheduled task"));
  }, actions);
  run->setEnabled(!busy && !isWaitingToRun(task));
  actionRow->addWidget(run);
  // The lambda keeps its own copy of the task record, so the editor gets the record as it was when
  // the card was built.
  QToolButton* edit = icon(QStringLiteral("pencil"), QStringLiteral("编辑"), [this, task] {
    startDetached(state_->edit(task, std::nullopt), QStringLiteral("edit a scheduled task"));
  }, actions);
  edit->setEnabled(!busy);
  actionRow->addWidget(edit);
  auto* more = new QToolButton(actions);
  more->setToolTip(QStringLiteral("更多"));
  more->setAutoRaise(true);
  more->setFixedSize(32, 32);
  more->setIcon(tinted(QStringLiteral("dots"), scheme.onSurfaceVariant()));
  more->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(more);
  menu->addAction(QStringLiteral("查看运行记录"), this,
                  [this, task] { startDetached(state_->history(task), QStringLiteral("scheduled task runs")); });
  const QString conversation = jsonTextOrEmpty(task, "conversation_id");
  // A task without a conversation id leaves this action doing nothing.
  menu->addAction(QStringLiteral("打开任务"), this, [this, conversation] {
    if (links_.openConversation && !conversation.isEmpty()) links_.openConversation(conversation);
  });
  menu->addAction(QStringLiteral("删除"), this,
                  [this, id] { startDetached(state_->change({id}, QStringLiteral("delete")), QStringLiteral("delete a scheduled task")); });
  more->setMenu(menu);
  actionRow->addWidget(more);
  top->addWidget(actions);
  // The actions show on every card of a compact page, else under the pointer; never in batch mode.
  const bool always = isCompact();
  // hoveredId outlives rebuilds, so the card under the pointer keeps its actions when it is
  // redrawn.
  actions->setVisible(!state_->batchMode() && (always || state_->hoveredId == id));
  new HoverTracker(card, [this, id, actions, always](bool hovered) {
    if (hovered) {
      state_->hoveredId = id;
    } else if (state_->hoveredId == id) {
      state_->hoveredId.clear();
    }
    actions->setVisible(!state_->batchMode() && (always || hovered));
  });
  const bool enabled = scheduled_tasks::isEnabled(task);
  // While busy, the switch gets an empty callback, so toggling it starts no change.
  auto* toggle = new CompactSwitch(enabled, busy ? std::function<void(bool)>() : [this, id](bool on) {
    startDetached(state_->change({id}, on ? QStringLiteral("enable") : QStringLiteral("pause")),
                  QStringLiteral("switch a scheduled task"));
  }, card);
  toggle->setToolTip(enabled ? QStringLiteral("已启用") : QStringLiteral("已暂停"));
  top->addWidget(toggle);
  column->addLayout(top);

  auto* prompt = textLabel(QString(), card, scheme.onSurfaceVariant());
  // The prompt shows at most two lines at the card width minus its 14 px side margins.
  prompt->setText(elidedLines(specText(spec, "prompt"), prompt->font(), width - 28, 2));
  prompt->setWordWrap(true);
  column->addWidget(prompt);
  auto* divider = new QFrame(card);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(scheme.outlineVariant().name()));
  column->addWidget(divider);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new AppIcon(QStringLiteral("alarm-clock"), scheme.onSurfaceVariant(), std::nullopt, 14, card));
  auto* scheduleLabel = textLabel(schedule(spec), card, scheme.onSurfaceVariant());
  scheduleLabel->setObjectName(QStringLiteral("scheduleText"));
  bottom->addWidget(scheduleLabel);
  bottom->addStretch();
  // The countdown is computed from the current time when the card is built, and it changes only
  // when the content is rebuilt.
  auto* countdown = textLabel(remaining(task, QDateTime::currentDateTime()), card, scheme.primary());
  countdown->setObjectName(QStringLiteral("countdownText"));
  bottom->addWidget(countdown);
  column->addLayout(bottom);
  return card;
}

QWidget* ScheduledTasksPage::presetsSection(int contentWidth) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 8, 0, 0);
  column->addWidget(textLabel(QStringLiteral("试试这些常用任务"), section, {}, true));
  auto* grid = new QGridLayout;
  grid->setSpacing(10);
  // Example: content 800 px wide gives 3 columns with tiles of (800 − 2 × 10) / 3 = 260 px; below
  // 540 px there is a single column.
  const int columns = contentWidth >= 780 ? 3 : contentWidth >= 540 ? 2 : 1;
  const int tileWidth = (contentWidth - (columns - 1) * 10) / columns;
  const std::vector<Json>& presets = state_->presets();
  for (int index = 0; index < int(presets.size()); ++index) {
    const Json& preset = presets[index];
    const Json& spec = specOf(preset);
    auto* tile = new QPushButton(section);
    tile->setObjectName(QStringLiteral("presetTile"));
    tile->setFixedSize(std::max(0, tileWidth), 64);
    tile->setEnabled(!state_->isBusy());
    tile->setStyleSheet(QStringLiteral("#presetTile { background: %1; border: 1px solid %2; border-radius: 12px; text-align: left; }"
                                       "#presetTile:hover { background: %3; }")
                            .arg(scheme.surfaceContainerLowest().name(), scheme.outlineVariant().name(),
                                 scheme.surfaceContainerHighest().name()));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(new AppIcon(presetIcon(specText(spec, "title")), scheme.primary(), std::nullopt, 22, tile));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = textLabel(QString(), tile, {}, true);
    title->setText(title->fontMetrics().elidedText(specText(spec, "title"), Qt::ElideRight, tileWidth - 60));
    auto* prompt = textLabel(QString(), tile, scheme.onSurfaceVariant());
    prompt->setText(prompt->fontMetrics().elidedText(specText(spec, "prompt"), Qt::ElideRight, tileWidth - 60));
    // The labels let clicks pass through to the tile button underneath.
    for (QLabel* label : {title, prompt}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    texts->addWidget(prompt);
    row->addLayout(texts, 1);
    connect(tile, &QPushButton::clicked, this,
            [this, preset] { startDetached(state_->edit(std::nullopt, preset), QStringLiteral("scheduled task from a preset")); });
    grid->addWidget(tile, index / columns, index % columns);
  }
  // Stretch goes to the column after the tiles, so the tiles stay left-aligned.
  grid->setColumnStretch(columns, 1);
  column->addLayout(grid);
  return section;
}

void ScheduledTasksPage::rebuildResults() {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* content = new QWidget;
  paintSurface(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 4, 16, 16);
  column->setSpacing(8);
  // An error of the task list or of the results themselves takes precedence over every other
  // state.
  if (!state_->errorText().isEmpty() || state_->resultsFailed()) {
    auto* retry = new QPushButton(QStringLiteral("加载失败，重试"), content);
    retry->setFlat(true);
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(state_->load(), QStringLiteral("reload the scheduled tasks")); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
  } else if (!state_->isLoaded() || !state_->results()) {
    column->addWidget(textLabel(QStringLiteral("正在加载…"), content, scheme.onSurfaceVariant()), 0, Qt::AlignHCenter);
  } else if (state_->results()->empty()) {
    column->addWidget(emptyState(QStringLiteral("bot"), QStringLiteral("暂无运行结果")));
  } else {
    const int width = std::max(0, scroll_->viewport()->width() - 32);
    for (const Json& run : *state_->results()) {
      auto* tile = new QPushButton(content);
      tile->setObjectName(QStringLiteral("resultTile"));
      tile->setStyleSheet(QStringLiteral("#resultTile { background: %1; border-radius: 12px; text-align: left; }")
                              .arg(scheme.surfaceContainerLowest().name()));
      auto* texts = new QVBoxLayout(tile);
      texts->setContentsMargins(14, 10, 14, 10);
      auto* title = textLabel(jsonTextOrEmpty(run, "title"), tile, {}, true);
      auto* detail = textLabel(QString(), tile, scheme.onSurfaceVariant());
      detail->setWordWrap(true);
      const QString line = runTime(run) + QStringLiteral(" · ") + jsonTextOrEmpty(run, "status");
      // The time and status line, a line separator, then the detail, cut to three lines at the
      // tile's text width.
      detail->setText(elidedLines(line + QChar(QChar::LineSeparator) + jsonTextOrEmpty(run, "detail"), detail->font(), width - 28, 3));
      for (QLabel* label : {title, detail}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(title);
      texts->addWidget(detail);
      // The button's minimum height comes from its inner layout, so the tile grows to fit its
      // texts.
      tile->setMinimumHeight(texts->sizeHint().height());
      // Runs link their conversation through "conversation", whereas task records use
      // "conversation_id".
      const QString conversation = jsonTextOrEmpty(run, "conversation");
      connect(tile, &QPushButton::clicked, this, [this, conversation] {
        if (links_.openConversation && !conversation.isEmpty()) links_.openConversation(conversation);
      });
      column->addWidget(tile);
    }
  }
  column->addStretch();
  replaceContent(content);
}

void ScheduledTasksPage::replaceContent(QWidget* content) {
  // A reload redraws the list; the reader keeps their place in it.
  const int position = scroll_->verticalScrollBar()->value();
  // takeWidget detaches the old content so that setWidget does not delete it at once; deleteLater
  // defers the deletion until control returns to the event loop.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content_ = content;
  if (old) old->deleteLater();
  // The scroll position is restored only after adjustSize, so the range already fits the new
  // content.
  content->adjustSize();
  scroll_->verticalScrollBar()->setValue(position);
}

void ScheduledTasksPage::showSnack(const QString& message) {
  snack_->setText(message);
  snack_->adjustSize();
  // The snack is capped at the page width minus 16 px on each side, centred, and placed 16 px
  // above the bottom.
  const int width = std::min(snack_->sizeHint().width(), this->width() - 32);
  snack_->setGeometry((this->width() - width) / 2, height() - snack_->sizeHint().height() - 16, width,
                      snack_->sizeHint().height());
  snack_->show();
  snack_->raise();
  snackTimer_.start();
}

// A snack that has timed out reports empty text, though the label still holds its last message.
QString ScheduledTasksPage::snackText() const { return snack_->isVisible() ? snack_->text() : QString(); }

std::vector<QWidget*> ScheduledTasksPage::cards() const {
  std::vector<QWidget*> found;
  if (!content_) return found;
  // Cards are found by object name among the current content's descendants, in creation order.
  for (QFrame* frame : content_->findChildren<QFrame*>(QStringLiteral("scheduleCard"))) found.push_back(frame);
  return found;
}

QCoro::Task<bool> ScheduledTasksPage::confirmDelete(int count) {
  QPointer<QDialog> dialog = new QDialog(this);
  // The dialog deletes itself on close, and the QPointer lets the coroutine tell when it is gone.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  DialogFrame frame = makeDialogFrame(dialog, QStringLiteral("删除定时任务？"));
  auto* text = new QLabel(QStringLiteral("将删除 ") + QString::number(count) + QStringLiteral(" 个任务及其运行记录，对话会保留。"), dialog);
  text->setWordWrap(true);
  frame.column->addWidget(text);
  QHBoxLayout* buttons = dialogButtonRow();
  QPushButton* cancel = outlinedDialogButton(QStringLiteral("取消"), dialog);
  QPushButton* remove = filledDialogButton(QStringLiteral("删除"), AppTheme::of(this).colorScheme.error(), Qt::white,
                                           Qt::gray, Qt::white, dialog);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
  buttons->addWidget(cancel);
  buttons->addWidget(remove);
  frame.column->addLayout(buttons);
  dialog->setMinimumWidth(360);
  dialog->open();
  // Waits for the first finished signal; Accepted, from the delete button, is the only result that
  // returns true.
  auto closing = firstValue<QDialog, int>(dialog.data(), &QDialog::finished);
  const int code = co_await std::move(closing);
  co_return code == QDialog::Accepted;
}

QCoro::Task<> ScheduledTasksPage::showHistory(std::vector<Json> runs) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPointer<QDialog> dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedWidth(500);
  DialogFrame frame = makeDialogFrame(dialog, QStringLiteral("运行记录"));
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // With no runs, only the placeholder text is shown.
  if (runs.empty()) column->addWidget(textLabel(QStringLiteral("暂无运行记录"), list, scheme.onSurfaceVariant()));
  for (const Json& run : runs) {
    column->addWidget(textLabel(jsonTextOrEmpty(run, "status") + QStringLiteral(" · ") + runTime(run), list, {}, true));
    auto* detail = textLabel(QString(), list, scheme.onSurfaceVariant());
    detail->setWordWrap(true);
    detail->setText(elidedLines(jsonTextOrEmpty(run, "detail"), detail->font(), 440, 3));
    column->addWidget(detail);
  }
  column->addStretch();
  scroll->setWidget(list);
  // The scroll area is as tall as its list, up to 420 px, past which it scrolls.
  scroll->setMinimumHeight(std::min(420, list->sizeHint().height() + 8));
  frame.column->addWidget(scroll, 1);
  QHBoxLayout* buttons = dialogButtonRow();
  QPushButton* close = outlinedDialogButton(QStringLiteral("关闭"), dialog);
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  buttons->addWidget(close);
  frame.column->addLayout(buttons);
  dialog->open();
  auto closing = firstValue<QDialog, int>(dialog.data(), &QDialog::finished);
  co_await std::move(closing);
}

namespace {

// Opens CONVERSATION_ID in the chat section, as the sidebar opens a recent conversation.
QCoro::Task<> openTaskConversation(QPointer<WorkspaceScreenState> screen, QPointer<WorkspaceState> state, QString id) {
  Json record = Json::object();
  record["id"] = id.toStdString();
  auto selection = state->history().selectConversation(std::move(record));
  co_await std::move(selection);
  // After the await, the selection goes ahead only if both objects still exist and the selected
  // conversation is still this one; a later selection or a failed one leaves the section as it is.
  if (!screen || !state || state->visibleConversation != id) co_return;
  screen->navigation().setSection(WorkspaceSection::Chat);
  screen->recordVisit();
  screen->notifyChanged();
}

}  // namespace

void registerScheduledTasksPage() {
  // The builder returns null when the screen has no API client or workspace; otherwise the links
  // it gives the page capture QPointers and check them on each call.
  WorkspacePageBuilders::registered().scheduledTasks = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    ApiClient* api = screen.api();
    WorkspaceState* workspace = screen.workspaceState();
    if (!api || !workspace) return nullptr;
    QPointer<WorkspaceScreenState> screenGuard(&screen);
    QPointer<WorkspaceState> state(workspace);
    ScheduledTasksPageLinks links;
    links.back = [screenGuard] {
      if (screenGuard) screenGuard->selectSection(WorkspaceSection::Chat);
    };
    // Without a workspace, the editor sees an empty catalog and no default model.
    links.models = [state] { return state ? state->models().catalog() : std::vector<Json>{}; };
    links.defaultModel = [state] { return state ? state->models().selectedModel() : QString(); };
    links.openConversation = [screenGuard, state](const QString& conversationId) {
      if (!state || !screenGuard) return;
      startDetached(openTaskConversation(screenGuard, state, conversationId), QStringLiteral("open a scheduled task's conversation"));
    };
    return new ScheduledTasksPage(*api, std::move(links), parent);
  };
}

}  // namespace halvex
