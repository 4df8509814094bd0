/*
 * Lays out a standalone browser window as a 40-pixel caption above one browser panel that takes
 * the rest of the height. The panel starts at the given address, maximized and visible, with its
 * address field focused. The first show queues a single zero-delay pass that sizes, centres and
 * titles the enclosing window. Painting fills the page with the themed panel surface.
 */
#include "app/features/browser/browser_window_page.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/features/browser/browser_panel.h"

namespace halvex::browser {

BrowserWindowPage::BrowserWindowPage(QString address, QWidget* parent) : QWidget(parent), address_(std::move(address)) {
  setObjectName(QStringLiteral("browserWindowPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* caption = new DesktopCaption(this);
  caption->setFixedHeight(40);
  column->addWidget(caption);
  BrowserPanelConfig config;
  // No folder: the default one, or a profile in memory while another window holds it.
  config.startAddress = address_;
  config.maximized = true;
  config.visible = true;
  config.focusAddressField = true;
  panel_ = new BrowserPanel(std::move(config), this);
  // Stretch 1 gives the panel all the height below the fixed caption.
  column->addWidget(panel_, 1);
}

void BrowserWindowPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // windowSet_ limits the window setup to the first show, so later shows leave the window's size
  // and place alone.
  if (windowSet_) return;
  windowSet_ = true;
  // After the first frame: the window's size, place and title.
  QTimer::singleShot(0, this, [self = QPointer<BrowserWindowPage>(this)] {
    // The page may be gone by the time the queued call runs; the QPointer then reads null.
    if (!self) return;
    QWidget* frame = self->window();
    frame->setMinimumSize(520, 360);
    frame->resize(1040, 720);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // Centres on the primary screen's available area. For example, a 1040×720 frame on a
      // 1920×1040 area at the origin lands at (440, 160).
      frame->move(area.center() - QPoint(frame->width() / 2, frame->height() / 2));
    }
    frame->setWindowTitle(QStringLiteral("浏览器"));
    frame->show();
  });
}

void BrowserWindowPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppAppearance::panel(this, AppTheme::of(this).colorScheme.surface()));
}

}  // namespace halvex::browser
