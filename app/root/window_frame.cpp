/*
 * Gives a frameless window invisible resize bands along its edges and corners. WindowResizeFrame
 * makes eight ResizeBand children, one per edge or corner, and places them from the window size. A
 * left press on a band hands the drag to the window system. An event filter on the window relays
 * the bands on resize or state change and raises them again after new children appear. When
 * maximised or in full screen the bands are hidden.
 */
#include "app/root/window_frame.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

namespace halvex {

namespace {

class ResizeBand : public QWidget {
 public:
  ResizeBand(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
    setObjectName(QStringLiteral("halvexResizeBand"));
    setAttribute(Qt::WA_NoSystemBackground);
    // A corner band touches one horizontal and one vertical edge.
    const bool diagonal = (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge));
    if (diagonal) {
      // Top-left and bottom-right take the falling diagonal cursor; the other two corners take the
      // rising one.
      const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
      setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      setCursor(edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
  }

  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      // The window system performs the resize from here; the event is accepted so nothing beneath
      // the band also reacts to the press.
      if (QWindow* handle = window()->windowHandle()) handle->startSystemResize(edges_);
      event->accept();
    }
  }

 private:
  Qt::Edges edges_;
};

}  // namespace

WindowResizeFrame::WindowResizeFrame(QWidget* window) : QObject(window), window_(window) {
  const Qt::Edges kinds[] = {Qt::TopEdge,
                             Qt::TopEdge | Qt::LeftEdge,
                             Qt::TopEdge | Qt::RightEdge,
                             Qt::LeftEdge,
                             Qt::RightEdge,
                             Qt::BottomEdge,
                             Qt::BottomEdge | Qt::LeftEdge,
                             Qt::BottomEdge | Qt::RightEdge};
  for (const Qt::Edges edges : kinds) bands_ << new ResizeBand(edges, window);
  window->installEventFilter(this);
  relayout();
}

Qt::Edges WindowResizeFrame::edgesAt(const QPoint& point) const {
  // While inactive no band answers, even where its old geometry lies.
  if (!active_) return {};
  for (QWidget* band : bands_) {
    if (band->geometry().contains(point)) return static_cast<ResizeBand*>(band)->edges();
  }
  return {};
}

void WindowResizeFrame::relayout() {
  raisePending_ = false;
  if (!window_) return;
  // Maximised or full-screen windows have nothing to resize, so the bands hide.
  active_ = !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  const int w = window_->width();
  const int h = window_->height();
  const int t = kTopBand;
  const int e = kEdgeBand;
  for (QWidget* band : bands_) {
    const Qt::Edges edges = static_cast<ResizeBand*>(band)->edges();
    QRect area;
    // With w=800, h=600, t=8, e=4: top (8,0,784×8), top corners 8×8, left (0,8,4×588), bottom
    // (4,596,792×4), bottom corners 4×4.
    if (edges == Qt::TopEdge) area = QRect(t, 0, w - 2 * t, t);
    else if (edges == (Qt::TopEdge | Qt::LeftEdge)) area = QRect(0, 0, t, t);
    else if (edges == (Qt::TopEdge | Qt::RightEdge)) area = QRect(w - t, 0, t, t);
    else if (edges == Qt::LeftEdge) area = QRect(0, t, e, h - t - e);
    else if (edges == Qt::RightEdge) area = QRect(w - e, t, e, h - t - e);
    else if (edges == Qt::BottomEdge) area = QRect(e, h - e, w - 2 * e, e);
    else if (edges == (Qt::BottomEdge | Qt::LeftEdge)) area = QRect(0, h - e, e, e);
    else area = QRect(w - e, h - e, e, e);
    band->setGeometry(area);
    band->setVisible(active_);
    // Raising keeps the bands above later siblings.
    if (active_) band->raise();
  }
}

bool WindowResizeFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        relayout();
        break;
      // A new child may be stacked over the bands, so a relayout raises them again.
      case QEvent::ChildAdded:
        // Whatever the window shows later must not cover the bands.
        if (!raisePending_) {
          raisePending_ = true;
          // The zero-delay relayout runs after the child is in place; raisePending_ merges a burst
          // of additions into one call, and relayout clears it.
          QTimer::singleShot(0, this, &WindowResizeFrame::relayout);
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace halvex
