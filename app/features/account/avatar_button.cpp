/*
 * Wraps the avatar widget in a flat push button and paints a camera mark over it in a separate
 * child widget. The button paints nothing itself; place() centres the avatar, stretches the mark
 * over the whole button and raises it, and the hover and focus handlers only repaint the mark,
 * which asks isMarkShown() on each paint.
 */
#include "app/features/account/avatar_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {

// The camera mark, drawn above the avatar (a sibling painted after it).
class CameraMark : public QWidget {
 public:
  CameraMark(const AvatarButton* button, bool touch, QWidget* parent) : QWidget(parent), button_(button), touch_(touch) {
    // Clicks pass through the mark to the button below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!button_->isMarkShown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF whole = rect();
    if (touch_) {
      // The badge is 36% of the width, at least 18: width 64 gives 23.04 and width 40 gives 18;
      // the icon is 4 smaller, at most 16, so 16 and 14.
      const double side = std::max(18.0, whole.width() * 0.36);
      const QRectF badge(whole.right() - side, whole.bottom() - side, side, side);
      painter.setBrush(QColor(0x42, 0x42, 0x42));
      painter.drawEllipse(badge);
      AppIcon::paint(painter, badge, QStringLiteral("camera"), Qt::white, std::min(16.0, side - 4));
      return;
    }
    painter.setBrush(QColor(0, 0, 0, 0x73));
    painter.drawEllipse(whole);
    AppIcon::paint(painter, whole, QStringLiteral("camera"), Qt::white, 16);
  }

 private:
  const AvatarButton* button_;
  bool touch_;
};

}  // namespace

AvatarButton::AvatarButton(QWidget* child, bool touch, QWidget* parent)
    : QPushButton(parent), child_(child), touch_(touch) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("更换头像"));
  setAccessibleName(QStringLiteral("更换头像"));
  setFocusPolicy(Qt::StrongFocus);
  if (child_) {
    child_->setParent(this);
    // Mouse events pass through the avatar too, so the button gets every click.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(child_->size());
    setFixedSize(child_->size());
  }
  mark_ = new CameraMark(this, touch_, this);
  place();
}

// Touch layouts always show the badge; on the desktop the cover needs an enabled button that is
// hovered or focused.
bool AvatarButton::isMarkShown() const {
  if (touch_) return true;
  return isEnabled() && (hovered_ || hasFocus());
}

void AvatarButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  hovered_ = true;
  mark_->update();
}

void AvatarButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  hovered_ = false;
  mark_->update();
}

// Only repaints; isMarkShown() reads the focus from hasFocus() itself.
void AvatarButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  mark_->update();
}

void AvatarButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  mark_->update();
}

void AvatarButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  place();
}

void AvatarButton::paintEvent(QPaintEvent*) {
  // The avatar is the button's whole face; the round tap area needs no frame of its own.
}

void AvatarButton::place() {
  if (child_) child_->move((width() - child_->width()) / 2, (height() - child_->height()) / 2);
  mark_->setGeometry(rect());
  // Keeps the mark above the avatar, which became a child first.
  mark_->raise();
}

}  // namespace halvex
