/*
 * Builds the message-centre page over an AnnouncementFeed: a heading band with a close button, a
 * scrolled list at most kListWidth wide, and previous and next paging buttons. Each changed()
 * signal from the feed makes rebuild discard the list's widgets and lay them out again from the
 * feed's items, selection, detail, loading flag and error. The list and paging buttons only ask
 * the feed to load or toggle; the widgets follow from the next changed(). rebuild also records a
 * text transcript in lines_ and keeps the title, toggle and retry buttons it made for the
 * accessors. registerAnnouncements installs the builder the workspace uses to create the page.
 */
#include "app/features/announcements/announcement_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/announcements/announcement_feed.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

constexpr int kListWidth = 1040;
const QColor kUnreadGreen(0x00, 0x9F, 0x80);

// Renders the icon twice, in onSurface for the normal state and outlineVariant for the disabled
// one, so a disabled paging button shows greyed.
QToolButton* pageIconButton(const QString& icon, const QString& tooltip, const ColorScheme& scheme, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setFixedSize(36, 36);
  QIcon shown(QPixmap::fromImage(AppIcon::render(icon, scheme.onSurface().rgb(), 32)));
  shown.addPixmap(QPixmap::fromImage(AppIcon::render(icon, scheme.outlineVariant().rgb(), 32)), QIcon::Disabled);
  button->setIcon(shown);
  button->setIconSize(QSize(16, 16));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* secondaryText(const QString& text, int pixels, const ColorScheme& scheme, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  // Plain text keeps any markup-like characters in service text from being interpreted.
  label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(pixels).arg(scheme.onSurfaceVariant().name()));
  return label;
}

QPushButton* smallTextButton(const QString& text, const ColorScheme& scheme, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 6px; font-size: 12px; color: %1; }"
                                       "QPushButton:disabled { color: %2; }")
                            .arg(scheme.primary().name(), withAlpha(scheme.onSurface(), 0.38).name(QColor::HexArgb)));
  return button;
}

// The application's mark, drawn where each row names its sender.
QWidget* logoTile(QWidget* parent) {
  auto* tile = new QLabel(parent);
  tile->setFixedSize(32, 32);
  QImage mark = AppIcon::render(QStringLiteral("halvex-mark"), qRgb(0x00, 0x9F, 0x80), 64);
  // Rendered at 64 pixels with a device pixel ratio of 2, the mark fills the 32 logical pixels of
  // the tile.
  mark.setDevicePixelRatio(2);
  tile->setPixmap(QPixmap::fromImage(mark));
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet(QStringLiteral("background: #E6F5F1; border-radius: 8px;"));
  return tile;
}

// One line of secondary text, cut with an ellipsis to the width it is given.
class ElidedLine : public QLabel {
 public:
  ElidedLine(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    // The ignored horizontal policy lets the layout give the line less width than its text needs,
    // which resizeEvent then elides to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Eliding from the full text on every resize lets the line grow back as well as shrink; the
    // tooltip keeps the whole text.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// The guarded pointer turns null if the workspace state is destroyed, and the badge refresh is
// then skipped.
QCoro::Task<> refreshBadgeOf(QPointer<WorkspaceState> state) {
  if (state) co_await state->refreshAnnouncementBadge();
}

}  // namespace

AnnouncementDialog::AnnouncementDialog(ApiClient* api, std::function<QCoro::Task<>()> onRead, std::function<void()> onClose,
                                       QWidget* parent)
    : QWidget(parent), feed_(new AnnouncementFeed(api, std::move(onRead), this)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("announcementPage"));
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* band = new QWidget(this);
  band->setFixedHeight(56);
  auto* bandRow = new QHBoxLayout(band);
  bandRow->setContentsMargins(16, 0, 12, 0);
  auto* heading = new QLabel(QStringLiteral("消息中心"), band);
  heading->setAlignment(Qt::AlignCenter);
  heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600; color: %1;").arg(scheme.onSurface().name()));
  close_ = pageIconButton(QStringLiteral("x"), QStringLiteral("关闭消息中心"), scheme, band);
  // A spacer as wide as the close button balances it, so the heading centres on the whole band
  // rather than on the space left of the button.
  bandRow->addSpacing(close_->width());
  bandRow->addWidget(heading, 1);
  bandRow->addWidget(close_);
  column->addWidget(band);
  connect(close_, &QToolButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("announcementHolder"));
  holder->setStyleSheet(QStringLiteral("#announcementHolder { background: transparent; }"));
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 8, 24, 16);
  list_ = new QWidget(holder);
  list_->setMaximumWidth(kListWidth);
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  centre->addStretch(1);
  // Stretches weighted 1 : 100 : 1 give the list nearly all the width up to kListWidth, and keep
  // it centred beyond that.
  centre->addWidget(list_, 100);
  centre->addStretch(1);
  scroll_->setWidget(holder);
  column->addWidget(scroll_, 1);

  paging_ = new QWidget(this);
  auto* pagingRow = new QHBoxLayout(paging_);
  pagingRow->setContentsMargins(0, 6, 0, 10);
  previous_ = pageIconButton(QStringLiteral("chevron-left"), QStringLiteral("上一页"), scheme, paging_);
  next_ = pageIconButton(QStringLiteral("chevron-right"), QStringLiteral("下一页"), scheme, paging_);
  pagingRow->addStretch(1);
  pagingRow->addWidget(previous_);
  pagingRow->addSpacing(8);
  pagingRow->addWidget(next_);
  pagingRow->addStretch(1);
  column->addWidget(paging_);
  // Both paging handlers also check the load flag and the page bounds themselves, besides the
  // enabled state set in rebuild.
  connect(previous_, &QToolButton::clicked, this, [this] {
    if (!feed_->loading() && feed_->page() > 1) startDetached(feed_->loadPage(feed_->page() - 1), QStringLiteral("load the announcements"));
  });
  connect(next_, &QToolButton::clicked, this, [this] {
    if (!feed_->loading() && feed_->more()) startDetached(feed_->loadPage(feed_->page() + 1), QStringLiteral("load the announcements"));
  });

  // The feed drives all redrawing; rebuild runs once now to show the state before the first load.
  connect(feed_, &AnnouncementFeed::changed, this, &AnnouncementDialog::rebuild);
  rebuild();
  startDetached(feed_->loadPage(1), QStringLiteral("load the announcements"));
}

void AnnouncementDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::of(this).colorScheme.surface());
}

void AnnouncementDialog::rebuild() {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  // deleteLater keeps each old widget alive until control returns to the event loop, so a rebuild
  // reached from one of its click handlers does not destroy the sender mid-call; hiding removes it
  // from view at once.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // The transcript and button lists restart empty so the accessors only ever see this rebuild's
  // buttons.
  lines_.clear();
  titles_.clear();
  toggles_.clear();
  retry_ = nullptr;
  const AnnouncementFeed& feed = *feed_;
  const Json& items = feed.items();
  // The list shows when there are items, unless an error comes with no selection; an error with a
  // selection appears inside the selected row. Example: items present, error set and nothing
  // selected gives the central error with its retry.
  const bool listShown = !items.empty() && !(!feed.error().isEmpty() && !feed.selected());
  if (!listShown) {
    // content(): the spinner, the error with its retry, or the empty page.
    auto* box = new QWidget(list_);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 80, 0, 0);
    inner->setSpacing(12);
    inner->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Loading wins over an error, and an error over the empty page.
    if (feed.loading()) {
      auto* bar = new QProgressBar(box);
      bar->setObjectName(QStringLiteral("announcementLoading"));
      // A range of 0 to 0 makes the bar a busy indicator without progress.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedSize(160, 4);
      inner->addWidget(bar, 0, Qt::AlignHCenter);
      lines_ << QStringLiteral("…");
    } else if (!feed.error().isEmpty()) {
      auto* text = secondaryText(feed.error(), 14, scheme, box);
      text->setAlignment(Qt::AlignCenter);
      text->setWordWrap(true);
      auto* retry = smallTextButton(QStringLiteral("重试"), scheme, box);
      retry_ = retry;
      connect(retry, &QPushButton::clicked, this, [this] {
        // The central retry asks the feed again for requestedPage().
        startDetached(feed_->loadPage(feed_->requestedPage()), QStringLiteral("load the announcements"));
      });
      inner->addWidget(text, 0, Qt::AlignHCenter);
      inner->addWidget(retry, 0, Qt::AlignHCenter);
      lines_ << feed.error() << QStringLiteral("重试");
    } else {
      auto* empty = secondaryText(QStringLiteral("暂无公告"), 14, scheme, box);
      inner->addWidget(empty, 0, Qt::AlignHCenter);
      lines_ << QStringLiteral("暂无公告");
    }
    rows_->addWidget(box);
  } else {
    QString previousDay;
    for (int index = 0; index < int(items.size()); ++index) {
      const QString day = AnnouncementFeed::dateOf(items[index]);
      // A date heading opens the list and each run of items sharing a date; only the first has the
      // smaller top margin. Example: dates A, A, B give headings before items 0 and 2.
      if (index == 0 || day != previousDay) {
        auto* heading = secondaryText(day, 12, scheme, list_);
        heading->setContentsMargins(0, index == 0 ? 4 : 14, 0, 2);
        rows_->addWidget(heading);
        // In the transcript headings carry a "# " prefix, bodies "> ", and unread titles a
        // trailing " [未读]".
        lines_ << QStringLiteral("# ") + day;
      }
      previousDay = day;
      rows_->addWidget(rowWidget(index));
    }
  }
  rows_->addStretch(1);

  paging_->setVisible(feed.pagingShown());
  // Previous is off on page 1 and next when the feed reports no more; both are off during a load.
  previous_->setEnabled(!feed.loading() && feed.page() != 1);
  next_->setEnabled(!feed.loading() && feed.more());
}

