#pragma once

// AvatarButton: an avatar that starts choosing a new picture ("更换头像"). On the desktop a
// translucent dark cover with a white camera shows over the circle while the pointer is over it or
// it has the keyboard focus; on touch layouts a small camera badge sits at its lower right for good.

#include <QPushButton>

namespace halvex {

class AvatarButton : public QPushButton {
  Q_OBJECT

 public:
  // CHILD (the avatar, a circle of the button's size) is placed inside the button.
  AvatarButton(QWidget* child, bool touch, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  bool isHovered() const { return hovered_; }
  // Whether the camera mark shows now (the desktop cover, or the touch badge).
  bool isMarkShown() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QWidget* child_;
  QWidget* mark_;
  bool touch_;
  bool hovered_ = false;
};

}  // namespace halvex
