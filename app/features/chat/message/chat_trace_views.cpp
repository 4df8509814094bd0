/*
 * Draws the live and stored working trace of a reply: looping indicators (a turning hourglass,
 * pulsing dots, a sweep that shades a widget's pixels), a status line that picks its icon from the
 * status text, and three foldable sections: a group of completed tool rows, a shell command
 * transcript and a web search with its source chips. Each section uses an ActivityToggle header; a
 * click first emits detailToggled on the enclosing ChatMessage, then calls the section's toggle,
 * which reports the new state through SectionState::onExpanded. Each animation loops only while
 * its widget is shown and stops on hide. The transcript reads its stored log in a coroutine the
 * first time it is opened and merges the result into the displayed text.
 */
#include "app/features/chat/message/chat_trace_views.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/platform/desktop_motion.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/message/chat_message_model.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_trace.h"

namespace halvex {

using message_parts::ElidedLabel;
using message_parts::plainLabel;

namespace {

// Cycle lengths in milliseconds; each animation runs its value from 0 to 1 over one cycle and
// loops until stopped.
constexpr int kHourglassCycleMs = 1500;
constexpr int kSweepCycleMs = 1800;
constexpr int kDotsCycleMs = 1150;

// The activity style's own colour when it sets one, otherwise the theme's onSurfaceVariant.
QColor activityColor(const QWidget* context) {
  return HalvexStyle::chatActivityStyle(context).color.value_or(AppTheme::of(context).colorScheme.onSurfaceVariant());
}

QFont activityFont(const QWidget* context) {
  return AppTheme::of(context).font(HalvexStyle::chatActivityStyle(context));
}

// Tells the message around WIDGET that one of its details opened or closed.
void notifyDetailToggled(QWidget* widget) {
  // Walks up from the parent, not the widget itself, and signals only the nearest ChatMessage
  // ancestor; with no such ancestor nothing is emitted.
  for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
    if (auto* message = qobject_cast<ChatMessage*>(up)) {
      emit message->detailToggled();
      return;
    }
  }
}

// Shared by every show handler and by ActivitySweep::follow, so calling it on an animation that is
// already looping leaves that loop alone.
void startLooping(QVariantAnimation& animation) {
  if (animation.state() != QAbstractAnimation::Running) animation.start();
}

}  // namespace

// --- The turning hourglass -------------------------------------------------------------------

TurningHourglass::TurningHourglass(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
  // Matches the 14-pixel size passed to AppIcon::paint, so the rotation pivots on the icon's
  // centre.
  setFixedSize(14, 14);
  setObjectName(QStringLiteral("turningHourglass"));
  cycle_.setStartValue(0.0);
  cycle_.setEndValue(1.0);
  cycle_.setDuration(kHourglassCycleMs);
  // A loop count of -1 repeats without end; hideEvent is what stops it.
  cycle_.setLoopCount(-1);
  connect(&cycle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Holds still for the first and last fifth of the cycle and eases between them. For phase 0.5:
// (0.5 − 0.2) / 0.6 = 0.5, InOutCubic gives 0.5, so 0.25 turns, which is 90°. The next cycle
// starts again from 0 turns.
double TurningHourglass::turnsAt(double phase) {
  if (phase <= 0.2) return 0.0;
  if (phase >= 0.8) return 0.5;
  return 0.5 * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress((phase - 0.2) / 0.6);
}

void TurningHourglass::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startLooping(cycle_);
}

void TurningHourglass::hideEvent(QHideEvent* event) {
  // Stopping on hide means a hidden hourglass schedules no repaints.
  cycle_.stop();
  QWidget::hideEvent(event);
}

void TurningHourglass::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double turns = turnsAt(cycle_.currentValue().toDouble());
  // Moves the origin to the centre, rotates, then moves it back, so the icon turns in place
  // instead of around the top-left corner.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(turns * 360.0);
  painter.translate(-width() / 2.0, -height() / 2.0);
  AppIcon::paint(painter, QRectF(rect()), QStringLiteral("hourglass"), color_, 14);
}

// --- The dots --------------------------------------------------------------------------------

ActivityDots::ActivityDots(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("activity-dots"));
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Each dot lags the one before it by a third of a cycle. The negative half of the sine is clamped,
// so the opacity stays between 0.25 and 1. At phase 0.25, dot 0 gets sin(π/2) = 1 → 1.0, while
// dots 1 and 2 get −0.5 → 0.25.
double ActivityDots::dotOpacity(double phase, int index) {
  return 0.25 + 0.75 * std::max(0.0, std::sin(2 * M_PI * phase - index * 2 * M_PI / 3));
}

