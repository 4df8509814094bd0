/*
 * Implements a side drawer beneath a sliding page. One fraction from 0 (closed) to 1 (open) drives
 * everything. relayout places the drawer at the left, shifts and shrinks the page and lays the
 * veil over it, while paintEvent draws the backdrop, shadow and rounded page panel. The fraction
 * changes through animateTo, or directly while the application-wide event filter turns horizontal
 * left-button drags into dragStart, dragUpdate and settle. Opening records a back entry and
 * watches the window for the Back key, which closes the drawer; close removes that entry first
 * when one exists.
 */
#include "app/core/widgets/mobile_drawer.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"

namespace halvex {

namespace {

// Horizontal movement, in pixels, before a press counts as a drag.
constexpr double kTouchSlop = 18.0;

// Covers the page while the drawer is open: veils it, keeps taps and focus away from it, and
// closes the drawer when tapped.
class DrawerVeil : public QWidget {
 public:
  explicit DrawerVeil(MobileDrawer* drawer) : QWidget(drawer), drawer_(drawer) {
    // StrongFocus lets the veil take the focus moved off the page and receive Space and Return.
    setFocusPolicy(Qt::StrongFocus);
    // The accessible name is chosen by the default locale's language.
    setAccessibleName(QLocale().language() == QLocale::Chinese ? QStringLiteral("关闭") : QStringLiteral("Dismiss"));
    setAccessibleDescription(accessibleName());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double t = drawer_->fraction();
    if (t <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same radius as the page mask in relayout, so the veil follows the page's rounded
    // corners.
    const double radius = 36.0 * t;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // The alpha grows with the fraction: 0.76 when fully open, 0.38 at half open.
    painter.fillPath(path, withAlpha(AppTheme::of(this).colorScheme.surface(), 0.76 * t));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release must land inside the veil, so pressing and dragging off it does not close the
    // drawer.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) drawer_->close();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
      drawer_->close();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  MobileDrawer* drawer_;
};

}  // namespace

MobileDrawer::MobileDrawer(double drawerWidth, QWidget* drawer, bool swipeAnywhere, QWidget* page, Look look,
                           QWidget* parent)
    : QWidget(parent), drawerWidth_(drawerWidth), swipeAnywhere_(swipeAnywhere), page_(page), look_(look) {
  if (page_) page_->setParent(this);
  // Created before setDrawer, because setDrawer calls relayout, which positions veil_.
  veil_ = new DrawerVeil(this);
  veil_->hide();
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFraction(value.toDouble()); });
  setDrawer(drawer);
  // Installed on the application, so presses and moves meant for the page's children reach this
  // filter first. The filter then keeps only events for this widget and its descendants.
  qApp->installEventFilter(this);
}

void MobileDrawer::setDrawer(QWidget* drawer) {
  const bool hadDrawer = !drawer_.isNull();
  // A replaced drawer is only hidden; it stays a child of this widget.
  if (drawer_ && drawer_ != drawer) drawer_->hide();
  drawer_ = drawer;
  if (drawer_) {
    drawer_->setParent(this);
    // Lowered below the page and veil, so the page slides over it.
    drawer_->lower();
    // Taken from whoever kept it hidden until now; here it slides in and out of view.
    drawer_->show();
  }
  // Losing the drawer snaps straight to closed, with no animation and no back entry.
  if (hadDrawer && !drawer_) {
    dragging_ = false;
    animation_.stop();
    hasBackEntry_ = false;
    setFraction(0.0);
  }
  relayout();
}

void MobileDrawer::setDrawerWidth(double width) {
  drawerWidth_ = width;
  relayout();
}

void MobileDrawer::setLook(Look look) {
  look_ = look;
  update();
}

void MobileDrawer::open() {
  if (!drawer_) return;
  ensureBackEntry();
  animateTo(1.0);
}

void MobileDrawer::close() {
  // With a back entry, closing goes through removeBackEntry, which does the animating; otherwise
  // it animates directly.
  if (hasBackEntry_) {
    removeBackEntry();
  } else {
    animateTo(0.0);
  }
}

void MobileDrawer::ensureBackEntry() {
  if (hasBackEntry_) return;
  hasBackEntry_ = true;
  // The Back key is seen through the window's events, so the window is watched once an entry
  // exists.
  watchWindow();
}

void MobileDrawer::removeBackEntry() {
  if (!hasBackEntry_) return;
  hasBackEntry_ = false;
  // Removing the entry (by Back or by close) closes the drawer while it is still on screen.
  if (isVisible() || fraction_ > 0) animateTo(0.0);
}

void MobileDrawer::watchWindow() {
  QWidget* window = this->window();
  // The window can change after reparenting, so the filter moves with it.
  if (window == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = window;
  // Nothing is installed when the drawer is its own window; the application-wide filter already
  // brings its events here.
  if (watchedWindow_ && watchedWindow_ != this) watchedWindow_->installEventFilter(this);
}

void MobileDrawer::animateTo(double target) {
  animation_.stop();
  // With animations disabled, the fraction jumps straight to the target.
  if (AppTheme::of(this).disableAnimations) {
    setFraction(target);
    return;
  }
  const double distance = std::abs(target - fraction_);
  if (distance <= 0.0) return;
  animation_.setStartValue(fraction_);
  animation_.setEndValue(target);
  // The duration scales with the distance: a half sweep takes half of kFullSweepMs, and never less
  // than 1 ms.
  animation_.setDuration(std::max(1, static_cast<int>(std::lround(kFullSweepMs * distance))));
  animation_.start();
}

void MobileDrawer::setFraction(double fraction) {
  // Clamped to [0, 1]. An unchanged value skips the relayout and the signal.
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == fraction_) return;
  fraction_ = fraction;
  relayout();
  emit fractionChanged(fraction_);
}

void MobileDrawer::dragStart(double x) {
  if (!drawer_) return;
  // A drag starts if the drawer is already partly open, if swipeAnywhere is set, or if the press
  // began within kEdgeWidth of the left edge.
  dragging_ = fraction_ > 0.0 || swipeAnywhere_ || x <= kEdgeWidth;
  if (dragging_) animation_.stop();
}

void MobileDrawer::dragUpdate(double dx) {
  if (!dragging_ || drawerWidth_ <= 0) return;
  // The movement is converted to a fraction of the drawer's width: with a width of 300, a dx of 30
  // adds 0.1.
  setFraction(fraction_ + dx / drawerWidth_);
  // The back entry appears as soon as any part of the drawer shows during a drag.
  if (fraction_ > 0.0) ensureBackEntry();
}

void MobileDrawer::dragEnd(double velocity) { settle(velocity); }

void MobileDrawer::dragCancel() { settle(0.0); }

void MobileDrawer::settle(double velocity) {
  if (!dragging_) return;
  dragging_ = false;
  // A fling faster than kFlingSpeed settles by its direction. A slower release settles toward the
  // nearer end, and exactly half counts as open.
  const bool opens = std::abs(velocity) > kFlingSpeed ? velocity > 0 : fraction_ >= 0.5;
  if (opens) {
    open();
  } else {
    close();
  }
}

QRectF MobileDrawer::pageRect() const {
  const double t = fraction_;
  // The page moves right by drawerWidth × t and loses 6 × t pixels at the top and bottom. At t = 1
  // with a width of 300, it sits at x 300, y 6 and is 12 pixels shorter, keeping its full width.
  return QRectF(drawerWidth_ * t, 6.0 * t, width(), height() - 12.0 * t);
}

void MobileDrawer::relayout() {
  const double t = drawer_ ? fraction_ : 0.0;
  if (drawer_) {
    // The drawer is 14 pixels narrower than drawerWidth (never negative). When fully open, a
    // 14-pixel strip of backdrop and shadow shows between it and the page.
    drawer_->setGeometry(0, 0, static_cast<int>(std::lround(std::max(0.0, drawerWidth_ - 14.0))), height());
    drawer_->setVisible(t > 0.0);
  }
  const QRect pageGeometry = pageRect().toAlignedRect();
  if (page_) {
    page_->setGeometry(pageGeometry);
    const double radius = 36.0 * t;
    // The mask is only set above half a pixel of radius. It is a polygon, so the page's corners
    // are cut without antialiasing.
    if (radius > 0.5) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(QPointF(0, 0), pageGeometry.size()), radius, radius);
      page_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else {
      page_->clearMask();
    }
  }
  veil_->setGeometry(pageGeometry);
  veil_->setVisible(t > 0.0);
  if (t > 0.0) {
    // The veil is raised above the page on every relayout, so taps on the page reach the veil
    // instead.
    veil_->raise();
    // While open the page takes no keyboard focus: it moves to the veil.
    if (QWidget* focused = QApplication::focusWidget(); focused && page_ && page_->isAncestorOf(focused)) {
      veil_->setFocus();
    }
  }
  // Repaints the backdrop, shadow and page panel for the new fraction.
  update();
}

