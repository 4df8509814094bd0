/*
 * Turns a table's source lines into plain markdown and runs the table's hover toolbar.
 * ReplyTableActions filters the table's events: hovering it builds the toolbar card in the
 * window's root overlay on first use, places it on the drawn grid's top-right corner and shows it,
 * while leaving starts a single-shot timer that hides it. The card is filtered too, so moving the
 * pointer onto it stops that timer. Each button asks the source callback at click time: "添加到对话"
 * hands the source on, "放大" renders it again in a modal dialog, and "下载" saves it as a markdown
 * file from a detached coroutine.
 */
#include "app/features/chat/reply/reply_table.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/root_overlay.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/reply/floating_card.h"
#include "app/features/chat/reply/reply_selection.h"

namespace halvex {

// Example with START_COLUMN 3: the first line "> | a |" loses its first 2 bytes and becomes "| a
// |". A later line "> | b |" loses at most 2 bytes, and only while they are spaces, tabs or '>'. A
// START_COLUMN of 1 or less removes nothing.
QString tableSourceWithoutPrefix(const QString& lines, int startColumn) {
  QStringList out;
  const QStringList all = lines.split(QLatin1Char('\n'));
  for (qsizetype index = 0; index < all.size(); ++index) {
    // Cuts are counted in UTF-8 bytes, as the column is, so each line is converted before cutting
    // and decoded after.
    const QByteArray line = all[index].toUtf8();
    qsizetype cut = 0;
    if (index == 0) {
      // The first line holds the markers themselves ("> ", "- ", "1. ").
      cut = std::min<qsizetype>(std::max(0, startColumn - 1), line.size());
    } else {
      // Later lines carry only the container's prefix: quote markers and indentation.
      while (cut < line.size() && cut < startColumn - 1 &&
             (line[cut] == ' ' || line[cut] == '\t' || line[cut] == '>')) {
        ++cut;
      }
    }
    QString kept = QString::fromUtf8(line.mid(cut));
    // A trailing carriage return is dropped, so CRLF input gives the same lines as LF input.
    if (kept.endsWith(QLatin1Char('\r'))) kept.chop(1);
    out.push_back(kept);
  }
  return out.join(QLatin1Char('\n'));
}

// Parented to the table, so these actions are destroyed with it.
ReplyTableActions::ReplyTableActions(QWidget* table, std::function<QString()> source, AddTable onAddTable)
    : QObject(table), table_(table), source_(std::move(source)), onAddTable_(std::move(onAddTable)) {
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(kHideDelayMs);
  connect(&hideTimer_, &QTimer::timeout, this, &ReplyTableActions::hideNow);
  // Without WA_Hover the table would get no HoverEnter or HoverLeave events for the filter to act
  // on.
  table->setAttribute(Qt::WA_Hover, true);
  table->installEventFilter(this);
}

ReplyTableActions::~ReplyTableActions() {
  hideTimer_.stop();
  // The card's parent is the overlay's window, not this object, so it has to be deleted here.
  if (toolbar_) toolbar_->deleteLater();
}

void ReplyTableActions::ensureToolbar() {
  if (toolbar_ || !table_) return;
  RootOverlay* overlay = RootOverlay::of(table_);
  // With no window yet there is no toolbar; the next hover tries again.
  if (!overlay->window()) return;
  auto* card = new FloatingCard(2, 2, overlay->window());
  card->setObjectName(QStringLiteral("replyTableToolbar"));
  const auto button = [card](const QString& label, const QString& icon) {
    StyledButton* made = card->addButton(label, icon, 14, 32);
    made->setContentsMargins(8, 0, 8, 0);
    return made;
  };
  StyledButton* add = button(QStringLiteral("添加到对话"), QStringLiteral("message-square-plus"));
  // Without an add callback the button stays visible but disabled.
  add->setEnabled(static_cast<bool>(onAddTable_));
  StyledButton* enlarge = button(QStringLiteral("放大"), QStringLiteral("maximize"));
  StyledButton* save = button(QStringLiteral("下载"), QStringLiteral("download"));
  connect(add, &QAbstractButton::clicked, this, [this] {
    if (onAddTable_ && source_) onAddTable_(source_());
  });
  connect(enlarge, &QAbstractButton::clicked, this, &ReplyTableActions::expand);
  connect(save, &QAbstractButton::clicked, this, &ReplyTableActions::download);
  // Entering the card calls show(), which stops the pending hide; leaving it restarts the delay as
  // leaving the table does.
  card->setAttribute(Qt::WA_Hover, true);
  card->installEventFilter(this);
  card->adjustSize();
  // Inserted hidden; show() places it before revealing it.
  overlay->insert(card);
  card->hide();
  toolbar_ = card;
}

void ReplyTableActions::placeToolbar() {
  if (!toolbar_ || !table_) return;
  QWidget* window = toolbar_->parentWidget();
  const QSize size = toolbar_->sizeHint();
  // On the drawn table's corner: a narrow table's grid ends well before its block does.
  int right = table_->width();
  // Example: block 600 wide, grid 300 wide, toolbar 250 wide gives right = min(600, max(300, 250))
  // = 300. With a 200-wide grid, right becomes 250, so the toolbar does not hang past the block's
  // left edge.
  if (auto* block = qobject_cast<markdown::TableBlock*>(table_.data()); block && block->grid()) {
    const QWidget* grid = block->grid();
    right = std::min(right, std::max(grid->mapTo(block, QPoint(grid->width(), 0)).x(), size.width()));
  }
  const QPoint topRight = table_->mapTo(window, QPoint(right, 0));
  // The toolbar's bottom edge sits kGap pixels above the table's top.
  toolbar_->setGeometry(topRight.x() - size.width(), topRight.y() - kGap - size.height(), size.width(), size.height());
}

void ReplyTableActions::show() {
  hideTimer_.stop();
  // Not while the table is not laid out on screen.
  if (!table_ || !table_->isVisible() || table_->width() <= 0) return;
  ensureToolbar();
  if (!toolbar_) return;
  placeToolbar();
  toolbar_->show();
  toolbar_->raise();
}

void ReplyTableActions::leave() {
  hideTimer_.stop();
  // Stopping and then starting restarts the full delay even when a hide is already pending.
  hideTimer_.start();
}

void ReplyTableActions::hideNow() {
  hideTimer_.stop();
  if (toolbar_) toolbar_->hide();
}

bool ReplyTableActions::isToolbarShown() const { return toolbar_ && toolbar_->isVisible(); }

// Returns false in every case, so the table and the card still get all their events.
bool ReplyTableActions::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter: show(); break;
    case QEvent::Leave:
    case QEvent::HoverLeave: leave(); break;
    case QEvent::Move:
    case QEvent::Resize:
      // Only the table's own moves and resizes re-place the toolbar, and only while it is shown.
      if (watched == table_ && isToolbarShown()) placeToolbar();
      break;
    case QEvent::Hide:
      // Hiding the table hides the toolbar at once, with no delay.
      if (watched == table_) hideNow();
      break;
    default: break;
  }
  return false;
}