void ActivityDots::setPhase(double phase) {
  // An unchanged phase schedules no repaint.
  if (phase == phase_) return;
  phase_ = phase;
  update();
}

void ActivityDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor base = AppTheme::of(this).colorScheme.onSurfaceVariant();
  // Three 3-pixel dots, centred vertically, whose left edges sit at x = 1.5, 7.5 and 13.5.
  const double top = (height() - 3) / 2.0;
  for (int index = 0; index < 3; ++index) {
    QColor color = base;
    // Scales the theme colour's own alpha instead of replacing it, so a translucent theme colour
    // stays translucent.
    color.setAlphaF(static_cast<float>(base.alphaF() * dotOpacity(phase_, index)));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1.5 + index * 6.0, top, 3, 3));
  }
}

// Supplies the phase that ActivityDots only stores, from a looping 0→1 animation of kDotsCycleMs.
ReplyActivityDots::ReplyActivityDots(QWidget* parent) : ActivityDots(parent) {
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(kDotsCycleMs);
  pulse_.setLoopCount(-1);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setPhase(value.toDouble()); });
}

void ReplyActivityDots::showEvent(QShowEvent* event) {
  ActivityDots::showEvent(event);
  startLooping(pulse_);
}

void ReplyActivityDots::hideEvent(QHideEvent* event) {
  pulse_.stop();
  ActivityDots::hideEvent(event);
}

// --- The sweep -------------------------------------------------------------------------------

