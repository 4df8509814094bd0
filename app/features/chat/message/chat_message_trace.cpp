#include "app/features/chat/message/chat_message_trace.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/chat/message/chat_message_parts.h"

namespace halvex {

using message_parts::ElidedLabel;
using message_parts::plainLabel;
using message_parts::TapArea;

namespace {

std::optional<QString> textOf(const Json& map, const char* name) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(name);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

std::optional<qint64> integerOf(const Json& map, const char* name) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(name);
  if (found == map.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<qint64>();
}

// A worker may be named by a number or a text; either is shown as written.
std::optional<QString> workerOf(const Json& step) {
  if (!step.is_object()) return std::nullopt;
  auto found = step.find("worker");
  if (found == step.end() || found->is_null()) return std::nullopt;
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  return QString::fromStdString(found->dump());
}

QColor activityColor(const QWidget* context) {
  return HalvexStyle::chatActivityStyle(context).color.value_or(AppTheme::of(context).colorScheme.onSurfaceVariant());
}

// The last lines of a command's output; the full transcript has its own view.
QString tailLines(const QString& text, int count) {
  QStringList lines = text.split(QLatin1Char('\n'));
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
  if (lines.size() > count) lines = lines.mid(lines.size() - count);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString stepDurationText(qint64 milliseconds) {
  if (milliseconds >= 1000) return QString::number(milliseconds / 1000.0, 'f', 1) + QStringLiteral("s");
  return QString::number(milliseconds) + QStringLiteral("ms");
}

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
  elapsed_ = plainLabel(QString(), font, activityColor(this), false, this);
  elapsed_->setObjectName(QStringLiteral("chatProgressElapsed"));
  column->addWidget(elapsed_);
  gap_ = new QWidget(this);
  gap_->setFixedHeight(14);
  column->addWidget(gap_);
  statusRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(statusRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new AppIcon(QStringLiteral("hourglass"), activityColor(this), std::nullopt, 16, statusRow_);
  row->addWidget(icon_);
  status_ = new ElidedLabel(QString(), font, activityColor(this), statusRow_);
  status_->setObjectName(QStringLiteral("chatProgressStatus"));
  row->addWidget(status_, 1);
  column->addWidget(statusRow_);
  ticker_.setInterval(1000);
  connect(&ticker_, &QTimer::timeout, this, [this] { showElapsed(); });
}

void ReplyProgressView::setProgress(const QString& status, const std::optional<QElapsedTimer>& stopwatch,
                                    bool trailing) {
  layout()->setContentsMargins(0, trailing ? 6 : 8, 0, trailing ? 6 : 8);
  const QString shown = currentActivityTitle(status);
  status_->setText(shown);
  const std::optional<QString> iconName = statusIconName(shown);
  // Thinking and waiting show the hourglass (at 14); every other status its tool's icon.
  icon_->setName(iconName.value_or(QStringLiteral("hourglass")));
  icon_->setIconSize(iconName ? 16 : 14);
  gap_->setVisible(!trailing);
  const bool hadStopwatch = stopwatch_.has_value();
  stopwatch_ = stopwatch;
  elapsed_->setVisible(stopwatch_.has_value());
  if (stopwatch_ && !hadStopwatch) ticker_.start();
  if (!stopwatch_) ticker_.stop();
  showElapsed();
}

void ReplyProgressView::showElapsed() {
  if (!stopwatch_ || !stopwatch_->isValid()) {
    elapsed_->clear();
    return;
  }
  elapsed_->setText(ChatMessageModel::elapsedText(stopwatch_->nsecsElapsed() / 1000));
}

QString ReplyProgressView::elapsedText() const { return elapsed_->isVisibleTo(this) ? elapsed_->text() : QString(); }
QString ReplyProgressView::statusText() const { return status_->text(); }

ActivityPanelView::ActivityPanelView(std::vector<ActivityStep> steps, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)) {
  header_ = activityPanelHeader(steps_);
  build();
}

void ActivityPanelView::toggle() {
  expanded_ = !expanded_;
  emit toggled();
  build();
}

void ActivityPanelView::build() {
  if (QLayout* old = layout()) {
    while (QLayoutItem* item = old->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    delete old;
  }
  const AppTheme& theme = AppTheme::of(this);
  const QFont font = theme.font(HalvexStyle::chatActivityStyle(this));
  const QColor color = activityColor(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  std::vector<std::pair<QString, int>> paths;
  activityPanelHeader(steps_, &paths);
  QPointer<ActivityPanelView> self(this);
  auto* header = new TapArea([self] {
    if (self) self->toggle();
  }, this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(0);
  row->addWidget(new AppIcon(paths.empty() ? QStringLiteral("history") : QStringLiteral("file"), color, std::nullopt, 16));
  row->addSpacing(7);
  auto* text = new ElidedLabel(header_, font, color, header);
  text->setObjectName(QStringLiteral("chatActivityHeader"));
  row->addWidget(text);
  row->addSpacing(4);
  row->addWidget(new AppIcon(expanded_ ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), color,
                             std::nullopt, 14));
  row->addStretch(1);
  column->addWidget(header);
  if (!expanded_) return;

  auto* list = new QWidget(this);
  list->setObjectName(QStringLiteral("chatActivityList"));
  list->setAttribute(Qt::WA_StyledBackground, true);
  list->setStyleSheet(QStringLiteral("#chatActivityList { border-left: 1px solid %1; }")
                          .arg(theme.colorScheme.outlineVariant().name(QColor::HexRgb)));
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(15, 0, 0, 0);
  lines->setSpacing(0);
  if (!paths.empty()) {
    for (const auto& [path, count] : paths) {
      const QString line = count == 1 ? path : path + QStringLiteral(" · %1 次").arg(count);
      auto* label = new ElidedLabel(line, font, color, list);
      label->setContentsMargins(0, 4, 0, 4);
      lines->addWidget(label);
    }
  } else {
    for (const ActivityStep& step : steps_) {
      QString result = step.summary;
      if (step.failed) {
        const qsizetype cut = result.indexOf(QStringLiteral(" · 失败"));
        if (cut >= 0) result = result.left(cut);
      }
      QString line = !result.isEmpty() && !result.startsWith(QStringLiteral("失败")) ? step.title + QLatin1Char(' ') + result
                                                                                      : step.title;
      if (step.failed) line += QStringLiteral(" 未成功");
      auto* label = new ElidedLabel(line, font, color, list);
      label->setContentsMargins(0, 5, 0, 5);
      lines->addWidget(label);
      if (step.failed) {
        auto* detail = plainLabel(step.detail.isEmpty() ? step.summary : step.detail, font, color, true, list);
        detail->setContentsMargins(24, 0, 0, 4);
        lines->addWidget(detail);
      }
    }
  }
  auto* indent = new QHBoxLayout;
  indent->setContentsMargins(7, 3, 0, 0);
  indent->addWidget(list);
  column->addLayout(indent);
}

AttachmentImage::AttachmentImage(QString name, QWidget* parent) : QLabel(parent), name_(std::move(name)) {
  setTextFormat(Qt::PlainText);
  setAccessibleName(name_);
  setFixedSize(120, 90);
  setAlignment(Qt::AlignCenter);
}

void AttachmentImage::setBytes(const QByteArray& bytes) {
  QPixmap picture;
  if (!picture.loadFromData(bytes)) {
    setFixedSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(0, 0);
    setText(name_);
    return;
  }
  const QPixmap scaled = picture.scaled(QSize(240, 180), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  setFixedSize(scaled.size());
  setPixmap(scaled);
}

void AttachmentImage::load(std::function<QCoro::Task<QByteArray>(QString id)> loader, QString id) {
  setText(name_);
  auto work = [](QPointer<AttachmentImage> self, std::function<QCoro::Task<QByteArray>(QString)> loader,
                 QString id) -> QCoro::Task<> {
    auto loading = loader(id);
    QByteArray bytes = co_await std::move(loading);
    if (self) self->setBytes(bytes);
  };
  startDetached(work(QPointer<AttachmentImage>(this), std::move(loader), std::move(id)), QStringLiteral("加载图片附件"));
}

QWidget* traceRow(const TraceItem& item, const ShellEntry* entry, TraceRowActions actions, const QWidget* context,
                  QWidget* parent) {
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  const QColor variant = scheme.onSurfaceVariant();
  const QFont menuFont = theme.font(HalvexStyle::chatMenuText(context));
  TextStyle small = theme.textTheme.bodySmall;
  if (!small.color) small.color = variant;
  const QFont smallFont = theme.font(small);

  if (item.kind == TraceItemKind::ContextCompaction) {
    auto* note = plainLabel(QStringLiteral("上下文已自动压缩"), smallFont, *small.color, false, parent);
    note->setObjectName(QStringLiteral("chatTraceCompaction"));
    return note;
  }

  if (item.kind == TraceItemKind::WebSearch) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("chatTraceSearch"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->addWidget(new AppIcon(QStringLiteral("search"), variant, std::nullopt, 14));
    layout->addWidget(new ElidedLabel(textOf(item.step, "query").value_or(QString()), menuFont, variant), 1);
    return row;
  }

  if (item.kind == TraceItemKind::ShellTranscript || item.kind == TraceItemKind::CommandRow) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("chatTraceCommand"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(7);
    const bool running = entry && entry->running;
    const bool failed = entry && entry->failed;
    head->addWidget(new AppIcon(running ? QStringLiteral("hourglass") : QStringLiteral("square-terminal"),
                                failed ? scheme.error() : variant, std::nullopt, 14));
    QFont mono = menuFont;
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    head->addWidget(new ElidedLabel(entry ? entry->command : QString(), mono, scheme.onSurface()), 1);
    column->addLayout(head);
    if (entry && !entry->result.trimmed().isEmpty()) {
      QFont output = smallFont;
      output.setFamilies(mono.families());
      auto* result = plainLabel(tailLines(entry->result, 12), output, variant, true, block);
      result->setContentsMargins(21, 0, 0, 0);
      column->addWidget(result);
    }
    return block;
  }

  // A tool step.
  const Json& step = item.step;
  const QString state = textOf(step, "state").value_or(QString());
  QString iconName = QStringLiteral("circle-help");
  if (state == QLatin1String("running")) iconName = QStringLiteral("hourglass");
  if (state == QLatin1String("done") || state == QLatin1String("returned")) iconName = QStringLiteral("check");
  if (state == QLatin1String("failed")) iconName = QStringLiteral("alert-circle");
  if (state == QLatin1String("cancelled")) iconName = QStringLiteral("stop");
  const std::optional<qint64> added = integerOf(step, "added");
  const std::optional<qint64> deleted = integerOf(step, "deleted");
  const bool hasChanges = added && deleted;

  QStringList titleParts;
  if (const auto worker = workerOf(step)) titleParts << QStringLiteral("子任务 ") + *worker;
  titleParts << textOf(step, "label").value_or(textOf(step, "name").value_or(QString()));
  if (const auto path = textOf(step, "path"); path && !path->isEmpty()) titleParts << *path;

  std::function<void()> tap;
  if (actions.onToggle) {
    tap = actions.onToggle;
  } else if (hasChanges && actions.onOpen) {
    tap = [open = actions.onOpen, step] { open(step); };
  }
  QWidget* row = tap ? static_cast<QWidget*>(new TapArea(tap, parent)) : new QWidget(parent);
  if (tap) row->setCursor(Qt::PointingHandCursor);
  row->setObjectName(QStringLiteral("chatTraceStep"));
  row->setAccessibleName(item.key);
  auto* flow = new message_parts::FlowLayout(7, 3, row);
  flow->setContentsMargins(2, 3, 2, 3);
  flow->addWidget(new AppIcon(iconName, state == QLatin1String("failed") ? scheme.error() : variant, std::nullopt, 14));
  auto* title = new ElidedLabel(titleParts.join(QStringLiteral(" · ")), menuFont, scheme.onSurface());
  title->setObjectName(QStringLiteral("chatTraceStepTitle"));
  flow->addWidget(title);
  if (actions.onToggle) {
    flow->addWidget(new AppIcon(item.collapsed ? QStringLiteral("chevron-down") : QStringLiteral("chevron-up"), variant,
                                std::nullopt, 15));
  }
  if (const auto attempt = integerOf(step, "attempt")) {
    flow->addWidget(plainLabel(QStringLiteral("第 %1 次尝试").arg(*attempt), smallFont, variant, false));
  }
  if (hasChanges) {
    const QColor green = QColor::fromRgba(theme.isDark() ? 0xFF69F0AE : 0xFF14783B);
    flow->addWidget(plainLabel(QStringLiteral("+%1").arg(*added), smallFont, green, false));
    flow->addWidget(plainLabel(QStringLiteral("−%1").arg(*deleted), smallFont, scheme.error(), false));
  }
  QString status = stepStateLabel(state);
  if (const auto duration = integerOf(step, "duration_ms")) status += QStringLiteral(" · ") + stepDurationText(*duration);
  auto* statusLabel = plainLabel(status, smallFont, variant, false);
  statusLabel->setObjectName(QStringLiteral("chatTraceStepStatus"));
  flow->addWidget(statusLabel);
  if (const auto detail = textOf(step, "detail"); detail && !detail->isEmpty()) {
    flow->addWidget(new ElidedLabel(*detail, smallFont, variant));
  }
  return row;
}

}  // namespace halvex
