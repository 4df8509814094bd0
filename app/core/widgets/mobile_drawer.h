#pragma once

// MobileDrawer: the sliding navigation drawer of the touch workspace (inactive on desktop). The
// page slides right to uncover the drawer, shrinking into a rounded, shadowed card under a veil;
// a tap on the veil or the system Back closes it. Drags follow the finger and settle by speed or
// by how far the drawer is open.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

#include <QElapsedTimer>

namespace halvex {

class MobileDrawer : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    std::optional<QColor> pageColor;  // replaces the page's panel colour
    QColor backdropColor;             // shown beside the open drawer
  };

  MobileDrawer(double drawerWidth, QWidget* drawer, bool swipeAnywhere, QWidget* page, Look look,
               QWidget* parent = nullptr);

  void open();
  void close();

  double fraction() const { return fraction_; }
  bool isDragging() const { return dragging_; }
  bool hasBackEntry() const { return hasBackEntry_; }
  bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
  QWidget* drawer() const { return drawer_; }
  QWidget* page() const { return page_; }
  QWidget* veil() const { return veil_; }

  void setDrawer(QWidget* drawer);
  void setDrawerWidth(double width);
  void setSwipeAnywhere(bool swipeAnywhere) { swipeAnywhere_ = swipeAnywhere; }
  void setLook(Look look);

  // The horizontal drag, in the drawer's coordinates and pixels per second.
  void dragStart(double x);
  void dragUpdate(double dx);
  void dragEnd(double velocity);
  void dragCancel();

  // The page's place for the present fraction.
  QRectF pageRect() const;

  static constexpr int kFullSweepMs = 235;
  static constexpr double kFlingSpeed = 365.0;
  static constexpr double kEdgeWidth = 48.0;

 signals:
  void fractionChanged(double fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void settle(double velocity);
  void animateTo(double target);
  void setFraction(double fraction);
  void ensureBackEntry();
  void removeBackEntry();  // its removal closes the drawer
  void relayout();
  void watchWindow();

  double drawerWidth_;
  QPointer<QWidget> drawer_;
  bool swipeAnywhere_;
  QPointer<QWidget> page_;
  Look look_;
  QWidget* veil_ = nullptr;
  QVariantAnimation animation_;
  double fraction_ = 0.0;
  bool dragging_ = false;
  bool hasBackEntry_ = false;
  QPointer<QWidget> watchedWindow_;

  // Pointer tracking for drags that start on the page or the veil.
  bool pointerDown_ = false;
  bool pointerDragging_ = false;
  QPointF pointerStart_;
  QPointF pointerLast_;
  QElapsedTimer pointerClock_;
  double pointerVelocity_ = 0.0;
};

}  // namespace halvex
