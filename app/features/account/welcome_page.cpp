/*
 * Builds the welcome page. With a caption it puts a fixed-height light band on top, holding a
 * non-native menu bar inside a scroll area followed by the desktop caption, with a stretch below;
 * without one, only the stretch. Each of the four menus has one action that calls its
 * WelcomeCaption callback when that callback is set. resizeEvent keeps the menu's scroll area no
 * wider than the room beside the caption buttons. paintEvent fills the page with the panel colour
 * and repaints when the appearance or theme changes.
 */
#include "app/features/account/welcome_page.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop_caption.h"

namespace halvex {

WelcomePage::WelcomePage(std::optional<WelcomeCaption> caption, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The menu bar's width follows the window, never the other way round.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  if (caption) {
    auto* band = new QWidget;
    band->setObjectName(QStringLiteral("welcomeCaption"));
    band->setAttribute(Qt::WA_StyledBackground);
    // The band stays light whatever the theme.
    band->setStyleSheet(QStringLiteral("#welcomeCaption { background: #F7F7F7; }"));
    band->setFixedHeight(kCaptionHeight);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setSizeConstraint(QLayout::SetNoConstraint);

    menuBar_ = new QMenuBar;
    // Keeps the menu bar in the window's caption band instead of a system-wide menu bar.
    menuBar_->setNativeMenuBar(false);
    menuBar_->setStyleSheet(QStringLiteral(
        "QMenuBar { background: transparent; color: #202020; font-size: 13px; border: none; }"
        "QMenuBar::item { background: transparent; padding: 0 10px; }"
        "QMenuBar::item:selected, QMenuBar::item:pressed { background: transparent; }"
        "QMenu { min-width: 170px; background: white; color: #202020; }"
        "QMenu::item { font-size: 13px; padding: 6px 14px; min-height: 16px; }"
        "QMenu::item:selected { background: #EDEDED; }"));
    const std::pair<QString, std::pair<QString, std::function<void()>>> menus[] = {
        {QStringLiteral("编辑(&E)"), {QStringLiteral("设置"), caption->onSettings}},
        {QStringLiteral("窗口(&W)"), {QStringLiteral("新建窗口"), caption->onNewWindow}},
        {QStringLiteral("帮助(&H)"), {QStringLiteral("使用帮助"), caption->onHelp}},
        {QStringLiteral("关于(&A)"), {QStringLiteral("关于澜序引擎"), caption->onAbout}},
    };
    for (const auto& [title, item] : menus) {
      QMenu* menu = menuBar_->addMenu(title);
      QAction* action = menu->addAction(item.first);
      // The callback is copied into the lambda because the caption parameter is gone once the
      // constructor returns; an empty function makes the action do nothing.
      auto run = item.second;
      connect(action, &QAction::triggered, this, [run] {
        if (run) run();
      });
    }
    menuScroller_ = new QScrollArea;
    menuScroller_->setWidget(menuBar_);
    menuScroller_->setWidgetResizable(false);
    menuScroller_->setFrameShape(QFrame::NoFrame);
    menuScroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    menuScroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    menuScroller_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    menuScroller_->viewport()->setAutoFillBackground(false);
    // The bar is sized once to its own hint and the scroll area does not resize it, so a narrow
    // window clips the bar instead of squeezing it.
    menuBar_->setFixedSize(menuBar_->sizeHint().width(), kCaptionHeight);
    row->addWidget(menuScroller_);
    caption_ = new DesktopCaption;
    // The caption takes all the width the menu scroller leaves.
    row->addWidget(caption_, 1);
    layout->addWidget(band);
  }
  layout->addStretch(1);
}

void WelcomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!menuScroller_) return;
  // At most the width left beside the three caption buttons; scrolls sideways beyond that.
  const int room = std::max(0, width() - kCaptionButtonsWidth);
  // Example: a 500-pixel page leaves 362 pixels, so a 300-pixel bar shows whole and a 400-pixel
  // bar is clipped to 362.
  menuScroller_->setFixedWidth(std::min(room, menuBar_->width()));
  menuScroller_->setFixedHeight(kCaptionHeight);
}

void WelcomePage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const AppTheme& theme = AppTheme::of(this);
  // The panel colour: the plain surface, or see-through to the picture the root paints below.
  painter.fillRect(rect(), AppAppearance::panel(this, theme.colorScheme.surface()));
}

bool WelcomePage::event(QEvent* event) {
  // Both change events only schedule a repaint; paintEvent reads the theme and panel colour
  // afresh.
  if (event->type() == AppAppearance::changeEvent() || event->type() == AppTheme::changeEvent()) update();
  return QWidget::event(event);
}

}  // namespace halvex
