#pragma once

// HoverTracker: whether the pointer is over a hand-painted widget, kept by one watcher of its
// enter and leave events instead of each row overriding them. Each change repaints the widget and
// is reported once, so a row shows its hover parts only when the state really turned.

#include <QObject>
#include <functional>

class QWidget;

namespace halvex {

class HoverTracker : public QObject {
 public:
  // Watches WIDGET (and lives as its child); CHANGED runs after every change of the state. A widget
  // being destroyed under the pointer still gets its leave: by then only its QWidget part is left,
  // so CHANGED must not reach into the row on a leave.
  HoverTracker(QWidget* widget, std::function<void(bool hovered)> changed = {});

  bool isHovered() const { return hovered_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set(bool hovered);

  QWidget* widget_;

  std::function<void(bool)> changed_;
  bool hovered_ = false;
};

}  // namespace halvex
