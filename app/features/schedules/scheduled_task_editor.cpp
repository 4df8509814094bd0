/*
 * Builds the task editor dialog over a working copy of the request's spec. The title and prompt
 * stay in their widgets, the model and skill in members, and every schedule choice is written
 * straight into spec_, after which the timing grid is rebuilt from it. A press on a schedule field
 * starts a detached coroutine that opens a popup beside the button, awaits its value and applies
 * it only if the dialog still exists. save merges everything through finishedSpec, and open
 * answers that result only when the dialog was accepted.
 */
#include "app/features/schedules/scheduled_task_editor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/composer/model_picker/model_menu.h"
#include "app/features/schedules/schedule_pickers.h"
#include "app/features/schedules/scheduled_task_records.h"

namespace halvex {

using namespace scheduled_tasks;

namespace {

// Longest prompt kept; the textChanged handler cuts anything beyond it, pasted text included.
constexpr int kPromptLimit = 8000;

// Renders the named icon at 32 pixels filled with COLOR, as a QIcon for buttons and list items.
QIcon tintedIcon(const QString& name, const QColor& color) {
  return QIcon(QPixmap::fromImage(AppIcon::render(name, color.rgb(), 32)));
}

// Today's date from the current local time; used as the earliest pickable day and as the reference
// date for applyRepeat.
QDate todayNow() { return today(QDateTime::currentDateTime()); }

}  // namespace

ScheduledTaskEditor::ScheduledTaskEditor(ScheduledTaskEditorRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
  // All edits go to spec_. The model falls back to the request's default when the spec has no
  // model text, and the skill falls back to empty.
  spec_ = workingSpec(request_.spec);
  model_ = jsonText(spec_, "model").value_or(request_.defaultModel);
  skill_ = jsonText(spec_, "skill").value_or(QString());

  setModal(true);
  // Only the width is fixed; timingWidth subtracts the layout margins from it to choose the column
  // count.
  setFixedWidth(690);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  DialogFrame frame = makeDialogFrame(this, request_.editing ? QStringLiteral("编辑定时任务") : QStringLiteral("新建定时任务"));
  frame.close->setToolTip(QStringLiteral("关闭"));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  scroll->setWidget(body);
  frame.column->addWidget(scroll, 1);

  title_ = new QLineEdit(jsonTextOrEmpty(spec_, "title"), body);
  title_->setPlaceholderText(QStringLiteral("任务名称"));
  title_->setMaxLength(100);
  title_->setMinimumHeight(40);
  column->addWidget(title_);

  // The prompt box: the skill chip, the prompt, its suggestions, then "引用技能" and the model.
  auto* composer = new QFrame(body);
  composer->setObjectName(QStringLiteral("scheduleComposer"));
  composer->setStyleSheet(QStringLiteral("#scheduleComposer { border: 1px solid %1; border-radius: 12px; }")
                              .arg(scheme.outlineVariant().name()));
  auto* composerColumn = new QVBoxLayout(composer);
  composerColumn->setContentsMargins(10, 8, 10, 8);
  skillChip_ = new QWidget(composer);
  auto* chipRow = new QHBoxLayout(skillChip_);
  chipRow->setContentsMargins(8, 2, 2, 2);
  chipRow->addWidget(new AppIcon(QStringLiteral("puzzle"), scheme.primary(), std::nullopt, 14, skillChip_));
  skillChipLabel_ = new QLabel(skillChip_);
  chipRow->addWidget(skillChipLabel_);
  auto* removeSkill = new QToolButton(skillChip_);
  removeSkill->setAutoRaise(true);
  removeSkill->setToolTip(QStringLiteral("移除技能"));
  removeSkill->setIcon(tintedIcon(QStringLiteral("x"), scheme.onSurfaceVariant()));
  // Removing the chip clears the skill, then refreshComposer updates the chip, placeholder and
  // suggestions together.
  connect(removeSkill, &QToolButton::clicked, this, [this] {
    skill_.clear();
    refreshComposer();
  });
  chipRow->addWidget(removeSkill);
  chipRow->addStretch();
  composerColumn->addWidget(skillChip_);

  prompt_ = new QPlainTextEdit(composer);
  prompt_->setPlainText(jsonTextOrEmpty(spec_, "prompt"));
  prompt_->setFrameShape(QFrame::NoFrame);
  const int line = prompt_->fontMetrics().lineSpacing();
  // Between three and six lines of the current font, each plus 12 pixels; a 20-pixel line spacing
  // gives 72 to 132.
  prompt_->setMinimumHeight(line * 3 + 12);
  prompt_->setMaximumHeight(line * 6 + 12);
  connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = prompt_->toPlainText();
    // Over the limit the text is cut to its first 8000 characters and the caret is restored,
    // clamped to 8000; setPlainText re-enters this handler once, now within the limit.
    if (text.size() > kPromptLimit) {
      QTextCursor cursor = prompt_->textCursor();
      prompt_->setPlainText(text.left(kPromptLimit));
      cursor.setPosition(std::min(cursor.position(), kPromptLimit));
      prompt_->setTextCursor(cursor);
    }
    refreshSuggestions();
  });
  // skillQuery depends on the caret and selection as well as the text, so caret moves refresh the
  // suggestions too.
  connect(prompt_, &QPlainTextEdit::cursorPositionChanged, this, &ScheduledTaskEditor::refreshSuggestions);
  composerColumn->addWidget(prompt_);

  suggestions_ = new QListWidget(composer);
  suggestions_->setMaximumHeight(150);
  suggestions_->setFrameShape(QFrame::NoFrame);
  // A click hands the row to chooseSuggestion, which ignores the disabled "没有匹配的技能" row.
  connect(suggestions_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { chooseSuggestion(suggestions_->row(item)); });
  composerColumn->addWidget(suggestions_);

  auto* tools = new QHBoxLayout;
  reference_ = new QToolButton(composer);
  reference_->setAutoRaise(true);
  reference_->setToolTip(QStringLiteral("引用技能"));
  reference_->setIcon(tintedIcon(QStringLiteral("plus"), scheme.onSurfaceVariant()));
  connect(reference_, &QToolButton::clicked, this, &ScheduledTaskEditor::referenceSkill);
  tools->addWidget(reference_);
  tools->addStretch();
  modelButton_ = new QPushButton(composer);
  modelButton_->setFlat(true);
  modelButton_->setMaximumWidth(220);
  connect(modelButton_, &QPushButton::clicked, this, &ScheduledTaskEditor::openModelMenu);
  tools->addWidget(modelButton_);
  composerColumn->addLayout(tools);
  column->addWidget(composer);

  timing_ = new QWidget(body);
  timingGrid_ = new QGridLayout(timing_);
  timingGrid_->setContentsMargins(0, 0, 0, 0);
  timingGrid_->setSpacing(8);
  column->addWidget(timing_);

  auto* pushRow = new QHBoxLayout;
  auto* pushText = new QPushButton(QStringLiteral("消息推送到手机"), body);
  pushText->setFlat(true);
  // The switch and its label button both flip spec_["push"]; a missing or non-true value counts as
  // off.
  push_ = new CompactSwitch(spec_.value("push", Json(false)) == true, [this](bool value) {
    spec_["push"] = value;
    push_->setValue(value);
  }, body);
  connect(pushText, &QPushButton::clicked, this, [this] {
    const bool value = !(spec_.value("push", Json(false)) == true);
    spec_["push"] = value;
    push_->setValue(value);
  });
  pushRow->addWidget(pushText);
  pushRow->addWidget(push_);
  pushRow->addStretch();
  column->addLayout(pushRow);

  errorLabel_ = new QLabel(body);
  errorLabel_->setWordWrap(true);
  QPalette errorPalette = errorLabel_->palette();
  errorPalette.setColor(QPalette::WindowText, scheme.error());
  errorLabel_->setPalette(errorPalette);
  // Only a failed save shows it and nothing hides it again, so the last message stays until the
  // dialog closes.
  errorLabel_->hide();
  column->addWidget(errorLabel_);
  column->addStretch();

  QHBoxLayout* buttons = dialogButtonRow();
  QPushButton* cancel = outlinedDialogButton(QStringLiteral("取消"), this);
  confirm_ = primaryDialogButton(QStringLiteral("确定"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &ScheduledTaskEditor::save);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm_);
  frame.column->addLayout(buttons);

  // Both refreshes run last because they need the model button, the chip and timingGrid_ to exist,
  // and the width to be set.
  resize(690, 640);
  refreshComposer();
  rebuildTiming();
}

ScheduledTaskEditor::~ScheduledTaskEditor() = default;

QCoro::Task<std::optional<Json>> ScheduledTaskEditor::open(QWidget* parent, ScheduledTaskEditorRequest request) {
  // Guarded because WA_DeleteOnClose may delete the dialog once it closes; a vanished editor
  // counts as cancelled.
  QPointer<ScheduledTaskEditor> editor = new ScheduledTaskEditor(std::move(request), parent);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->QDialog::open();
  auto closing = firstValue<QDialog, int>(editor.data(), &QDialog::finished);
  const int code = co_await std::move(closing);
  // Only an accepted dialog answers a spec, and save accepts only after finishedSpec returned one.
  if (code != QDialog::Accepted || !editor) co_return std::nullopt;
  co_return editor->finished();
}

void ScheduledTaskEditor::refreshComposer() {
  const LabelTable models = this->models();
  // A model the catalogue no longer has gives way to its first chat model.
  if (!hasKey(models, model_) && !models.empty()) model_ = models.front().first;
  const QString modelLabel = labelOf(models, model_);
  modelButton_->setText(modelLabel.isEmpty() ? QStringLiteral("暂无模型") : modelLabel);
  const LabelTable skills = this->skills();
  skillChip_->setVisible(!skill_.isEmpty());
  // The chip shows whenever skill_ is set. An id missing from the skill labels reads "技能已下架"
  // rather than a name.
  skillChipLabel_->setText(hasKey(skills, skill_) ? labelOf(skills, skill_) : QStringLiteral("技能已下架"));
  prompt_->setPlaceholderText(skill_.isEmpty() ? QStringLiteral("输入任务内容，输入 / 引用技能")
                                               : QStringLiteral("输入技能所需的内容"));
  refreshSuggestions();
}