void ReplyTableActions::expand() {
  hideNow();
  if (!table_ || !source_) return;
  // Parented to the table's window and deleted on close, so dialog_ turns null once the dialog is
  // closed.
  auto* dialog = new QDialog(table_->window());
  dialog_ = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setWindowTitle(QStringLiteral("表格"));
  const AppTheme& theme = AppTheme::of(table_);
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, theme.colorScheme.surface());
  dialog->setPalette(palette);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(16, 16, 16, 16);
  auto* top = new QHBoxLayout;
  top->addStretch();
  StyledButton* close = message_parts::iconButton(QStringLiteral("x"), 16, QStringLiteral("关闭"),
                                                  theme.colorScheme.onSurface(), true, dialog);
  connect(close, &QAbstractButton::clicked, dialog, &QDialog::close);
  top->addWidget(close);
  column->addLayout(top);
  auto* scroller = new QScrollArea(dialog);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  // The enlarged table is the renderer's own, without a toolbar, and selectable as a reply is.
  auto* markdown = new ReplyMarkdownView(content);
  markdown->setMarkdown(source_());
  markdown->buildPendingBlocks();
  contentColumn->addWidget(markdown);
  contentColumn->addStretch();
  // Makes the enlarged table selectable. It is given an empty actions source.
  new ReplySelection(content, {});
  scroller->setWidget(content);
  column->addWidget(scroller, 1);
  const QSize available = table_->window()->size();
  // Example: a 1000×700 window gives a 920×620 dialog, and any window larger than 1180×840 gives
  // the 1100×760 cap.
  dialog->resize(std::min(available.width() - 80, 1100), std::min(available.height() - 80, 760));
  dialog->open();
}

void ReplyTableActions::download() {
  hideNow();
  if (!source_) return;
  // The source is read now, and the table is held through a QPointer because the save can outlive
  // it.
  const QByteArray bytes = source_().toUtf8();
  QPointer<QWidget> table = table_;
  startDetached(
      [](QByteArray bytes, QPointer<QWidget> table) -> QCoro::Task<> {
        try {
          SavePathChooser chooser = saveDialogChooser(table ? table->window() : nullptr);
          auto saving = saveChatFile(QStringLiteral("表格.md"), bytes, std::move(chooser));
          co_await saving;
        } catch (...) {
          // Any failure, the chooser's included, shows the notice only if the table still exists.
          if (table) AppNotice::show(table, QStringLiteral("表格保存失败，请重试"));
        }
      }(bytes, table),
      QStringLiteral("保存表格"));
}

}  // namespace halvex
