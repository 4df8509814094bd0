/*
 * Places and drives the composer's drop-down panels. placeComposerMenu is a pure function that
 * picks width, side, left edge and height limit from the overlay and button geometry. ComposerMenu
 * paints the button and follows its MenuController's openChanged signal, building the panel
 * through the owner's builder when it opens and deleting it when it closes. Pressing the button
 * only asks the controller to open or close, so the panel appears or goes only through follow().
 * While a panel exists, an application-wide event filter closes the controller on presses outside
 * it.
 */
#include "app/features/composer/composer_menu.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/session/menu_controller.h"

namespace halvex {

namespace {

// kMargin keeps the panel off the overlay's side edges, kGap is kept free at the far end of each
// side's room, and kOffset separates the panel from the button.
constexpr int kMargin = 8;
constexpr int kGap = 13;
constexpr int kOffset = 5;
// Room above of at least this many pixels opens the panel above even when there is more room
// below.
constexpr int kRoomForAbove = 200;
constexpr int kIconSize = 16;
constexpr int kChevronSize = 14;
constexpr int kSpacing = 5;
constexpr int kPadding = 8;
constexpr int kHeight = 30;
constexpr int kPanelMargin = 6;

}  // namespace

// Example: overlay 800x600, button at (100,500) of 120x30, preferred width 208, no insets: width
// 208, roomAbove 487, roomBelow 57, so above; maxHeight 487, left 100, edge 495 (the panel's
// bottom).
ComposerMenuPlacement placeComposerMenu(QSize overlay, QRect button, int preferredWidth, int topInset, int bottomInset,
                                        int bottomPadding) {
  ComposerMenuPlacement placement;
  // The width is never more than the overlay less two margins, and never negative.
  placement.width = std::clamp(overlay.width() - 16, 0, std::max(preferredWidth, 0));
  // QRect's bottom() is the last row; the button's bottom edge lies one below it.
  const int buttonBottom = button.y() + button.height();
  const int roomAbove = button.y() - topInset - kGap;
  const int roomBelow = overlay.height() - bottomPadding - bottomInset - buttonBottom - kGap;
  // Ties go above.
  placement.above = roomAbove >= kRoomForAbove || roomAbove >= roomBelow;
  placement.maxHeight = std::max(placement.above ? roomAbove : roomBelow, 0);
  // The max keeps the clamp's bounds ordered when the overlay is narrower than the panel; the
  // panel is then pinned at kMargin.
  placement.left = std::clamp(button.x(), kMargin, std::max(overlay.width() - placement.width - kMargin, kMargin));
  placement.edge = placement.above ? button.y() - kOffset : buttonBottom + kOffset;
  return placement;
}

// ---- the button ----

ComposerMenu::ComposerMenu(QString label, QString icon, int width, MenuController* controller,
                           PanelBuilder panelBuilder, QWidget* parent)
    : QWidget(parent),
      label_(std::move(label)),
      icon_(std::move(icon)),
      width_(width),
      controller_(controller),
      panelBuilder_(std::move(panelBuilder)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFont(AppTheme::of(this).font(HalvexStyle::chatMenuText(this)));
  // Without a controller the button never opens: press() returns early.
  if (controller_) {
    connect(controller_, &MenuController::openChanged, this, &ComposerMenu::follow);
  }
}

ComposerMenu::~ComposerMenu() {
  qApp->removeEventFilter(this);
  // The panel's parent is the overlay window, not this button, so without this it would outlive
  // the button.
  if (panel_) delete panel_.data();
}

void ComposerMenu::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  // The size hint depends on the label's width.
  updateGeometry();
  update();
}

void ComposerMenu::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  update();
}

QColor ComposerMenu::foreground() const {
  const AppTheme& theme = AppTheme::of(this);
  const bool dark = theme.isDark();
  // Hover while enabled comes first, then the active colour, then the plain one.
  if (isEnabled() && hovered_) return dark ? theme.colorScheme.onSurface() : QColor(Qt::black);
  if (active_) return QColor::fromRgba(dark ? 0xFF8DB2FF : 0xFF245FC7);
  return theme.colorScheme.onSurfaceVariant();
}

QSize ComposerMenu::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(label_);
  // Example: a 60 px label gives 8+16+5+60+5+14+8 = 116 by 30.
  return {kPadding + kIconSize + kSpacing + text + kSpacing + kChevronSize + kPadding, kHeight};
}

QSize ComposerMenu::minimumSizeHint() const {
  // The label gives way first: the icon and the chevron always show.
  return {kPadding + kIconSize + kSpacing + kSpacing + kChevronSize + kPadding, kHeight};
}

void ComposerMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  if (hoverBackground_ && hovered_ && isEnabled()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(HalvexStyle::hoverTint(scheme));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  const QColor color = foreground();
  const QRectF icon(kPadding, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
  AppIcon::paint(painter, icon, icon_, color, kIconSize);
  const QRectF chevron(width() - kPadding - kChevronSize, (height() - kChevronSize) / 2.0, kChevronSize, kChevronSize);
  const bool open = panel_ != nullptr;
  AppIcon::paint(painter, chevron, open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), color,
                 kChevronSize);
  const int textLeft = kPadding + kIconSize + kSpacing;
  // At the minimum width the text box is 0 wide and the label is elided away entirely.
  const int textWidth = std::max(0, int(chevron.left()) - kSpacing - textLeft);
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(label_, Qt::ElideRight, textWidth));
}

void ComposerMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void ComposerMenu::press() {
  if (!isEnabled() || !controller_) return;
  // A press while open closes; otherwise onOpen_ runs before open() so the sibling menu closes
  // first.
  if (controller_->isOpen()) {
    controller_->close();
    return;
  }
  if (onOpen_) onOpen_();
  controller_->open();
}

void ComposerMenu::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void ComposerMenu::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void ComposerMenu::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void ComposerMenu::follow(bool open) {
  if (open) {
    showPanel();
  } else {
    hidePanel();
  }
}

void ComposerMenu::showPanel() {
  // Another composer of the window (hidden behind the shown one) leaves the panel to it.
  if (panel_ || !isVisible() || !panelBuilder_) return;
  QWidget* overlay = window();
  QPointer<MenuController> controller = controller_;
  // Only asks the controller to close; deletion follows through follow(false).
  const auto close = [controller] {
    if (controller) controller->close();
  };
  QWidget* content = panelBuilder_(close);
  // With no content no panel is shown, though the controller already reports open.
  if (!content) return;
  panel_ = new ComposerMenuPanel(content, overlay);
  connect(panel_, &ComposerMenuPanel::escapePressed, this, close);
  // The button's rectangle in overlay coordinates.
  const QRect button(mapTo(overlay, QPoint(0, 0)), size());
  panel_->place(placeComposerMenu(overlay->size(), button, width_));
  panel_->show();
  panel_->raise();
  // Focus lets Escape reach the panel's keyPressEvent.
  panel_->setFocus(Qt::PopupFocusReason);
  qApp->installEventFilter(this);
  update();
}

void ComposerMenu::hidePanel() {
  qApp->removeEventFilter(this);
  // deleteLater because hiding may run while the panel's own content is still handling the event
  // that closed it.
  if (panel_) panel_->deleteLater();
  panel_ = nullptr;
  update();
}

bool ComposerMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && panel_) {
    // Presses in other top-level windows also count as inside. The event is always passed on, and
    // a press on the button is left to its release, which toggles through press().
    auto* target = qobject_cast<QWidget*>(watched);
    // The button's own press toggles the menu; a press anywhere else but the panel closes it.
    const bool inside = target && (target == this || target == panel_.data() || panel_->isAncestorOf(target) ||
                                   target->window() != panel_->window());
    if (!inside && controller_) controller_->close();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the panel ----

ComposerMenuPanel::ComposerMenuPanel(QWidget* content, QWidget* overlay) : QFrame(overlay), content_(content) {
  setObjectName(QStringLiteral("composerMenuPanel"));
  // Strong focus lets the panel hold focus and receive Escape.
  setFocusPolicy(Qt::StrongFocus);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(18);
  shadow->setOffset(0, 3);
  shadow->setColor(QColor(0, 0, 0, 48));
  setGraphicsEffect(shadow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // A resizable widget follows the viewport's width, so content wraps to the panel's width.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Scroll area, viewport and content stay transparent so the rounded surface drawn in paintEvent
  // shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);
  layout->addWidget(scroll_);
}

void ComposerMenuPanel::place(const ComposerMenuPlacement& placement) {
  placement_ = placement;
  // Wrapped text is as tall as the panel's width makes it, not as its unconstrained hint.
  const int contentWidth = std::max(placement.width - 2 * kPanelMargin, 0);
  const int forWidth = content_->hasHeightForWidth() ? content_->heightForWidth(contentWidth) : -1;
  const int wanted = (forWidth >= 0 ? forWidth : content_->sizeHint().height()) + 2 * kPanelMargin;
  // Example: content 120 high gives wanted 132; with maxHeight 487 the panel is 132 high without a
  // scroll bar, with maxHeight 100 it is 100 high and scrolls.
  const int height = std::min(wanted, placement.maxHeight);
  // Content that fits gets no scroll bar: one shown while the panel was still small would stay,
  // narrowing the wrapped text until it no longer fits.
  scroll_->setVerticalScrollBarPolicy(wanted <= placement.maxHeight ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  // Above, the panel grows upward from edge; below, it hangs from edge.
  const int top = placement.above ? placement.edge - height : placement.edge;
  setGeometry(placement.left, top, placement.width, height);
}

void ComposerMenuPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // ComposerMenu connects this signal to closing its controller.
    emit escapePressed();
    return;
  }
  QFrame::keyPressEvent(event);
}

void ComposerMenuPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surfaceContainerLowest());
  // The half-pixel inset keeps the 1 px outline inside the widget and sharp.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace halvex