void ScheduledTaskEditor::refreshSuggestions() {
  const QTextCursor cursor = prompt_->textCursor();
  // No query hides the list and leaves it empty; a query lists the candidates matching its text.
  const auto query = skillQuery(prompt_->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
  suggestions_->clear();
  suggestions_->setVisible(query.has_value());
  if (!query) return;
  const LabelTable labels = skills();
  const std::vector<Json> candidates = skillCandidates(request_.skills, labels, query->query);
  const QIcon puzzle = tintedIcon(QStringLiteral("puzzle"), AppTheme::of(this).colorScheme.primary());
  for (const Json& row : candidates) {
    auto* item = new QListWidgetItem(puzzle, labelOf(labels, jsonTextOrEmpty(row, "id")), suggestions_);
    item->setData(Qt::UserRole, jsonTextOrEmpty(row, "id"));
  }
  // With a query but no candidates, one disabled row says so; chooseSuggestion skips it by its
  // flags.
  if (candidates.empty()) {
    auto* item = new QListWidgetItem(QStringLiteral("没有匹配的技能"), suggestions_);
    item->setFlags(Qt::NoItemFlags);
  }
  // Rows count 30 pixels each plus 4, capped at 150: two rows give 64, and five or more give 150.
  suggestions_->setFixedHeight(std::min(150, suggestions_->count() * 30 + 4));
}

void ScheduledTaskEditor::referenceSkill() {
  QTextCursor cursor = prompt_->textCursor();
  // The whole text is replaced by the rule's result and the caret moved to its position; focus
  // returns so typing continues there.
  const PromptEdit edit = scheduled_tasks::referenceSkill(prompt_->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
  prompt_->setPlainText(edit.text);
  cursor = prompt_->textCursor();
  cursor.setPosition(edit.caret);
  prompt_->setTextCursor(cursor);
  prompt_->setFocus();
}

void ScheduledTaskEditor::chooseSuggestion(int row) {
  QListWidgetItem* item = suggestions_->item(row);
  if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
  const QString id = item->data(Qt::UserRole).toString();
  QTextCursor cursor = prompt_->textCursor();
  // The query is read again from the current text; if the caret has left it, the click does
  // nothing.
  const auto query = skillQuery(prompt_->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
  if (!query) return;
  // The typed query is cut out through removeSkillQuery and the choice kept in skill_, which
  // refreshComposer then shows as the chip.
  const PromptEdit edit = removeSkillQuery(prompt_->toPlainText(), *query, cursor.position());
  skill_ = id;
  prompt_->setPlainText(edit.text);
  cursor = prompt_->textCursor();
  cursor.setPosition(edit.caret);
  prompt_->setTextCursor(cursor);
  prompt_->setFocus();
  refreshComposer();
}

void ScheduledTaskEditor::openModelMenu() {
  QWidget* host = window();
  // The menu lives on the window and may outlive the dialog, so the anchor callback and onClosed
  // both check the guarded pointer.
  QPointer<ScheduledTaskEditor> self(this);
  ModelMenuInputs inputs;
  inputs.anchor = [self, host]() -> QRectF {
    if (!self) return {};
    // Maps the model button's rectangle into the window's coordinates each time it is asked; a
    // deleted dialog gives an empty rectangle.
    return QRectF(QRectF(self->modelButton_->mapTo(host, QPoint(0, 0)), QSizeF(self->modelButton_->size())));
  };
  inputs.baseUrl = request_.baseUrl;
  auto* menu = new ModelMenu(host, std::move(inputs));
  menu->onClosed = [self](std::optional<QString> id) {
    // A close without a choice leaves the model as it was.
    if (!self || !id) return;
    self->model_ = *id;
    self->refreshComposer();
  };
  std::vector<Json> entries;
  const LabelTable models = this->models();
  // Only request entries whose id is also in the chat-model labels are offered, in the request's
  // order.
  for (const Json& entry : request_.models) {
    if (hasKey(models, jsonTextOrEmpty(entry, "id"))) entries.push_back(entry);
  }
  menu->showCatalog(ModelCatalogChoice{std::move(entries), model_});
}

QPushButton* ScheduledTaskEditor::fieldButton(const QString& label, const QString& value) {
  auto* button = new QPushButton(timing_);
  button->setMinimumHeight(40);
  // The label is kept as a property so field() finds the button by it rather than by its changing
  // text.
  button->setProperty("fieldLabel", label);
  const QString text = label + QStringLiteral("： ") + value;
  button->setText(text);
  button->setToolTip(text);
  button->setIcon(tintedIcon(QStringLiteral("chevron-down"), AppTheme::of(this).colorScheme.onSurfaceVariant()));
  button->setLayoutDirection(Qt::RightToLeft);  // the expand icon after the text
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  button->setStyleSheet(QStringLiteral("QPushButton { text-align: right; padding: 0 10px; border: 1px solid %1;"
                                       " border-radius: 8px; background: transparent; color: %2; }"
                                       "QPushButton:hover { background: %3; }")
                            .arg(scheme.outlineVariant().name(), scheme.onSurface().name(),
                                 scheme.surfaceContainerHighest().name()));
  // rebuildTiming may delete the button while its popup is open; the guarded pointer lets the
  // coroutine see that.
  QPointer<QPushButton> guarded(button);
  connect(button, &QPushButton::clicked, this, [this, guarded, label] {
    // The click returns at once; pressField continues as a detached task until its popup closes.
    startDetached(pressField(guarded, label), QStringLiteral("a scheduled-task field"));
  });
  return button;
}

void ScheduledTaskEditor::rebuildTiming() {
  // Empties the grid, deleting each widget later, and clears interval_ so fieldTexts never
  // compares against the removed interval box.
  while (QLayoutItem* item = timingGrid_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  interval_ = nullptr;
  const QString repeat = specText(spec_, "repeat");
  std::vector<QWidget*> fields;
  // Fixed order: repeat, time and validity, then the weekday for weekly, a date for the counted or
  // once rules, and the interval box last.
  fields.push_back(fieldButton(QStringLiteral("重复"), repeatLabel(repeat)));
  fields.push_back(fieldButton(QStringLiteral("时间"), specText(spec_, "time").left(5)));
  const QString until = specText(spec_, "until");
  fields.push_back(fieldButton(QStringLiteral("有效期"), until.isEmpty() ? QStringLiteral("长期有效") : until));
  if (repeat == QLatin1String("weekly")) {
    fields.push_back(fieldButton(QStringLiteral("执行日"), weekdayLabel(jsonInteger(spec_, "weekday").value_or(0))));
  }
  // These rules count from a start date, labelled 起算日期; "once" runs on a single date, labelled
  // 执行日期; an unset date reads "请选择".
  const bool counts = repeat == QLatin1String("interval") || repeat == QLatin1String("biweekly") ||
                      repeat == QLatin1String("monthly") || repeat == QLatin1String("yearly");
  if (counts || repeat == QLatin1String("once")) {
    const QString day = specText(spec_, "date");
    fields.push_back(fieldButton(counts ? QStringLiteral("起算日期") : QStringLiteral("执行日期"),
                                 day.isEmpty() ? QStringLiteral("请选择") : day));
  }
  if (repeat == QLatin1String("interval")) {
    auto* box = new QWidget(timing_);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("间隔分钟"), box));
    interval_ = new QLineEdit(box);
    interval_->setMinimumHeight(40);
    interval_->setInputMethodHints(Qt::ImhDigitsOnly);
    const auto minutes = jsonInteger(spec_, "intervalMinutes");
    // A missing interval shows 60. The box writes intervalMinutes only when edited, and text that
    // wholeNumber rejects is stored as null.
    interval_->setText(QString::number(minutes.value_or(60)));
    connect(interval_, &QLineEdit::textEdited, this, [this](const QString& text) {
      const auto value = wholeNumber(text);
      spec_["intervalMinutes"] = value ? Json(*value) : Json(nullptr);
    });
    row->addWidget(interval_, 1);
    fields.push_back(box);
  }
  // Fields fill rows left to right: with two columns, the interval rule's five fields sit at
  // (0,0), (0,1), (1,0), (1,1) and (2,0).
  timingColumns_ = timingColumnsFor(timingWidth());
  for (int index = 0; index < int(fields.size()); ++index) {
    timingGrid_->addWidget(fields[index], index / timingColumns_, index % timingColumns_);
  }
  // Stretch is set on all three possible columns, so a narrower rebuild removes the stretch from
  // columns it no longer uses.
  for (int c = 0; c < 3; ++c) timingGrid_->setColumnStretch(c, c < timingColumns_ ? 1 : 0);
}

// Three columns from 460 pixels, two from 290, else one; 690 less two 20-pixel margins leaves 650,
// which gives three.
int ScheduledTaskEditor::timingColumnsFor(int width) { return width >= 460 ? 3 : width >= 290 ? 2 : 1; }

int ScheduledTaskEditor::timingWidth() const {
  // The fields span the dialog less its margins; the grid's own width is not known before the
  // first layout, and a field chosen later must not fall back to one column.
  const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
  return width() - margins.left() - margins.right();
}

void ScheduledTaskEditor::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Rebuilds only when the column count changes, so ordinary resizes keep the fields and the
  // anchor of any open popup.
  if (timingColumnsFor(timingWidth()) != timingColumns_) rebuildTiming();
}

QPushButton* ScheduledTaskEditor::field(const QString& label) const {
  for (QPushButton* button : timing_->findChildren<QPushButton*>()) {
    // Matches the fieldLabel property, so "时间" finds the time field whatever time it currently
    // shows.
    if (button->property("fieldLabel").toString() == label && !button->isHidden()) return button;
  }
  return nullptr;
}

QStringList ScheduledTaskEditor::fieldTexts() const {
  QStringList texts;
  // Reads in layout order; the interval box is recognised as interval_'s parent and reported with
  // its label and current text.
  for (int index = 0; index < timingGrid_->count(); ++index) {
    QWidget* widget = timingGrid_->itemAt(index)->widget();
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      texts.append(button->text());
    } else if (interval_ && widget == interval_->parentWidget()) {
      texts.append(QStringLiteral("间隔分钟： ") + interval_->text());
    }
  }
  return texts;
}

QCoro::Task<> ScheduledTaskEditor::pressField(QPointer<QPushButton> button, QString label) {
  if (label == QStringLiteral("时间")) {
    const QString shown = specText(spec_, "time").left(5);
    // Hour and minute come from "HH:MM": "07:30:00" gives 7 and 30, and an unparsable part gives
    // 0.
    auto* panel = new ScheduleTimePanel(shown.left(2).toInt(), shown.mid(3).toInt());
    QPointer<ScheduledTaskEditor> self(this);
    auto picking = schedulePopup(button, 232, 264, panel);
    const QVariant value = co_await std::move(picking);
    // self is checked after the await because the dialog may have closed while the popup was open;
    // an invalid value means nothing was chosen.
    if (!self || !value.isValid()) co_return;
    const QTime time = value.toTime();
    setTime(time.hour(), time.minute());
  } else if (label == QStringLiteral("有效期")) {
    auto picking = pickDate(button, QStringLiteral("until"));
    co_await std::move(picking);
  } else if (label == QStringLiteral("起算日期") || label == QStringLiteral("执行日期")) {
    auto picking = pickDate(button, QStringLiteral("date"));
    co_await std::move(picking);
  } else {
    auto picking = pickChoice(button, label);
    co_await std::move(picking);
  }
}