QWidget* AnnouncementDialog::rowWidget(int index) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const AnnouncementFeed& feed = *feed_;
  const Json& item = feed.items()[index];
  // Only the selected row gets the spinner, the error or the body below its title.
  const bool selected = feed.selected() == index;
  auto* row = new QWidget(list_);
  row->setObjectName(QStringLiteral("announcementRow%1").arg(index));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 8, 0, 8);
  line->setSpacing(12);
  line->addWidget(logoTile(row), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // A missing or non-text title gives an empty title button instead of failing.
  const QString title = item.contains("title") && item["title"].is_string() ? jsonText(item["title"]) : QString();
  auto* heading = new QPushButton(title, row);
  heading->setFlat(true);
  heading->setCursor(Qt::PointingHandCursor);
  heading->setEnabled(!feed.loading());
  heading->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; font-size: 14px; "
                                        "font-weight: 600; color: %1; }")
                             .arg(scheme.onSurface().name()));
  // Clicking the title toggles the row just as its toggle button does; both are disabled while the
  // feed loads.
  connect(heading, &QPushButton::clicked, this, [this, index] { feed_->toggle(index); });
  titles_.push_back(heading);
  texts->addWidget(heading);
  const bool unread = AnnouncementFeed::isUnread(item);
  lines_ << title + (unread ? QStringLiteral(" [未读]") : QString());

  if (selected) {
    if (feed.loading()) {
      auto* bar = new QProgressBar(row);
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedHeight(3);
      texts->addWidget(bar);
    } else if (!feed.error().isEmpty()) {
      auto* failure = new QHBoxLayout;
      auto* text = secondaryText(feed.error(), 13, scheme, row);
      text->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(scheme.error().name()));
      auto* retry = smallTextButton(QStringLiteral("重试"), scheme, row);
      // At most one retry exists per rebuild: a row error appears only in the list view and only
      // for the selected row, the central error only when the list is hidden.
      retry_ = retry;
      connect(retry, &QPushButton::clicked, this, [this, index] {
        // This retry reopens the selected announcement instead of reloading a page.
        startDetached(feed_->open(index), QStringLiteral("read an announcement"));
      });
      failure->addWidget(text);
      failure->addWidget(retry);
      failure->addStretch(1);
      texts->addLayout(failure);
      lines_ << feed.error() << QStringLiteral("重试");
    } else if (feed.detail()) {
      const Json& detail = *feed.detail();
      const QString body = detail.contains("body") && detail["body"].is_string() ? jsonText(detail["body"]) : QString();
      auto* text = new QLabel(body, row);
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      text->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(scheme.onSurface().name()));
      texts->addWidget(text);
      lines_ << QStringLiteral("> ") + body;
    }
  }

  auto* under = new QHBoxLayout;
  under->setSpacing(8);
  const QString preview = item.contains("preview") && item["preview"].is_string() ? jsonText(item["preview"]) : QString();
  // The preview is collapsed to one line with simplified() and shown only while the row is closed.
  if (!selected && !preview.isEmpty()) {
    auto* text = new ElidedLine(preview.simplified(), row);
    text->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(scheme.onSurfaceVariant().name()));
    under->addWidget(text, 1);
  }
  if (unread) {
    auto* mark = new QLabel(QStringLiteral("未读"), row);
    mark->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(kUnreadGreen.name()));
    under->addWidget(mark);
  }
  // When no elided preview takes the spare width, a stretch pushes the unread mark left and the
  // toggle to the right edge.
  if (selected || preview.isEmpty()) under->addStretch(1);
  auto* toggle = smallTextButton(selected ? QStringLiteral("收起") : QStringLiteral("展开"), scheme, row);
  toggle->setEnabled(!feed.loading());
  connect(toggle, &QPushButton::clicked, this, [this, index] { feed_->toggle(index); });
  toggles_.push_back(toggle);
  under->addWidget(toggle);
  texts->addLayout(under);
  line->addLayout(texts, 1);
  return row;
}

QStringList AnnouncementDialog::shownLines() const { return lines_; }

QPushButton* AnnouncementDialog::toggleButton(int index) const {
  // An index outside the buttons made by the last rebuild gives null.
  return index >= 0 && index < int(toggles_.size()) ? toggles_[index].data() : nullptr;
}

QPushButton* AnnouncementDialog::titleButton(int index) const {
  return index >= 0 && index < int(titles_.size()) ? titles_[index].data() : nullptr;
}

QPushButton* AnnouncementDialog::retryButton() const { return retry_; }

void registerAnnouncements() {
  // The builder reads the workspace state into a QPointer so a read finishing after that state is
  // gone refreshes no badge; close becomes the page's close-button callback.
  WorkspacePageBuilders::registered().announcements = [](WorkspaceScreenState& screen, std::function<void()> close,
                                                         QWidget* parent) -> QWidget* {
    QPointer<WorkspaceState> state = screen.workspaceState();
    auto onRead = [state] { return refreshBadgeOf(state); };
    return new AnnouncementDialog(screen.api(), std::move(onRead), std::move(close), parent);
  };
}

}  // namespace halvex