void MobileDrawer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void MobileDrawer::paintEvent(QPaintEvent*) {
  const double t = drawer_ ? fraction_ : 0.0;
  const AppTheme& theme = AppTheme::of(this);
  const QColor surface = theme.colorScheme.surface();
  // A set pageColor overrides the appearance panel colour.
  const QColor pagePanel = look_.pageColor.value_or(AppAppearance::panel(this, surface));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // When closed, the page panel colour fills everything, so no backdrop shows around the page.
  painter.fillRect(rect(), t > 0.0 ? look_.backdropColor : pagePanel);

  const QRectF page = pageRect();
  const double radius = 36.0 * t;
  if (t > 0.0) {
    // Blur 12, spread -2, in the scheme's shadow colour at 0.14 × t: a few widening, fading rings.
    const QColor shadow = theme.colorScheme.shadow();
    for (int ring = 6; ring >= 1; --ring) {
      // grow runs 10, 8, 6, 4, 2, 0. Each ring adds 0.14 × t / 6 of alpha, and the rings overlap,
      // so the shade builds to 0.14 × t at the page's edge.
      const double grow = ring * 2.0 - 2.0;
      QPainterPath path;
      path.addRoundedRect(page.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
      painter.fillPath(path, withAlpha(shadow, 0.14 * t / 6.0));
    }
  }
  QPainterPath pageShape;
  pageShape.addRoundedRect(page, radius, radius);
  painter.fillPath(pageShape, look_.pageColor.value_or(t > 0.0 ? surface : pagePanel));
}

bool MobileDrawer::eventFilter(QObject* watched, QEvent* event) {
  // Back is handled only while a back entry exists, and the event is consumed.
  if (watched == watchedWindow_ && event->type() == QEvent::KeyPress && hasBackEntry_) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Back) {
      removeBackEntry();
      return true;
    }
  }

  auto* widget = qobject_cast<QWidget*>(watched);
  // Only events for this widget or its descendants are handled, and only while there is a drawer.
  if (!widget || !drawer_ || (widget != this && !isAncestorOf(widget))) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pointerDown_ = true;
      pointerDragging_ = false;
      // Positions are mapped from global coordinates, so events from any child share this widget's
      // coordinates.
      pointerStart_ = pointerLast_ = mapFromGlobal(mouse->globalPosition());
      pointerClock_.start();
      pointerVelocity_ = 0.0;
      break;
    }
    case QEvent::MouseMove: {
      if (!pointerDown_) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPointF position = mapFromGlobal(mouse->globalPosition());
      if (!pointerDragging_) {
        const QPointF moved = position - pointerStart_;
        // A move becomes a drag only once horizontal travel reaches 18 pixels and exceeds the
        // vertical travel. A move of (20, 25) stays with the child, for example as a scroll.
        if (std::abs(moved.x()) < kTouchSlop || std::abs(moved.x()) < std::abs(moved.y())) break;
        pointerDragging_ = true;
        dragStart(pointerStart_.x());
        // If a drag may not start here, tracking stops until the next press.
        if (!dragging_) {
          pointerDown_ = false;
          break;
        }
      }
      // At least 1 ms of elapsed time avoids dividing by zero, and the velocity is in pixels per
      // second.
      const double elapsed = std::max<qint64>(1, pointerClock_.restart()) / 1000.0;
      pointerVelocity_ = (position.x() - pointerLast_.x()) / elapsed;
      dragUpdate(position.x() - pointerLast_.x());
      pointerLast_ = position;
      // Once dragging, moves are consumed so the children under the pointer do not act on them.
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!pointerDown_) break;
      pointerDown_ = false;
      if (pointerDragging_) {
        pointerDragging_ = false;
        dragEnd(pointerVelocity_);
        // The press was passed through, but the release ending a drag is consumed so it does not
        // complete a click in a child.
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvex
