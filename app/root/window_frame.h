#pragma once

// The resize frame of a window without a system title bar: an 8 px band along the top edge and
// the two top corners resizes the window, as do thin bands on the other edges, which the system
// frame would give and a window without one lacks. The frame steps aside while the window is
// maximised or in full screen.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace halvex {

class WindowResizeFrame : public QObject {
  Q_OBJECT

 public:
  explicit WindowResizeFrame(QWidget* window);

  bool isActive() const { return active_; }
  // The band under POINT (window coordinates) and the edges it resizes; none when no band is there.
  Qt::Edges edgesAt(const QPoint& point) const;

  static constexpr int kTopBand = 8;
  static constexpr int kEdgeBand = 4;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();

  QPointer<QWidget> window_;
  QList<QWidget*> bands_;
  bool active_ = true;
  bool raisePending_ = false;
};

}  // namespace halvex
