/*
 * Builds the progress and activity widgets of a reply's working trace, together with its tool-step
 * rows. ReplyProgressView shows a status line with a sweep effect and an elapsed time that ticks
 * once a second while a stopwatch is set. ActivityPanelView shows a header that summarises its
 * steps. On first expansion it builds a list, either of touched paths with counts or of grouped
 * steps, and nests a panel for each group of more than one step, forwarding their toggled signals.
 * traceRow turns one TraceItem into either a compaction note or a wrapping row of icon, title,
 * badges and status read from the step's JSON.
 */
#include "app/features/chat/message/chat_message_trace.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/api/json_members.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_trace_views.h"

namespace halvex {

using message_parts::ElidedLabel;
using message_parts::plainLabel;
using message_parts::TapArea;

namespace {

// A worker may be named by a number or a text; either is shown as written.
std::optional<QString> workerOf(const Json& step) {
  // A non-object step, or a missing or null worker, gives no worker prefix.
  if (!step.is_object()) return std::nullopt;
  auto found = step.find("worker");
  if (found == step.end() || found->is_null()) return std::nullopt;
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  // A string is taken without quotes; any other value is shown as its JSON text, so the number 3
  // shows as 3.
  return QString::fromStdString(found->dump());
}

QColor activityColor(const QWidget* context) {
  // The activity style's colour is used when it has one; otherwise the theme's onSurfaceVariant.
  return HalvexStyle::chatActivityStyle(context).color.value_or(AppTheme::of(context).colorScheme.onSurfaceVariant());
}

}  // namespace

QString stepDurationText(qint64 milliseconds) {
  // From 1000 ms up the duration is shown in seconds with one decimal (1530 gives 1.5s); below
  // that it is shown in milliseconds (999 gives 999ms).
  if (milliseconds >= 1000) return QString::number(milliseconds / 1000.0, 'f', 1) + QStringLiteral("s");
  return QString::number(milliseconds) + QStringLiteral("ms");
}

// Each known state has its own label; any other state, including an empty one, gets the last
// label.
QString stepStateLabel(const QString& state) {
  if (state == QLatin1String("running")) return QStringLiteral("执行中");
  if (state == QLatin1String("done")) return QStringLiteral("已完成");
  if (state == QLatin1String("returned")) return QStringLiteral("已返回结果");
  if (state == QLatin1String("failed")) return QStringLiteral("失败");
  if (state == QLatin1String("cancelled")) return QStringLiteral("已停止");
  return QStringLiteral("结果待核对");
}

ReplyProgressView::ReplyProgressView(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  const AppTheme& theme = AppTheme::of(this);
  const TextStyle style = HalvexStyle::chatActivityStyle(this);
  const QFont font = theme.font(style);
  // The elapsed label starts empty; showElapsed fills it.
  elapsed_ = plainLabel(QString(), font, activityColor(this), false, this);
  elapsed_->setObjectName(QStringLiteral("chatProgressElapsed"));
  column->addWidget(elapsed_);
  gap_ = new QWidget(this);
  // This gap separates the elapsed label from the status line; setProgress hides it in trailing
  // mode.
  gap_->setFixedHeight(14);
  column->addWidget(gap_);
  TextStyle lineStyle = style;
  // The status line always gets a colour, even when the activity style has none.
  if (!lineStyle.color) lineStyle.color = activityColor(this);
  status_ = new ActivityStatusLine(lineStyle, this);
  status_->setObjectName(QStringLiteral("chatProgressStatusLine"));
  column->addWidget(status_, 0, Qt::AlignLeft);
  ticker_.setInterval(1000);
  // The ticker is only connected here; setProgress starts and stops it.
  connect(&ticker_, &QTimer::timeout, this, [this] { showElapsed(); });
}

void ReplyProgressView::setProgress(const QString& status, const std::optional<QElapsedTimer>& stopwatch,
                                    bool trailing) {
  layout()->setContentsMargins(0, trailing ? 6 : 8, 0, trailing ? 6 : 8);
  status_->setStatus(status);
  // The moving band runs over the status while there is one to show.
  const bool sweeping = !status.isEmpty();
  // The graphicsEffect check keeps at most one sweep on the status line. Setting a null effect
  // makes Qt delete the installed one.
  if (sweeping && !status_->graphicsEffect()) new ActivitySweep(status_);
  if (!sweeping && status_->graphicsEffect()) status_->setGraphicsEffect(nullptr);
  gap_->setVisible(!trailing);
  // The ticker starts only when a stopwatch first appears, so repeated calls with one do not
  // restart its one-second phase.
  const bool hadStopwatch = stopwatch_.has_value();
  stopwatch_ = stopwatch;
  elapsed_->setVisible(stopwatch_.has_value());
  if (stopwatch_ && !hadStopwatch) ticker_.start();
  if (!stopwatch_) ticker_.stop();
  // The time is shown at once, without waiting for the first tick.
  showElapsed();
}

void ReplyProgressView::showElapsed() {
  // A missing stopwatch, or one that was never started, shows an empty label.
  if (!stopwatch_ || !stopwatch_->isValid()) {
    elapsed_->clear();
    return;
  }
  // Nanoseconds divided by 1000 give microseconds, which is what elapsedText is passed.
  elapsed_->setText(ChatMessageModel::elapsedText(stopwatch_->nsecsElapsed() / 1000));
}

// isVisibleTo(this) reports the label's own visibility relative to this view, so the check works
// even while the view itself is not shown.
QString ReplyProgressView::elapsedText() const { return elapsed_->isVisibleTo(this) ? elapsed_->text() : QString(); }
QString ReplyProgressView::statusText() const { return status_->shownText(); }
QString ReplyProgressView::statusIcon() const { return status_->iconName(); }
bool ReplyProgressView::isSweeping() const {
  // Any other kind of effect, or none, counts as not sweeping.
  auto* sweep = dynamic_cast<ActivitySweep*>(status_->graphicsEffect());
  return sweep && sweep->isRunning();
}

namespace {

// Only a few fixed titles have their own icon; every other title gets the file icon.
QString recordIconName(const QString& title) {
  if (title == QStringLiteral("编辑文件") || title == QStringLiteral("批量编辑文件")) return QStringLiteral("square-pen");
  if (title == QStringLiteral("启动应用")) return QStringLiteral("app-window");
  if (title == QStringLiteral("查找窗口")) return QStringLiteral("search");
  return QStringLiteral("file");
}

}  // namespace

// For a failed step, the summary is cut before its failure suffix. If what remains is empty or
// begins with the failure word, only the title is shown; otherwise the result is the title, a
// space, and the summary.
QString activityRecordText(const ActivityStep& step) {
  QString result = step.summary;
  if (step.failed) {
    const qsizetype cut = result.indexOf(QStringLiteral(" · 失败"));
    if (cut >= 0) result = result.left(cut);
  }
  if (!result.isEmpty() && !result.startsWith(QStringLiteral("失败"))) return step.title + QLatin1Char(' ') + result;
  return step.title;
}

ActivityRecordView::ActivityRecordView(ActivityStep step, QWidget* parent) : QWidget(parent), step_(std::move(step)) {
  setObjectName(QStringLiteral("chatActivityRecord"));
  const QFont font = AppTheme::of(this).font(HalvexStyle::chatActivityStyle(this));
  const QColor color = activityColor(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The QPointer lets the toggle callback do nothing once this view is gone.
  QPointer<ActivityRecordView> self(this);
  // Only failed records are clickable rows; the others get a plain container.
  QWidget* row = step_.failed ? static_cast<QWidget*>(new ActivityToggle([self] {
    if (self) self->toggle();
  }, nullptr, this))
                              : new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 5, 0, 5);
  line->setSpacing(0);
  line->addWidget(new AppIcon(recordIconName(step_.title), color, std::nullopt, 16, row));
  line->addSpacing(8);
  // Stretch 1 gives the text the row's spare width, and it elides when the row is too narrow for
  // it.
  auto* text = new ElidedLabel(activityRecordText(step_), font, color, row);
  text->setObjectName(QStringLiteral("chatActivityRecordText"));
  line->addWidget(text, 1);
  if (step_.failed) {
    line->addSpacing(5);
    line->addWidget(plainLabel(QStringLiteral("未成功"), font, color, false, row));
    chevron_ = new AppIcon(QStringLiteral("chevron-down"), color, std::nullopt, 14, row);
    line->addWidget(chevron_);
    // The detail falls back to the summary when empty, and starts hidden. Its 24 px left margin
    // matches the 16 px icon plus 8 px spacing, so it lines up under the text.
    detail_ = plainLabel(step_.detail.isEmpty() ? step_.summary : step_.detail, font, color, true, this);
    detail_->setObjectName(QStringLiteral("chatActivityRecordDetail"));
    detail_->setContentsMargins(24, 0, 0, 4);
    detail_->hide();
  }
  column->addWidget(row);
  if (detail_) column->addWidget(detail_);
}

void ActivityRecordView::toggle() {
  // chevron_ and detail_ exist only for failed steps, so any other step returns before touching
  // them.
  if (!step_.failed) return;
  expanded_ = !expanded_;
  chevron_->setName(expanded_ ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
  detail_->setVisible(expanded_);
  updateGeometry();
}

// A step joins the previous group only if both it and that group's first step have a path and
// their titles match; steps without a path always stand alone. Edit a, edit b, launch, edit c give
// [a, b], [launch], [c].
std::vector<std::vector<ActivityStep>> activityGroups(const std::vector<ActivityStep>& steps) {
  std::vector<std::vector<ActivityStep>> groups;
  for (const ActivityStep& step : steps) {
    if (step.path && !groups.empty() && groups.back().front().path && groups.back().front().title == step.title) {
      groups.back().push_back(step);
    } else {
      groups.push_back({step});
    }
  }
  return groups;
}

ActivityPanelView::ActivityPanelView(std::vector<ActivityStep> steps, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)) {
  setObjectName(QStringLiteral("chatActivityPanel"));
  // activityPanelHeader also fills paths_, which decides both the header icon and which kind of
  // list buildList makes.
  header_ = activityPanelHeader(steps_, &paths_);
  const QFont font = AppTheme::of(this).font(HalvexStyle::chatActivityStyle(this));
  const QColor color = activityColor(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QPointer<ActivityPanelView> self(this);
  auto* header = new ActivityToggle([self] {
    if (self) self->toggle();
  }, [self](bool hovered) {
    if (self) self->setHovered(hovered);
  }, this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(0);
  row->addWidget(new AppIcon(paths_.empty() ? QStringLiteral("history") : QStringLiteral("file"), color, std::nullopt, 16));
  row->addSpacing(7);
  headerLabel_ = new ElidedLabel(header_, font, color, header);
  headerLabel_->setObjectName(QStringLiteral("chatActivityHeader"));
  row->addWidget(headerLabel_);
  row->addSpacing(4);
  chevron_ = new AppIcon(QStringLiteral("chevron-right"), color, std::nullopt, 14, header);
  chevron_->setFixedSize(14, 14);
  // The chevron keeps its space while hidden, so showing it on hover does not shift the row; the
  // stretch keeps the row left-aligned.
  message_parts::retainSizeWhenHidden(chevron_);
  row->addWidget(chevron_);
  row->addStretch(1);
  column->addWidget(header);
  // The initial collapsed, unhovered state is applied before the view is shown.
  showState();
}

void ActivityPanelView::setHovered(bool hovered) {
  hovered_ = hovered;
  showState();
}

void ActivityPanelView::showState() {
  const AppTheme& theme = AppTheme::of(this);
  // The header brightens to onSurface only while it is hovered and collapsed.
  headerLabel_->setColor(hovered_ && !expanded_ ? theme.colorScheme.onSurface() : activityColor(this));
  chevron_->setName(expanded_ ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"));
  // The chevron shows while the panel is expanded or hovered.
  chevron_->setVisible(expanded_ || hovered_);
  if (list_) list_->setVisible(expanded_);
  updateGeometry();
}

void ActivityPanelView::toggle() {
  expanded_ = !expanded_;
  // The list is built once, on first expansion, and afterwards only shown or hidden.
  if (expanded_ && !list_) buildList();
  showState();
  // toggled is emitted on every toggle, and nested panels forward theirs, so an outer owner can
  // react to changes at any depth.
  emit toggled();
}

void ActivityPanelView::buildList() {
  const AppTheme& theme = AppTheme::of(this);
  const QFont font = theme.font(HalvexStyle::chatActivityStyle(this));
  const QColor color = activityColor(this);
  list_ = new QWidget(this);
  list_->setObjectName(QStringLiteral("chatActivityList"));
  list_->setAttribute(Qt::WA_StyledBackground, true);
  // A plain QWidget paints a stylesheet border only with WA_StyledBackground set.
  list_->setStyleSheet(QStringLiteral("#chatActivityList { border-left: 1px solid %1; }")
                           .arg(theme.colorScheme.outlineVariant().name(QColor::HexRgb)));
  auto* lines = new QVBoxLayout(list_);
  lines->setContentsMargins(15, 0, 0, 0);
  lines->setSpacing(0);
  if (!paths_.empty()) {
    for (const auto& [path, count] : paths_) {
      // A path touched once is shown alone; otherwise it is followed by its count and a suffix.
      const QString line = count == 1 ? path : path + QStringLiteral(" · ") + QString::number(count) + QStringLiteral(" 次");
      auto* label = new ElidedLabel(line, font, color, list_);
      label->setObjectName(QStringLiteral("chatActivityPath"));
      label->setContentsMargins(0, 4, 0, 4);
      lines->addWidget(label);
    }
  } else {
    // Groups of one become records; larger groups become nested panels built from just that
    // group's steps.
    for (const std::vector<ActivityStep>& group : activityGroups(steps_)) {
      if (group.size() == 1) {
        lines->addWidget(new ActivityRecordView(group.front(), list_));
      } else {
        auto* nested = new ActivityPanelView(group, list_);
        connect(nested, &ActivityPanelView::toggled, this, &ActivityPanelView::toggled);
        lines->addWidget(nested);
      }
    }
  }
  auto* indent = new QWidget(this);
  auto* box = new QHBoxLayout(indent);
  box->setContentsMargins(7, 3, 0, 0);
  box->addWidget(list_);
  // The list is wrapped in a widget with a 7 px left and 3 px top margin. Reassigning list_ to
  // this wrapper makes showState show and hide the whole indented block.
  static_cast<QVBoxLayout*>(layout())->addWidget(indent);
  list_ = indent;
}

QWidget* traceRow(const TraceItem& item, TraceRowActions actions, const QWidget* context,
                  QWidget* parent) {
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  const QColor variant = scheme.onSurfaceVariant();
  const QFont menuFont = theme.font(HalvexStyle::chatMenuText(context));
  TextStyle small = theme.textTheme.bodySmall;
  // Small text falls back to onSurfaceVariant when the theme's bodySmall has no colour.
  if (!small.color) small.color = variant;
  const QFont smallFont = theme.font(small);

  // A compaction item is only a note, with no icon, status or tap.
  if (item.kind == TraceItemKind::ContextCompaction) {
    auto* note = plainLabel(QStringLiteral("上下文已自动压缩"), smallFont, *small.color, false, parent);
    note->setObjectName(QStringLiteral("chatTraceCompaction"));
    return note;
  }

  // A tool step.
  const Json& step = item.step;
  const QString state = jsonText(step, "state").value_or(QString());
  // A missing or unknown state keeps the help icon; done and returned share the check.
  QString iconName = QStringLiteral("circle-help");
  if (state == QLatin1String("running")) iconName = QStringLiteral("hourglass");
  if (state == QLatin1String("done") || state == QLatin1String("returned")) iconName = QStringLiteral("check");
  if (state == QLatin1String("failed")) iconName = QStringLiteral("alert-circle");
  if (state == QLatin1String("cancelled")) iconName = QStringLiteral("stop");
  const std::optional<qint64> added = jsonInteger(step, "added");
  const std::optional<qint64> deleted = jsonInteger(step, "deleted");
  // The change counts are shown, and opening is offered, only when both added and deleted are
  // present.
  const bool hasChanges = added && deleted;

  QStringList titleParts;
  if (const auto worker = workerOf(step)) titleParts << QStringLiteral("子任务 ") + *worker;
  // The label is preferred over the name, and the title is empty if neither exists. A path is
  // appended only when it is non-empty, and the parts are joined with " · ".
  titleParts << jsonText(step, "label").value_or(jsonText(step, "name").value_or(QString()));
  if (const auto path = jsonText(step, "path"); path && !path->isEmpty()) titleParts << *path;

  std::function<void()> tap;
  // A toggle takes priority over opening. Opening needs change counts, and it receives a copy of
  // the step held in the callback; with neither action the row is a plain widget with no hand
  // cursor.
  if (actions.onToggle) {
    tap = actions.onToggle;
  } else if (hasChanges && actions.onOpen) {
    tap = [open = actions.onOpen, step] { open(step); };
  }
  QWidget* row = tap ? static_cast<QWidget*>(new TapArea(tap, parent)) : new QWidget(parent);
  if (tap) row->setCursor(Qt::PointingHandCursor);
  row->setObjectName(QStringLiteral("chatTraceStep"));
  row->setAccessibleName(item.key);
  // Row items are 7 px apart, and wrapped runs 3 px apart, so a narrow row wraps its badges onto
  // further runs.
  auto* flow = new message_parts::FlowLayout(7, 3, row);
  flow->setContentsMargins(2, 3, 2, 3);
  // A failed step's icon uses the error colour.
  flow->addWidget(new AppIcon(iconName, state == QLatin1String("failed") ? scheme.error() : variant, std::nullopt, 14));
  auto* title = new ElidedLabel(titleParts.join(QStringLiteral(" · ")), menuFont, scheme.onSurface());
  title->setObjectName(QStringLiteral("chatTraceStepTitle"));
  flow->addWidget(title);
  if (actions.onToggle) {
    // The chevron reflects the collapsed state, and is present only on toggleable rows.
    flow->addWidget(new AppIcon(item.collapsed ? QStringLiteral("chevron-down") : QStringLiteral("chevron-up"), variant,
                                std::nullopt, 15));
  }
  if (const auto attempt = jsonInteger(step, "attempt")) {
    flow->addWidget(plainLabel(QStringLiteral("第 %1 次尝试").arg(*attempt), smallFont, variant, false));
  }
  if (hasChanges) {
    // Added lines use a fixed colour chosen by whether the theme is dark; deleted lines use the
    // scheme's error colour.
    const QColor green = QColor::fromRgba(theme.isDark() ? 0xFF69F0AE : 0xFF14783B);
    flow->addWidget(plainLabel(QStringLiteral("+%1").arg(*added), smallFont, green, false));
    flow->addWidget(plainLabel(QStringLiteral("−%1").arg(*deleted), smallFont, scheme.error(), false));
  }
  QString status = stepStateLabel(state);
  // A duration is appended to the state label; 2500 ms gives the label followed by " · 2.5s".
  if (const auto duration = jsonInteger(step, "duration_ms")) status += QStringLiteral(" · ") + stepDurationText(*duration);
  auto* statusLabel = plainLabel(status, smallFont, variant, false);
  statusLabel->setObjectName(QStringLiteral("chatTraceStepStatus"));
  flow->addWidget(statusLabel);
  if (const auto detail = jsonText(step, "detail"); detail && !detail->isEmpty()) {
    // A detail is added only when it is present and non-empty, and it is elided to fit.
    flow->addWidget(new ElidedLabel(*detail, smallFont, variant));
  }
  return row;
}

}  // namespace halvex
