/*
 * Implements the desktop edge. A DesktopEdgeWindow is a topmost, click-through, never-activated
 * window that covers the screen in front, is masked to a ring, and is repainted on a timer.
 * DesktopEdge owns at most one such window and creates or destroys it through setOn. Once placed,
 * the window's timer calls place and update on every tick, so the ring follows the screen in front
 * and redraws its pieces for the current phase. Each new ring starts the pointer swap with its
 * native window id. desktopToolPointerSwap builds that swap as a detached run of the desktop tool
 * found beside the executable.
 */
#include "host/desktop_edge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>

#include <cmath>

#include "host/edge_ring.h"
#include "host/platform/desktop_windows.h"

namespace halvex::host {

DesktopEdgeWindow::DesktopEdgeWindow(bool animates)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint),
      animates_(animates) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(kEdgeOpacity / 255.0);
  // A 1×1 placeholder until place gives it the monitor's geometry. The timer is started only by
  // place.
  setGeometry(0, 0, 1, 1);
  setNativeWindowClass(this, kDesktopEdgeClassName);
  tick_.setInterval(kEdgeTickMs);
  // Each tick reruns place, which returns early while the monitor is unchanged and the window is
  // visible.
  QObject::connect(&tick_, &QTimer::timeout, this, [this] {
    place();
    update();
  });
}

void DesktopEdgeWindow::setAnimates(bool animates) {
  // Repaints only on a real change, because paintEvent reads animates_ when it computes the phase.
  if (animates == animates_) return;
  animates_ = animates;
  update();
}

int DesktopEdgeWindow::thickness() const {
  // The thickness is chosen for the screen's density, as 96 times the device pixel ratio rounded.
  // A ratio of 1.5 passes 144.
  return edgeThickness(static_cast<int>(std::lround(96 * devicePixelRatioF())));
}

void DesktopEdgeWindow::place() {
  const QScreen* screen = foregroundScreen();
  if (!screen) return;
  const QRect monitor = screen->geometry();
  // With the timer ticking, this is the usual path.
  if (geometry() == monitor && isVisible()) return;
  setGeometry(monitor);
  // In logical pixels: the ring is THICKNESS device pixels wide.
  const int logical = std::max(1, static_cast<int>(std::ceil(thickness() / devicePixelRatioF())));
  setMask(edgeRingRegion(monitor, logical));
  if (!isVisible()) show();
  raise();
  if (!tick_.isActive()) tick_.start();
}

void DesktopEdgeWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal ratio = devicePixelRatioF();
  // Pieces are laid out in device pixels, as the ring's width is.
  painter.scale(1 / ratio, 1 / ratio);
  // The painted area in device pixels: a window 1280 wide at ratio 1.5 becomes 1920.
  const int width = static_cast<int>(std::lround(this->width() * ratio));
  const int height = static_cast<int>(std::lround(this->height() * ratio));
  const double phase = edgePhase(QDateTime::currentMSecsSinceEpoch(), animates_);
  for (const EdgePiece& piece : edgePieces(width, height, thickness(), phase)) {
    painter.fillRect(piece.rect, piece.colour);
  }
}

DesktopEdge::DesktopEdge(std::function<void(unsigned long long)> startPointerSwap,
                         const DesktopAnimations* animations)
    : startPointerSwap_(std::move(startPointerSwap)), animations_(animations) {}

DesktopEdge::~DesktopEdge() = default;

void DesktopEdge::setOn(bool on) {
  if (!on) {
    // Destroying the window also stops its timer. Turning off when no ring exists does nothing.
    window_.reset();
    return;
  }
  // A second on keeps the existing ring, so the pointer swap runs once per ring.
  if (window_) return;
  // The desktop's animation switch counts as on when unknown.
  window_ = std::make_unique<DesktopEdgeWindow>(!animations_ || animations_->enabled());
  if (animations_) {
    // The window is the connection's context, so the connection ends with the ring. The captured
    // QPointer is null once the animations object is gone, and the check skips the call then.
    QObject::connect(animations_.data(), &DesktopAnimations::changed, window_.get(),
                     [ring = window_.get(), animations = animations_] {
                       if (animations) ring->setAnimates(animations->enabled());
                     });
  }
  window_->place();
  // Runs after place, once the ring is on screen.
  if (startPointerSwap_) startPointerSwap_(static_cast<unsigned long long>(window_->winId()));
}

std::function<void(unsigned long long)> desktopToolPointerSwap(const QString& executable) {
  // An unknown program path gives an empty function, which setOn skips.
  if (executable.isEmpty()) return {};
  const QString tool = QFileInfo(executable).absolutePath() + QStringLiteral("/halvex_desktop_tools");
  return [tool](unsigned long long windowId) {
    // A tool that cannot start leaves the ring without the pointer swap.
    QProcess::startDetached(tool, {QStringLiteral("ice-pointer"), QString::number(QCoreApplication::applicationPid()),
                                   QString::number(windowId)});
  };
}

}  // namespace halvex::host
