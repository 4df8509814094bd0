/*
 * Builds the detail dialog for one skill and runs its install-state changes through a coroutine
 * the caller supplies. The constructor lays out the heading with mark, switch and close button,
 * the install button, the description, figures, a fee box, a scrolling overview and metadata body,
 * and the try button. refresh() then sets what is visible and enabled from installation_ and
 * busy_. change() marks the dialog busy, awaits the change action, and stores the new state only
 * when the action reports success. open() builds the dialog with a change action guarded by a
 * QPointer, shows it modally, and finishes with whether it closed Accepted.
 */
#include "app/features/markets/skill_detail_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/markets/skill_mark.h"

namespace halvex {

namespace {

// Every dialog text goes through here: plain text, wrapped, in a theme font, coloured by a style
// sheet, and selectable by mouse only on request.
QLabel* textLabel(const QString& text, QWidget* parent, TextStyle style, const QColor& color, bool selectable = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // catalogue texts are shown, never interpreted
  label->setWordWrap(true);
  label->setFont(AppTheme::of(parent).font(style));
  // The colour is set through a style sheet on the label alone.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The style sheet targets the object name, so the box's background and border don't cascade onto
// the labels inside it.
QFrame* boxFrame(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("skillDetailBox"));
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  box->setStyleSheet(QStringLiteral("#skillDetailBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                         .arg(scheme.surfaceContainerLow().name(), scheme.outlineVariant().name()));
  return box;
}

// A 16-pixel icon, a bold title and a stretch, used for each section heading of the scrolling
// body.
QHBoxLayout* headingRow(const QString& icon, const QString& text, QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(new AppIcon(icon, scheme.onSurface(), std::nullopt, 16, parent));
  row->addWidget(textLabel(text, parent, TextStyle{.size = 15, .weight = 600}, scheme.onSurface()));
  row->addStretch(1);
  return row;
}

}  // namespace

SkillDetailDialog::SkillDetailDialog(MarketplaceSkill skill, SkillInstallState installation, ChangeAction changeAction,
                                     QWidget* parent)
    : QDialog(parent), skill_(std::move(skill)), installation_(installation), change_(std::move(changeAction)) {
  setObjectName(QStringLiteral("skillDetailDialog"));
  setMaximumSize(690, 780);
  // The dialog fits inside the parent with 16 pixels to spare on each side, capped at 690 × 780.
  // For example, a parent 600 wide gives a width of 568; without a parent the cap is used.
  resize(std::min(690, parent ? parent->width() - 32 : 690), std::min(780, parent ? parent->height() - 32 : 780));
  const AppTheme& theme = AppTheme::of(parent);
  const ColorScheme& scheme = theme.colorScheme;
  auto* mark = new SkillMark(skill_.name, skill_.icon, this);
  const DialogFrame frame = makeDialogFrame(this, skill_.name, 18, mark);
  frame.close->setToolTip(QStringLiteral("关闭"));
  QVBoxLayout* column = frame.column;

  // Under the name while not installed; beside the close button once installed.
  install_ = primaryDialogButton(QStringLiteral("安装技能"), this);
  install_->setObjectName(QStringLiteral("skillInstallButton"));
  // Install always asks for Enabled. change() itself drops the press while another change runs.
  connect(install_, &QPushButton::clicked, this,
          [this] { startDetached(change(SkillInstallState::Enabled), QStringLiteral("skill install")); });
  auto* installRow = new QHBoxLayout;
  installRow->setContentsMargins(54, 0, 0, 0);
  installRow->addWidget(install_);
  installRow->addStretch(1);
  column->addLayout(installRow);
  // The switch maps on to Enabled and off to Disabled. refresh() keeps its value in step with
  // installation_.
  switch_ = new CompactSwitch(false, [this](bool on) {
    startDetached(change(on ? SkillInstallState::Enabled : SkillInstallState::Disabled), QStringLiteral("skill switch"));
  }, this);
  switch_->setObjectName(QStringLiteral("skillDetailSwitch"));
  switch_->setToolTip(QStringLiteral("启用技能"));
  // The switch goes into the heading just before the close button.
  frame.heading->insertWidget(frame.heading->indexOf(frame.close), switch_);

  column->addWidget(textLabel(skill_.description, this, TextStyle{.size = 14}, scheme.onSurfaceVariant()));

  auto* figures = new QHBoxLayout;
  figures->setSpacing(28);
  // Appends one figure as a value stacked over its label, in the figures row.
  const auto figure = [this, &scheme, figures](const QString& value, const QString& label) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(textLabel(value, this, TextStyle{.size = 16, .weight = 600}, scheme.onSurface()));
    stack->addWidget(textLabel(label, this, TextStyle{.size = 12}, scheme.onSurfaceVariant()));
    figures->addLayout(stack);
  };
  figure(QStringLiteral("v") + skill_.version, QStringLiteral("版本"));
  // Usage and download counts are optional and appear only when present. Version and category
  // always appear.
  if (skill_.usageCount) figure(QString::number(*skill_.usageCount), QStringLiteral("使用量"));
  if (skill_.downloadCount) figure(QString::number(*skill_.downloadCount), QStringLiteral("下载量"));
  figure(skill_.category, QStringLiteral("分类"));
  figures->addStretch(1);
  column->addLayout(figures);

  QFrame* fee = boxFrame(this);
  auto* feeRow = new QHBoxLayout(fee);
  feeRow->addWidget(new AppIcon(QStringLiteral("circle-dollar-sign"), scheme.onSurface(), std::nullopt, 16, fee));
  feeRow->addWidget(textLabel(QStringLiteral("调用费用"), fee, TextStyle{.size = 14}, scheme.onSurface()));
  feeRow->addStretch(1);
  feeRow->addWidget(textLabel(skill_.feeLabel(), fee, TextStyle{.size = 14, .weight = 600}, scheme.onSurface()));
  column->addWidget(fee);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant().name()));
  column->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget(scroll);
  body->setAutoFillBackground(false);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(10);
  bodyColumn->addLayout(headingRow(QStringLiteral("file"), QStringLiteral("概述"), body));
  QFrame* overview = boxFrame(body);
  overview->setMinimumHeight(170);
  auto* overviewColumn = new QVBoxLayout(overview);
  // The overview lists the id and version lines, a blank line, the name, and then the
  // instructions, joined by newlines.
  const QString overviewText = QStringList{QStringLiteral("name: ") + skill_.id, QStringLiteral("version: ") + skill_.version,
                                           QString(), skill_.name, skill_.instructions}
                                   .join(QLatin1Char('\n'));
  // Selectable, so the overview text can be copied.
  auto* overviewLabel = textLabel(overviewText, overview, TextStyle{.size = 13}, scheme.onSurface(), true);
  overviewLabel->setObjectName(QStringLiteral("skillOverview"));
  overviewLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  overviewColumn->addWidget(overviewLabel);
  overviewColumn->addStretch(1);
  bodyColumn->addWidget(overview);
  bodyColumn->addLayout(headingRow(QStringLiteral("list-filter"), QStringLiteral("更多"), body));
  QFrame* more = boxFrame(body);
  auto* rows = new QVBoxLayout(more);
  // One metadata line: an 80-pixel label column and a value that takes the rest of the width and
  // can be selected.
  const auto metadataRow = [more, rows, &scheme](const QString& label, const QString& value) {
    auto* row = new QHBoxLayout;
    auto* name = textLabel(label, more, TextStyle{.size = 13}, scheme.onSurfaceVariant());
    name->setFixedWidth(80);
    row->addWidget(name);
    row->addWidget(textLabel(value, more, TextStyle{.size = 13}, scheme.onSurface(), true), 1);
    rows->addLayout(row);
  };
  metadataRow(QStringLiteral("技能 ID"), skill_.id);
  // Platforms are joined with the Chinese enumeration comma.
  metadataRow(QStringLiteral("适用平台"), skill_.platforms.join(QStringLiteral("、")));
  metadataRow(QStringLiteral("发布方"), QStringLiteral("Halvex 官方"));
  metadataRow(QStringLiteral("费用"), skill_.feeLabel());
  bodyColumn->addWidget(more);
  bodyColumn->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  tryButton_ = primaryDialogButton(QStringLiteral("去试试"), this);
  tryButton_->setObjectName(QStringLiteral("skillTryButton"));
  connect(tryButton_, &QPushButton::clicked, this, &SkillDetailDialog::closeToTry);
  column->addWidget(tryButton_);
  // Sets the first visibility and enablement from the state passed in.
  refresh();
}