QCoro::Task<> ScheduledTaskEditor::pickChoice(QPointer<QPushButton> button, QString label) {
  const bool repeat = label == QStringLiteral("重复");
  std::vector<std::pair<QVariant, QString>> entries;
  QVariant current;
  if (repeat) {
    for (const RepeatChoice& choice : repeatChoices()) entries.emplace_back(QString::fromLatin1(choice.value), choice.label);
    current = specText(spec_, "repeat");
  } else {
    // Weekdays are 1 to 7 as ints; an unset weekday reads 0 and so marks no entry.
    for (int day = 1; day <= 7; ++day) entries.emplace_back(day, weekdayLabel(day));
    current = int(jsonInteger(spec_, "weekday").value_or(0));
  }
  auto* list = new QListWidget;
  list->setFrameShape(QFrame::NoFrame);
  const QIcon check = tintedIcon(QStringLiteral("check"), AppTheme::of(this).colorScheme.primary());
  for (const auto& [value, text] : entries) {
    // The current value gets a check icon; repeat values are QString on both sides, so the
    // QVariant comparison can match.
    auto* item = new QListWidgetItem(value == current ? check : QIcon(), text, list);
    item->setSizeHint(QSize(0, 36));
    item->setData(Qt::UserRole, value);
  }
  // A click finishes the popup holding the list with the item's stored value; the connection is
  // owned by list and ends with it.
  QObject::connect(list, &QListWidget::itemClicked, list, [list](QListWidgetItem* item) {
    if (SchedulePopup* popup = SchedulePopup::of(list)) popup->finish(item->data(Qt::UserRole));
  });
  QPointer<ScheduledTaskEditor> self(this);
  // The height fits every entry at 36 plus 8, so seven weekdays ask for 260.
  auto picking = schedulePopup(button, 175, double(entries.size()) * 36 + 8, list);
  const QVariant value = co_await std::move(picking);
  if (!self || !value.isValid()) co_return;
  if (repeat) {
    chooseRepeat(value.toString());
  } else {
    chooseWeekday(value.toInt());
  }
}

