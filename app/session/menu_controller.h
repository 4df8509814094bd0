#pragma once

// MenuController: whether one drop-down of the window is open. The workspace state owns one per
// composer drop-down, so a menu stays open or closed across the composer's rebuilds and one menu
// can close another; the drop-down view shows its panel while `isOpen` holds.

#include <QObject>

namespace halvex {

class MenuController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  bool isOpen() const { return open_; }
  void open() { setOpen(true); }
  void close() { setOpen(false); }

 signals:
  void openChanged(bool open);

 private:
  void setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    emit openChanged(open);
  }

  bool open_ = false;
};

}  // namespace halvex
