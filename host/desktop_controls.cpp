/*
 * Handles the two control methods of the settings channel. desktopControls turns a four-value list
 * into the desktop edge's on/off state, the current control id, the pause flag, and a shown or
 * hidden DesktopControlBar. desktopIndicator shows or hides a click-through label carrying the
 * given text. Bar clicks come back through buttonClicked to pressButton, which combines the button
 * id with the stored paused_ flag and emits commandChosen with controlId_. Both windows are made
 * on first use and afterwards only hidden, not destroyed, while this object lives.
 */
#include "host/desktop_controls.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "host/control_bar_picture.h"
#include "host/platform/desktop_windows.h"

namespace halvex::host {

using channel::EncodableList;
using channel::EncodableValue;

namespace {

// Top centre of the work area of the screen in front, 12 DIP below its top.
QPoint topCentre(const QSize& size) {
  const QScreen* screen = foregroundScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // The x is the left edge plus half the free width: with an area at left 0 and 1920 wide and a
  // bar 400 wide, x is (0 + 0 + 1920 - 400) / 2 = 760. The y is the area's top plus 12.
  return QPoint((area.left() + area.left() + area.width() - size.width()) / 2, area.top() + 12);
}

}  // namespace

DesktopControls::DesktopControls(std::function<void(unsigned long long)> startPointerSwap,
                                 const DesktopAnimations* animations)
    : edge_(std::move(startPointerSwap), animations) {}

DesktopControls::~DesktopControls() {
  edge_.setOn(false);
}

void DesktopControls::desktopControls(const EncodableValue& argument, channel::MethodResult result) {
  const auto* list = argument.as<EncodableList>();
  // Four values of the right kinds, or nothing changes.
  if (!list || list->size() != 4 || !(*list)[0].is<std::string>() || !(*list)[1].is<std::string>() ||
      !(*list)[2].is<bool>() || !(*list)[3].is<bool>()) {
    result.error("controls", "Invalid control state");
    return;
  }
  // The edge is switched before any early return, so it follows the fourth value even when the id
  // is empty or the bar fails to render.
  edge_.setOn(*(*list)[3].as<bool>());
  // Stored before the empty check, so an empty id also clears the id pressButton sends, and later
  // bar clicks do nothing.
  controlId_ = *(*list)[0].as<std::string>();
  paused_ = *(*list)[2].as<bool>();
  if (controlId_.empty()) {
    if (bar_) bar_->hide();
    result.success();
    return;
  }
  // Taken before the bar may be created. Only a bar that was absent or hidden is moved to the top
  // centre, so one already on screen keeps its place while its picture changes.
  const bool wasHidden = !bar_ || !bar_->isVisible();
  if (!bar_) {
    bar_ = std::make_unique<DesktopControlBar>();
    connect(bar_.get(), &DesktopControlBar::buttonClicked, this, [this](int buttonId) { pressButton(buttonId); });
  }
  // On failure the id, paused_ and the edge are already updated. A visible bar keeps its old
  // picture, and a hidden one stays hidden.
  if (!bar_->present(QString::fromStdString(*(*list)[1].as<std::string>()), paused_)) {
    result.error("controls", "Cannot render control bar");
    return;
  }
  if (wasHidden) {
    bar_->move(topCentre(bar_->size()));
    bar_->show();
    bar_->raise();
  }
  result.success();
}

void DesktopControls::pressButton(int buttonId) {
  // Clicks that arrive while no control id is set send nothing.
  if (controlId_.empty()) return;
  if (buttonId == kControlBarStopButtonId) {
    emit commandChosen(controlId_, DesktopControlAction::Stop);
  } else if (buttonId == kControlBarPauseButtonId) {
    // The choice uses paused_ as last set by desktopControls, not by the click: true asks to
    // resume, false asks to pause. Any other id sends nothing.
    emit commandChosen(controlId_, paused_ ? DesktopControlAction::Resume : DesktopControlAction::Pause);
  }
}

void DesktopControls::desktopIndicator(const EncodableValue& argument, channel::MethodResult result) {
  const auto* text = argument.as<std::string>();
  // A non-string argument or an empty text hides the indicator and still answers success.
  if (!text || text->empty()) {
    if (indicator_) indicator_->hide();
    result.success();
    return;
  }
  if (!indicator_) {
    // Made once, as a frameless topmost tool window that takes neither focus nor input, so clicks
    // on it reach what lies beneath.
    indicator_ = std::make_unique<QLabel>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                       Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                                       Qt::X11BypassWindowManagerHint);
    indicator_->setAttribute(Qt::WA_ShowWithoutActivating);
    indicator_->setAlignment(Qt::AlignCenter);
    indicator_->setTextFormat(Qt::PlainText);
    indicator_->setWindowOpacity(245 / 255.0);
    indicator_->setFixedSize(300, 38);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    indicator_->setFont(font);
    indicator_->setStyleSheet(QStringLiteral("background: #F5F7F6; color: #212728;"));
    // The mask keeps a rounded rectangle of radius 19, half of the 38-pixel height, so both ends
    // are full semicircles.
    QBitmap shape(indicator_->size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRect(QPoint(0, 0), indicator_->size()), 19, 19);
    painter.end();
    indicator_->setMask(shape);
  }
  // A 200-unit text keeps its first 127 units here.
  QString given = QString::fromStdString(*text).left(kIndicatorTextUnits);
  // Never half a character at the cut.
  if (!given.isEmpty() && given.back().isHighSurrogate()) given.chop(1);
  // The fixed prefix is added after the cut, so only the given text is ever shortened.
  indicator_->setText(QStringLiteral("Halvex 正在操作电脑  ·  ") + given);
  // Placed again on every call, so the indicator follows the screen in front.
  indicator_->move(topCentre(indicator_->size()));
  indicator_->show();
  indicator_->raise();
  result.success();
}

}  // namespace halvex::host