QCoro::Task<> ScheduledTaskEditor::pickDate(QPointer<QPushButton> button, QString key) {
  const QDate now = todayNow();
  // The stored day opens the page; a missing, malformed or past day opens on today instead.
  QDate start = QDate::fromString(specText(spec_, key.toUtf8().constData()), QStringLiteral("yyyy-MM-dd"));
  if (!start.isValid() || start < now) start = now;
  // The application's window decides, not the dialog's own.
  const QWidget* host = parentWidget() ? parentWidget()->window() : window();
  // From 580 pixels the panel shows two months in a 560-wide popup, otherwise one month at 292.
  const bool wide = host->width() >= 580;
  // The validity picker also offers "长期有效", which answers an empty text, and gets the taller 290
  // popup.
  const bool until = key == QLatin1String("until");
  auto* panel = new ScheduleDatePanel(start, now, wide, until);
  QPointer<ScheduledTaskEditor> self(this);
  auto picking = schedulePopup(button, wide ? 560 : 292, until ? 290 : 250, panel);
  const QVariant value = co_await std::move(picking);
  if (!self || !value.isValid()) co_return;
  setDate(until ? "until" : "date", value.toString());
}

void ScheduledTaskEditor::chooseRepeat(const QString& value) {
  // applyRepeat rewrites spec_ for the new rule with today as reference; the grid is rebuilt
  // because the rule decides which fields exist.
  applyRepeat(spec_, value, todayNow());
  rebuildTiming();
}

void ScheduledTaskEditor::chooseWeekday(int weekday) {
  spec_["weekday"] = weekday;
  rebuildTiming();
}

void ScheduledTaskEditor::setTime(int hour, int minute) {
  // Stored zero-padded, so 9 and 5 become "09:05".
  spec_["time"] = QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).toStdString();
  rebuildTiming();
}

void ScheduledTaskEditor::setDate(const char* key, const QString& text) {
  // Empty text clears the key with null, as "长期有效" does for until.
  spec_[key] = text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
  rebuildTiming();
}

void ScheduledTaskEditor::save() {
  // Refreshing first swaps out a model gone from the catalogue before the spec is finished.
  refreshComposer();
  // finishedSpec merges the fields with spec_; no result leaves the dialog open with the
  // incomplete-task message.
  finished_ = finishedSpec(spec_, title_->text(), prompt_->toPlainText(), model_, skill_, models(), skills());
  if (!finished_) {
    error_ = QString::fromUtf8(kIncompleteTask);
    errorLabel_->setText(error_);
    errorLabel_->show();
    return;
  }
  accept();
}

}  // namespace halvex