ActivitySweep::ActivitySweep(QWidget* target) : QGraphicsEffect(target), target_(target) {
  cycle_.setStartValue(0.0);
  cycle_.setEndValue(1.0);
  cycle_.setDuration(kSweepCycleMs);
  cycle_.setLoopCount(-1);
  connect(&cycle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(&DesktopMotion::instance(), &DesktopMotion::changed, this, [this] { follow(); });
  target->installEventFilter(this);
  // Installs the sweep through Qt's graphics-effect slot; a later setGraphicsEffect on the target,
  // such as the nullptr in ShellTranscriptView::buildHeader, deletes this effect.
  target->setGraphicsEffect(this);
  // Checked once at construction, so a target that is already visible starts sweeping immediately.
  follow();
}

bool ActivitySweep::eventFilter(QObject* watched, QEvent* event) {
  // Reacts only to the target's own Show and Hide and then defers to the base filter, so no event
  // is swallowed.
  if (watched == target_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) follow();
  return QGraphicsEffect::eventFilter(watched, event);
}

void ActivitySweep::follow() {
  // Stopping also calls update(), so the widget is repainted without the band once the sweep
  // halts.
  if (target_->isVisible() && DesktopMotion::instance().animationsEnabled()) {
    startLooping(cycle_);
  } else {
    cycle_.stop();
    update();
  }
}

// Recolours the target's rendered pixels with a moving gradient band. When the sweep is not
// running, the target is drawn unchanged.
void ActivitySweep::draw(QPainter* painter) {
  if (!isRunning()) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
  // If no source pixmap is available, nothing is painted for this frame.
  if (pixmap.isNull()) return;
  const double ratio = pixmap.devicePixelRatio();
  // Pixmap sizes are in device pixels; dividing by the ratio gives the logical width in which the
  // mask painter works.
  const double width = pixmap.width() / ratio;
  // In alignment units -1 is the left edge and 1 the right: the band runs from v·6−3 to v·6−1.
  const double v = cycle_.currentValue().toDouble();
  // Alignment −1 maps to x = 0 and 1 to x = width. At v = 0 the band spans −width to 0, left of
  // the widget; at v = 1/3 its bright centre (alignment v·6 − 2 = 0) sits mid-widget; at v = 1 it
  // lies beyond the right edge.
  const auto x = [width](double alignment) { return (alignment + 1.0) / 2.0 * width; };
  QLinearGradient band(x(v * 6 - 3), 0, x(v * 6 - 1), 0);
  const ColorScheme& scheme = AppTheme::of(target_).colorScheme;
  // Falls back to onSurface when the scheme defines no onSurfaceVariant.
  const QColor dim = scheme.has(SchemeRole::OnSurfaceVariant) ? scheme.onSurfaceVariant() : scheme.onSurface();
  band.setColorAt(0.35, dim);
  band.setColorAt(0.5, scheme.onSurface());
  band.setColorAt(0.65, dim);
  // With pad spread, everything outside the band takes the dim end colour, so only the moving
  // centre is bright.
  band.setSpread(QGradient::PadSpread);
  {
    QPainter mask(&pixmap);
    // SourceIn keeps each pixel's alpha and takes its colour from the band, so only the glyphs'
    // own pixels are tinted.
    mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
    mask.fillRect(QRectF(0, 0, width, pixmap.height() / ratio), band);
  }
  painter->drawPixmap(offset, pixmap);
}

// --- The status line -------------------------------------------------------------------------

ActivityStatusLine::ActivityStatusLine(TextStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The style's colour wins; otherwise the theme's onSurfaceVariant, the same rule setStatus
  // applies to the icon.
  const QColor color = style_.color.value_or(AppTheme::of(this).colorScheme.onSurfaceVariant());
  text_ = new ElidedLabel(QString(), AppTheme::of(this).font(style_), color, this);
  text_->setObjectName(QStringLiteral("chatActivityStatus"));
  row->addWidget(text_, 1, Qt::AlignVCenter);
  connect(&DesktopMotion::instance(), &DesktopMotion::changed, this, [this] {
    const QString status = status_;
    // No real status is a bare line break, so setStatus cannot return early on an equal status and
    // picks again between the turning and the still hourglass under the new motion setting.
    status_ = QStringLiteral("\n");  // forces the icon to be chosen again
    setStatus(status);
  });
}

void ActivityStatusLine::setStatus(const QString& status) {
  // The first call always passes, because no icon exists yet; after that, a repeated status is
  // ignored.
  if (status == status_ && icon_) return;
  status_ = status;
  const QString shown = currentActivityTitle(status);
  text_->setText(shown);
  const QColor color = style_.color.value_or(AppTheme::of(this).colorScheme.onSurfaceVariant());
  // A status with an icon name of its own gets that icon. Otherwise it gets the hourglass, which
  // turns only when desktop animations are enabled.
  const std::optional<QString> name = statusIconName(shown);
  const bool turning = !name && DesktopMotion::instance().animationsEnabled();
  const QString wanted = turning ? QStringLiteral("hourglass-turning") : name.value_or(QStringLiteral("hourglass"));
  // Keeping an icon of the same kind avoids rebuilding it and restarting a turning hourglass's
  // cycle.
  if (icon_ && iconName() == wanted) return;
  if (icon_) {
    layout()->removeWidget(icon_);
    icon_->deleteLater();
  }
  if (turning) {
    icon_ = new TurningHourglass(color, this);
  } else {
    // Named icons are drawn at 16 pixels and the still hourglass at 14.
    icon_ = new AppIcon(wanted, color, std::nullopt, name ? 16 : 14, this);
  }
  // Index 0 places the icon before the label, which the constructor added first.
  static_cast<QHBoxLayout*>(layout())->insertWidget(0, icon_, 0, Qt::AlignVCenter);
}

QString ActivityStatusLine::shownText() const { return text_->text(); }

QString ActivityStatusLine::iconName() const {
  // Any icon that is not an AppIcon is the TurningHourglass, so it reports the same name setStatus
  // asks for; with no icon the name is empty.
  if (auto* icon = qobject_cast<AppIcon*>(icon_)) return icon->name();
  return icon_ ? QStringLiteral("hourglass-turning") : QString();
}

// --- The section header ----------------------------------------------------------------------

ActivityToggle::ActivityToggle(std::function<void()> onTap, std::function<void(bool)> onHover, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), onHover_(std::move(onHover)) {
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover);
}

void ActivityToggle::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the header counts, so a press that drags out before release
  // does nothing.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The enclosing message is notified before the tap callback runs.
  notifyDetailToggled(this);
  if (onTap_) onTap_();
}

void ActivityToggle::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Hover is reported only when a hover callback was given; the section views in this file pass
  // none.
  if (onHover_) onHover_(true);
}

void ActivityToggle::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onHover_) onHover_(false);
}

// --- The folded group ------------------------------------------------------------------------

