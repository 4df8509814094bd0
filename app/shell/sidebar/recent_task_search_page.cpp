/*
 * Shows a page over a window that lists the tasks whose titles contain the typed text, and answers
 * the tapped one. choose builds and focuses the page, then awaits a separate answer object's ready
 * signal, which the page's finished signal relays. finish emits finished once and closes the page,
 * which deletes itself on close. If the page is destroyed first, its destructor answers none, so
 * the waiting coroutine always resumes.
 */
#include "app/shell/sidebar/recent_task_search_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/shell/sidebar/sidebar_parts.h"

namespace halvex {

namespace {

// A non-object, missing or non-string title gives an empty title, so such a task matches only an
// empty query.
QString titleOf(const Json& task) {
  const auto title = task.is_object() ? task.find("title") : task.end();
  return task.is_object() && title != task.end() && title->is_string() ? QString::fromStdString(title->get<std::string>())
                                                                       : QString();
}

}  // namespace

// The order is kept; a query of only spaces trims to empty and matches every task.
std::vector<Json> tasksMatching(const std::vector<Json>& tasks, const QString& query) {
  const QString wanted = query.trimmed().toLower();
  std::vector<Json> matches;
  for (const Json& task : tasks) {
    if (wanted.isEmpty() || titleOf(task).toLower().contains(wanted)) matches.push_back(task);
  }
  return matches;
}

RecentTaskSearchPage::RecentTaskSearchPage(std::vector<Json> tasks, QWidget* over)
    : QWidget(over), tasks_(std::move(tasks)) {
  setObjectName(QStringLiteral("recentTaskSearchPage"));
  // The close() in finish therefore deletes the page, and the destructor then sees finished_
  // already set.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);

  auto* top = new QHBoxLayout;
  auto* back = iconButton(QStringLiteral("chevron-left"), QStringLiteral("返回"), this);
  back->setObjectName(QStringLiteral("recentTaskSearchBack"));
  connect(back, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
  top->addWidget(back);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("recentTaskSearchField"));
  field_->setPlaceholderText(QStringLiteral("搜索任务标题"));
  field_->setFrame(false);
  field_->setFont(interfaceFont(this, 15, 400));
  top->addWidget(field_, 1);
  clear_ = iconButton(QStringLiteral("x"), QStringLiteral("清除搜索"), this);
  clear_->setObjectName(QStringLiteral("recentTaskSearchClear"));
  connect(clear_, &QAbstractButton::clicked, field_, &QLineEdit::clear);
  top->addWidget(clear_);
  column->addLayout(top);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("recentTaskSearchList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWordWrap(true);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setFont(interfaceFont(this, 14, 400));
  list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; } QListWidget::item { padding: 10px 8px; }"));
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // refill adds one item per shown_ entry in order, so the item's row indexes shown_ directly.
    const int row = list_->row(item);
    if (row >= 0 && row < static_cast<int>(shown_.size())) finish(shown_[static_cast<std::size_t>(row)]);
  });
  column->addWidget(list_, 1);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("recentTaskSearchEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFont(interfaceFont(this, 14, 400));
  column->addWidget(empty_, 1);

  connect(field_, &QLineEdit::textChanged, this, &RecentTaskSearchPage::refill);
  // Watching OVER's resizes keeps the page covering the whole window.
  over->installEventFilter(this);
  setGeometry(over->rect());
  // The field starts empty, so every task is listed at first.
  refill();
}

void RecentTaskSearchPage::refill() {
  shown_ = tasksMatching(tasks_, field_->text());
  clear_->setVisible(!field_->text().isEmpty());
  list_->clear();
  const QFontMetrics metrics(list_->font());
  for (const Json& task : shown_) {
    // At most two lines: what is longer than that ends in an ellipsis.
    const QString title = metrics.elidedText(titleOf(task), Qt::ElideRight, std::max(80, list_->viewport()->width() - 24) * 2);
    list_->addItem(title);
  }
  list_->setVisible(!shown_.empty());
  empty_->setVisible(shown_.empty());
  // A blank query with nothing shown means the task list itself is empty, not that nothing
  // matched.
  empty_->setText(field_->text().trimmed().isEmpty() ? QStringLiteral("暂无最近任务") : QStringLiteral("没有匹配的任务"));
  const QColor muted = AppTheme::of(this).colorScheme.onSurfaceVariant();
  empty_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
}

void RecentTaskSearchPage::finish(std::optional<Json> chosen) {
  // Back, Escape and a tap can each arrive, but only the first produces an answer.
  if (finished_) return;
  finished_ = true;
  emit finished(std::move(chosen));
  close();
}

bool RecentTaskSearchPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void RecentTaskSearchPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

void RecentTaskSearchPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppAppearance::panel(this, AppTheme::of(this).colorScheme.surface()));
}

RecentTaskSearchPage::~RecentTaskSearchPage() {
  // A window that closes under the page takes it along; whoever waits gets no task.
  if (!finished_) {
    finished_ = true;
    emit finished(std::nullopt);
  }
}

QCoro::Task<std::optional<Json>> RecentTaskSearchPage::choose(QWidget* over, std::vector<Json> tasks) {
  // Without a window there is nothing to cover, so the answer is none at once and no page is made.
  if (!over) co_return std::nullopt;
  auto* page = new RecentTaskSearchPage(std::move(tasks), over);
  page->show();
  page->raise();
  page->field_->setFocus(Qt::OtherFocusReason);
  // The answer has no parent, so it survives the page's deletion and stays alive until the await
  // has resumed.
  auto* answer = new RecentTaskSearchAnswer;
  QObject::connect(page, &RecentTaskSearchPage::finished, answer,
                   [answer](std::optional<Json> chosen) { emit answer->ready(std::move(chosen)); });
  const std::optional<Json> chosen = co_await qCoro(answer, &RecentTaskSearchAnswer::ready);
  // deleteLater defers deleting the answer to the event loop, since this line runs while ready is
  // still being emitted from it.
  answer->deleteLater();
  co_return chosen;
}

}  // namespace halvex