// A request that arrives while another change runs, or when there is no change action, returns at
// once and changes nothing.
QCoro::Task<> SkillDetailDialog::change(SkillInstallState state) {
  if (busy_ || !change_) co_return;
  // The dialog deletes itself on close, so it may be gone by the time the await ends. self detects
  // that.
  QPointer<SkillDetailDialog> self(this);
  busy_ = true;
  // This refresh shows the busy state ("installing…" text, everything disabled) before the await.
  refresh();
  auto running = change_(state);
  const bool stored = co_await std::move(running);
  if (!self) co_return;
  self->busy_ = false;
  // A failed change leaves installation_ as it was, so the controls fall back to the old state.
  if (stored) self->installation_ = state;
  self->refresh();
}

// Absent shows the install button. Any installed state shows the switch, on only when Enabled. The
// try button appears for an installed executable skill and is enabled only when it is Enabled and
// no change runs.
void SkillDetailDialog::refresh() {
  const bool installed = installation_ != SkillInstallState::Absent;
  const bool enabled = installation_ == SkillInstallState::Enabled;
  install_->setVisible(!installed);
  install_->setText(busy_ ? QStringLiteral("安装中…") : QStringLiteral("安装技能"));
  install_->setEnabled(!busy_);
  switch_->setVisible(installed);
  switch_->setValue(enabled);
  switch_->setEnabled(!busy_);
  tryButton_->setVisible(installed && skill_.executable);
  tryButton_->setEnabled(enabled && !busy_);
}

// The caller's change function needs the dialog itself, so it is wired in after construction.
QCoro::Task<bool> SkillDetailDialog::open(
    MarketplaceSkill skill, SkillInstallState installation,
    std::function<QCoro::Task<bool>(SkillDetailDialog* dialog, SkillInstallState state)> makeChange, QWidget* parent) {
  // Constructed with an empty change action; the one below replaces it before anything can run.
  auto* dialog = new SkillDetailDialog(std::move(skill), installation, {}, parent);
  QPointer<SkillDetailDialog> guard(dialog);
  dialog->change_ = [guard, makeChange](SkillInstallState state) -> QCoro::Task<bool> {
    // When the dialog has already been destroyed, the change reports failure without calling the
    // caller.
    if (!guard) co_return false;
    auto running = makeChange(guard.data(), state);
    const bool stored = co_await std::move(running);
    co_return stored;
  };
  // The dialog deletes itself on close, so holders need guarded pointers rather than raw ones.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->QDialog::open();
  // Waits for finished(). Accepted comes only from closeToTry; any other close answers false.
  const int result = co_await firstValue(static_cast<QDialog*>(dialog), &QDialog::finished);
  co_return result == QDialog::Accepted;
}

}  // namespace halvex