CompletedToolGroupView::CompletedToolGroupView(int count, std::function<std::vector<QWidget*>()> buildRows,
                                               SectionState state, QWidget* parent)
    : QWidget(parent), count_(count), buildRows_(std::move(buildRows)), state_(std::move(state)) {
  setObjectName(QStringLiteral("chatCompletedGroup"));
  const QColor color = activityColor(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The header's callback goes through a QPointer and does nothing once the view is gone.
  QPointer<CompletedToolGroupView> self(this);
  auto* header = new ActivityToggle([self] {
    if (self) self->toggle();
  }, nullptr, this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(0);
  row->addWidget(new AppIcon(QStringLiteral("check"), color, std::nullopt, 14, header));
  row->addSpacing(7);
  auto* text = plainLabel(headerText(), activityFont(this), color, false, header);
  text->setObjectName(QStringLiteral("chatCompletedGroupHeader"));
  row->addWidget(text);
  chevron_ = new AppIcon(QStringLiteral("chevron-down"), color, std::nullopt, 16, header);
  row->addWidget(chevron_);
  row->addStretch(1);
  column->addWidget(header);
  // Applies the stored expansion; a group that starts open builds its rows at once.
  showExpanded(state_.expanded);
}

QString CompletedToolGroupView::headerText() const {
  // For a count of 3 this gives "已完成 3 项操作".
  return QStringLiteral("已完成 ") + QString::number(count_) + QStringLiteral(" 项操作");
}

void CompletedToolGroupView::toggle() {
  showExpanded(!expanded_);
  // The new state is reported through onExpanded only after the view has changed.
  if (state_.onExpanded) state_.onExpanded(expanded_);
}

void CompletedToolGroupView::buildList() {
  // A long trace is mostly folded groups: their rows cost nothing until a group is opened.
  list_ = new QWidget(this);
  list_->setObjectName(QStringLiteral("chatCompletedGroupRows"));
  auto* lines = new QVBoxLayout(list_);
  lines->setContentsMargins(16, 4, 0, 0);
  lines->setSpacing(4);
  if (buildRows_) {
    // buildRows_ runs once per view, because list_ is built only once; every returned row is moved
    // into the list.
    for (QWidget* folded : buildRows_()) {
      folded->setParent(list_);
      lines->addWidget(folded);
    }
  }
  static_cast<QVBoxLayout*>(layout())->addWidget(list_);
}

void CompletedToolGroupView::showExpanded(bool expanded) {
  expanded_ = expanded;
  chevron_->setName(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
  // Closing and reopening only hides and shows the list built on the first opening.
  if (expanded && !list_) buildList();
  if (list_) list_->setVisible(expanded);
  updateGeometry();
}

// --- The command transcript ------------------------------------------------------------------

namespace {

QString durationText(qint64 milliseconds) { return stepDurationText(milliseconds); }

// A step counts as failed if it is marked failed or has a non-zero exit code; a missing code
// counts as 0.
bool entryFailed(const ShellEntry& entry) { return entry.failed || entry.exitCode.value_or(0) != 0; }

// A command as the activity text writes it: line breaks as spaces, trimmed.
QString oneLine(const QString& command) {
  // The pattern is compiled once. Each run of CR/LF becomes one space and the ends are trimmed:
  // "ls\r\n  pwd " gives "ls   pwd", keeping the inner spaces.
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
  return QString(command).replace(breaks, QStringLiteral(" ")).trimmed();
}

}  // namespace

// firstIndex is where entries_[0] sits in the stored log. Later members read entries_.back(), so
// entries are expected to be non-empty.
ShellTranscriptView::ShellTranscriptView(std::optional<qint64> durationMs, std::optional<qint64> attempt,
                                         int firstIndex, std::vector<ShellEntry> entries,
                                         std::optional<ShellLog> log, SectionState state, QWidget* parent)
    : QWidget(parent),
      durationMs_(durationMs),
      attempt_(attempt),
      firstIndex_(firstIndex),
      entries_(std::move(entries)),
      log_(std::move(log)),
      state_(std::move(state)) {
  setObjectName(QStringLiteral("chatShellTranscript"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 5);
  column_->setSpacing(0);
  const QColor color = activityColor(this);
  QPointer<ShellTranscriptView> self(this);
  headerRow_ = new ActivityToggle([self] {
    if (self) self->toggle();
  }, nullptr, this);
  headerRow_->setAccessibleName(QStringLiteral("命令"));
  auto* row = new QHBoxLayout(headerRow_);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(0);
  row->addWidget(new AppIcon(QStringLiteral("square-terminal"), color, std::nullopt, 14, headerRow_));
  row->addSpacing(7);
  headerText_ = new ElidedLabel(QString(), activityFont(this), color, headerRow_);
  headerText_->setObjectName(QStringLiteral("chatShellHeader"));
  row->addWidget(headerText_);
  headerTail_ = plainLabel(QString(), activityFont(this), color, false, headerRow_);
  row->addWidget(headerTail_);
  row->addStretch(1);
  column_->addWidget(headerRow_);
  buildHeader();
  // expanded_ starts false, so toggle() opens the view as a click would: it reports through
  // onExpanded, builds the box and starts the log read.
  if (state_.expanded) toggle();
}

// Only the last entry's running state matters. Four finished entries with one failure give "已运行 4
// 条命令 · 1 条失败", and the failure part is dropped when the count is zero.
QString ShellTranscriptView::headerText(const std::vector<ShellEntry>& entries) {
  if (entries.empty()) return QString();
  const ShellEntry& last = entries.back();
  if (last.running) return QStringLiteral("正在运行命令");
  if (entries.size() == 1) return entryFailed(last) ? QStringLiteral("命令执行失败") : QStringLiteral("运行了命令");
  const auto failed = std::count_if(entries.begin(), entries.end(), entryFailed);
  QString text = QStringLiteral("已运行 ") + QString::number(entries.size()) + QStringLiteral(" 条命令");
  if (failed != 0) text += QStringLiteral(" · ") + QString::number(failed) + QStringLiteral(" 条失败");
  return text;
}

// Each live entry at index i is compared with stored entry firstIndex + i. The stored one replaces
// it only when its command, flattened by oneLine, equals the live command trimmed. With firstIndex
// 2, entry 1 is matched against stored[3]. Blocks are separated by a blank line.
QString ShellTranscriptView::transcriptText(const std::vector<ShellEntry>& entries, int firstIndex,
                                            const std::optional<std::vector<ShellEntry>>& stored) {
  QStringList blocks;
  for (size_t index = 0; index < entries.size(); ++index) {
    ShellEntry entry = entries[index];
    const size_t line = static_cast<size_t>(firstIndex) + index;
    if (stored && line < stored->size() && oneLine((*stored)[line].command) == entry.command.trimmed()) {
      entry = (*stored)[line];
    }
    QStringList lines;
    if (!entry.command.isEmpty()) lines << QStringLiteral("$ ") + entry.command;
    if (!entry.result.isEmpty()) lines << entry.result;
    // Every entry but the last carries its exit code inline. The last one's code goes to the
    // exitCode_ label in buildBox, or is appended by copyText.
    if (index + 1 < entries.size() && entry.exitCode) lines << QStringLiteral("退出码 ") + QString::number(*entry.exitCode);
    blocks << lines.join(QLatin1Char('\n'));
  }
  return blocks.join(QStringLiteral("\n\n"));
}

QString ShellTranscriptView::header() const { return headerText_->text() + headerTail_->text(); }
QString ShellTranscriptView::shownText() const { return text_ ? text_->toPlainText() : QString(); }

QString ShellTranscriptView::copyText() const {
  QString text = transcriptText(entries_, firstIndex_, stored_);
  // Adds the last entry's exit code, which transcriptText leaves out, so the clipboard holds what
  // the box shows.
  if (entries_.back().exitCode) text += QStringLiteral("\n退出码 ") + QString::number(*entries_.back().exitCode);
  return text;
}

void ShellTranscriptView::copy() const { QApplication::clipboard()->setText(copyText()); }

bool ShellTranscriptView::isSweeping() const {
  // Checks that the installed effect really is an ActivitySweep before asking whether it runs.
  auto* sweep = dynamic_cast<ActivitySweep*>(headerRow_->graphicsEffect());
  return sweep && sweep->isRunning();
}

void ShellTranscriptView::buildHeader() {
  headerText_->setText(headerText(entries_));
  QString tail;
  // With attempt 2 the tail begins " · 第 2 次尝试"; the duration part follows only when durationMs_
  // is set.
  if (attempt_) tail += QStringLiteral(" · 第 ") + QString::number(*attempt_) + QStringLiteral(" 次尝试");
  if (durationMs_) tail += QStringLiteral(" · ") + durationText(*durationMs_);
  headerTail_->setText(tail);
  headerTail_->setVisible(!tail.isEmpty());
  const bool running = entries_.back().running;
  // Refreshed on every toggle, because toggle flips expanded_ before calling buildHeader.
  headerRow_->setAccessibleDescription(expanded_ ? QStringLiteral("已展开") : QStringLiteral("已收起"));
  // A sweep exists only while the last command runs; clearing the effect afterwards lets Qt delete
  // it.
  if (running && !headerRow_->graphicsEffect()) new ActivitySweep(headerRow_);
  if (!running && headerRow_->graphicsEffect()) headerRow_->setGraphicsEffect(nullptr);
}

void ShellTranscriptView::setEntries(std::vector<ShellEntry> entries) {
  // Empty or unchanged lists are ignored, so entries_ cannot become empty here and an equal update
  // rebuilds nothing.
  if (entries.empty() || entries == entries_) return;
  entries_ = std::move(entries);
  buildHeader();
  if (expanded_) buildBox();
}

void ShellTranscriptView::toggle() {
  expanded_ = !expanded_;
  if (state_.onExpanded) state_.onExpanded(expanded_);
  buildHeader();
  if (expanded_) {
    buildBox();
    // The log is read at most once: only when a log exists, nothing is stored yet and no read has
    // begun. Closing the view only hides the box, so it is kept for reopening.
    if (!stored_ && log_ && !reading_) readLog();
  } else if (box_) {
    box_->hide();
  }
  updateGeometry();
}

void ShellTranscriptView::buildBox() {
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  // The frame, copy button, text box and exit-code label are created on the first call only; later
  // calls just refresh their contents.
  if (!box_) {
    box_ = new QWidget(this);
    box_->setObjectName(QStringLiteral("chatShellBox"));
    box_->setAttribute(Qt::WA_StyledBackground, true);
    box_->setStyleSheet(QStringLiteral("#chatShellBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(scheme.color(SchemeRole::SurfaceContainerLow).name(QColor::HexArgb),
                                 scheme.outlineVariant().name(QColor::HexArgb)));
    auto* inside = new QVBoxLayout(box_);
    inside->setContentsMargins(10, 4, 10, 7);
    inside->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(plainLabel(QStringLiteral("Shell"), activityFont(this), activityColor(this), false, box_), 1);
    QPointer<ShellTranscriptView> self(this);
    auto* copyButton = message_parts::iconButton(QStringLiteral("copy"), 14, QStringLiteral("复制命令和输出"),
                                                 activityColor(this), false, box_);
    copyButton->setObjectName(QStringLiteral("chatShellCopy"));
    copyButton->setFixedSize(24, 24);
    connect(copyButton, &QAbstractButton::clicked, this, [self] {
      if (self) self->copy();
    });
    top->addWidget(copyButton);
    inside->addLayout(top);
    text_ = message_parts::monospaceTextBox(12, box_);
    text_->setObjectName(QStringLiteral("chatShellText"));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, scheme.onSurface());
    text_->setPalette(palette);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    inside->addWidget(text_);
    exitCode_ = plainLabel(QString(), activityFont(this), activityColor(this), false, box_);
    exitCode_->setObjectName(QStringLiteral("chatShellExitCode"));
    inside->addWidget(exitCode_, 0, Qt::AlignRight);
    column_->addWidget(box_);
  }
  const QString text = transcriptText(entries_, firstIndex_, stored_);
  // The text is set only when it differs, so a refresh with the same text keeps the user's scroll
  // position.
  if (text_->toPlainText() != text) {
    text_->setPlainText(text);
    // The running command's newest output stays in view.
    if (entries_.back().running) text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
  }
  const QFontMetrics metrics(text_->font());
  // Line count is newline count plus one. With a 16-pixel line spacing, 10 pixels of margins and a
  // 12-pixel scroll bar, 3 lines give 48 + 10 + 12 + 2 = 72; anything taller stops at 190 and
  // scrolls.
  const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
  // Up to 190 logical pixels: the lines, the document's margins and room for the horizontal bar.
  const int margins = static_cast<int>(2 * text_->document()->documentMargin()) + 2 * text_->frameWidth();
  text_->setFixedHeight(
      std::min(190, lines * metrics.lineSpacing() + margins + text_->horizontalScrollBar()->sizeHint().height() + 2));
  // Shows only the last entry's exit code, and hides the label when it has none.
  const std::optional<qint64> code = entries_.back().exitCode;
  exitCode_->setText(code ? QStringLiteral("退出码 ") + QString::number(*code) : QString());
  exitCode_->setVisible(code.has_value());
  box_->show();
}

void ShellTranscriptView::readLog() {
  // reading_ is never cleared here, so toggle starts at most one read per view.
  reading_ = true;
  // The task takes a QPointer and its own copy of the log, so after resuming it checks whether the
  // view still exists instead of using this.
  auto work = [](QPointer<ShellTranscriptView> self, ShellLog log) -> QCoro::Task<> {
    std::vector<ShellEntry> stored = co_await log.read();
    // Another log, or a closed view, takes nothing from this read.
    if (!self || !self->log_ || self->log_->file() != log.file()) co_return;
    self->stored_ = std::move(stored);
    // A view that is closed when the read finishes keeps the result and uses it the next time the
    // box is built.
    if (self->expanded_) self->buildBox();
  };
  // Starts the task; the empty continuation, with this as its context, only receives its
  // completion.
  QCoro::connect(work(QPointer<ShellTranscriptView>(this), *log_), this, [] {});
}

// --- Web-search sources ----------------------------------------------------------------------

namespace {

// An "@" before the host, even with an empty user name ("https://@host/"), which QUrl does not
// report as user information; an "@" in the path, query or fragment is an ordinary character.
bool authorityHasUserPart(const QString& address) {
  const qsizetype scheme = address.indexOf(QStringLiteral("://"));
  if (scheme < 0) return false;
  const qsizetype start = scheme + 3;
  qsizetype end = start;
  while (end < address.size() && address[end] != QLatin1Char('/') && address[end] != QLatin1Char('?') &&
         address[end] != QLatin1Char('#')) {
    ++end;
  }
  return address.mid(start, end - start).contains(QLatin1Char('@'));
}

}  // namespace

std::vector<WebSource> webSources(const Json& sources) {
  std::vector<WebSource> shown;
  // Anything but an array yields no sources, and non-object items are skipped.
  if (!sources.is_array()) return shown;
  for (const Json& source : sources) {
    if (!source.is_object()) continue;
    QString address;
    if (auto url = source.find("url"); url != source.end() && !url->is_null()) {
      // A non-string url is taken as its JSON text, such as 42 → "42", which the http/https check
      // then rejects; a missing or null url leaves the address empty and is rejected the same way.
      address = url->is_string() ? QString::fromStdString(url->get<std::string>()) : QString::fromStdString(url->dump());
    }
    const QUrl parsed(address, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A source is kept only if it parses strictly, uses http or https, has a host and has no user
    // part, either as QUrl reports it or as authorityHasUserPart finds it.
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        parsed.host().isEmpty() || !parsed.userInfo().isEmpty() || authorityHasUserPart(address)) {
      continue;
    }
    WebSource chip;
    chip.address = parsed.toString();
    auto title = source.find("title");
    chip.shownTitle =
        title != source.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()).trimmed() : QString();
    // An empty title, or one equal to the raw address, is replaced by the host.
    if (chip.shownTitle.isEmpty() || chip.shownTitle == address) chip.shownTitle = parsed.host();
    auto coverage = source.find("coverage");
    // A source counts as summary-only when its coverage is exactly "page_metadata".
    chip.summaryOnly = coverage != source.end() && *coverage == "page_metadata";
    shown.push_back(std::move(chip));
  }
  return shown;
}

QString webSearchHeader(bool readPages, const QString& query, const std::vector<WebSource>& sources) {
  // Without page reading the header names the query. Otherwise it depends on the summary-only
  // count: no sources, all of them, none of them, or some.
  if (!readPages) return QStringLiteral("已搜索网页：") + query;
  if (sources.empty()) return QStringLiteral("未读到网页正文");
  const auto summaries = std::count_if(sources.begin(), sources.end(), [](const WebSource& s) { return s.summaryOnly; });
  if (summaries == static_cast<qsizetype>(sources.size())) return QStringLiteral("仅读到网页摘要");
  if (summaries == 0) return QStringLiteral("已读取网页");
  return QStringLiteral("已读取网页，部分仅有摘要");
}

namespace {

// One source: a pill at most 164 logical pixels wide with a globe and the title cut to fit.
class SourceChip : public QWidget {
 public:
  SourceChip(WebSource source, std::function<void(const QString&)> open, UrlLinkHandler onUrlAction, QWidget* parent)
      : QWidget(parent), source_(std::move(source)), open_(std::move(open)), onUrlAction_(std::move(onUrlAction)) {
    setObjectName(QStringLiteral("chatWebSource"));
    setToolTip(source_.shownTitle);
    setCursor(Qt::ArrowCursor);
    font_ = activityFont(this);
    font_.setPixelSize(12);
    font_.setWeight(QFont::Bold);
    const int text = QFontMetrics(font_).horizontalAdvance(source_.shownTitle);
    // Width = 9 padding + 12 icon + 6 gap + text + 9 padding + 1, capped at 164. A 60-pixel title
    // gives 97; height is the font height, but at least 12, plus 8.
    setFixedSize(std::min(164, 9 + 12 + 6 + text + 9 + 1), std::max(12, QFontMetrics(font_).height()) + 8);
  }
  QString shownText() const {
    // Elides to the same area paintEvent draws in: width − 36, which is 128 pixels in a chip at
    // full width.
    return QFontMetrics(font_).elidedText(source_.shownTitle, Qt::ElideRight, width() - 9 - 12 - 6 - 9);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(pill, AppTheme::of(this).colorScheme.color(SchemeRole::SurfaceContainerHigh));
    const QColor color = activityColor(this);
    AppIcon::paint(painter, QRectF(9, (height() - 12) / 2.0, 12, 12), QStringLiteral("globe"), color, 12);
    painter.setFont(font_);
    painter.setPen(color);
    painter.drawText(QRect(9 + 12 + 6, 0, width() - 9 - 12 - 6 - 9, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     shownText());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A left release inside the chip passes its address to open_, which the view routes through
    // WebSearchActivityView::open.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) {
      open_(source_.address);
    }
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // Without a URL handler the event goes to the default handling; otherwise the link menu opens
    // at the cursor and the event is accepted.
    if (!onUrlAction_) return QWidget::contextMenuEvent(event);
    openUrlLinkMenu(this, event->globalPos(), source_.address, onUrlAction_);
    event->accept();
  }

 private:
  WebSource source_;
  std::function<void(const QString&)> open_;
  UrlLinkHandler onUrlAction_;
  QFont font_;
};

}  // namespace

WebSearchActivityView::WebSearchActivityView(bool readPages, const QString& query, const Json& sources,
                                             std::function<void(const QString&)> onOpen, SectionState state,
                                             QWidget* parent, UrlLinkHandler onUrlAction)
    : QWidget(parent),
      sources_(webSources(sources)),
      onOpen_(std::move(onOpen)),
      onUrlAction_(std::move(onUrlAction)),
      state_(std::move(state)) {
  setObjectName(QStringLiteral("chatWebSearch"));
  // The header text is computed once, from the filtered sources, not from the raw JSON.
  header_ = webSearchHeader(readPages, query, sources_);
  const QColor color = activityColor(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QPointer<WebSearchActivityView> self(this);
  auto* header = new ActivityToggle([self] {
    if (self) self->toggle();
  }, nullptr, this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(0);
  row->addWidget(new AppIcon(QStringLiteral("search"), color, std::nullopt, 14, header), 0, Qt::AlignTop);
  row->addSpacing(7);
  auto* text = plainLabel(header_, activityFont(this), color, true, header);
  text->setObjectName(QStringLiteral("chatWebSearchHeader"));
  // The header wraps but is capped at two lines plus 2 pixels.
  text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 2 + 2);
  row->addWidget(text);
  row->addSpacing(4);
  chevron_ = new AppIcon(QStringLiteral("chevron-down"), color, std::nullopt, 12, header);
  row->addWidget(chevron_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addWidget(header);
  chips_ = new QWidget(this);
  chips_->setObjectName(QStringLiteral("chatWebSources"));
  // With no valid sources the folded part shows a single line saying so instead of chips.
  if (sources_.empty()) {
    auto* none = new QVBoxLayout(chips_);
    none->setContentsMargins(0, 8, 0, 0);
    none->addWidget(plainLabel(QStringLiteral("未找到可核实的来源"), activityFont(this), color, false, chips_));
  } else {
    auto* flow = new message_parts::FlowLayout(7, 10, chips_);
    flow->setContentsMargins(0, 8, 0, 0);
    for (const WebSource& source : sources_) {
      // Every chip opens through open(), guarded by the QPointer, so a click after the view is
      // gone does nothing.
      flow->addWidget(new SourceChip(source, [self](const QString& address) {
        if (self) self->open(address);
      }, onUrlAction_, chips_));
    }
  }
  column->addWidget(chips_);
  showExpanded(state_.expanded);
}

void WebSearchActivityView::toggle() {
  showExpanded(!expanded_);
  if (state_.onExpanded) state_.onExpanded(expanded_);
}

void WebSearchActivityView::showExpanded(bool expanded) {
  expanded_ = expanded;
  // This view points its chevron right when folded and down when open, unlike the up and down pair
  // of the completed group.
  chevron_->setName(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"));
  chips_->setVisible(expanded);
  updateGeometry();
}

void WebSearchActivityView::open(const QString& address) {
  // A supplied onOpen_ takes over entirely; only without it does the desktop open the address,
  // with a notice if that fails.
  if (onOpen_) {
    onOpen_(address);
    return;
  }
  if (!QDesktopServices::openUrl(QUrl(address))) AppNotice::show(this, QStringLiteral("无法打开网页"));
}

}  // namespace halvex
