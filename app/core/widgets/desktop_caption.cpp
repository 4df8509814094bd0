/*
 * Builds the caption bar of a frameless window. A drag area hands pointer moves to the window
 * system and toggles maximising on a double click. Minimise, maximise or restore, and close
 * buttons follow it. The caption watches its top-level window through an event filter and attaches
 * again whenever it is reparented or shown. It mirrors the window's maximised state in the middle
 * button's icon and tooltip. The buttons act only on the watched window, so they do nothing until
 * the caption sits inside one.
 */
#include "app/core/widgets/desktop_caption.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

constexpr QRgb kCloseHoverFill = 0xFFC42B1C;

// Fixed 46 × 40 flat button with no corners or padding. When hovered, the close button draws a
// white glyph on the kCloseHoverFill colour; the others take the shared hover overlay.
StyledButton* captionButton(const QString& tooltip, const QString& icon, bool isClose, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setIconName(icon, 16);
  button->setFixedSize(DesktopCaption::kButtonWidth, DesktopCaption::kButtonHeight);
  button->setCursor(Qt::ArrowCursor);
  button->setStyleProvider([isClose](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    const QColor onSurface = scheme.onSurface();
    ButtonStyle style;
    style.cornerRadius = 0;
    style.padding = QMarginsF();
    style.minimumSize = QSizeF();
    style.shrinkWrapTapTarget = true;
    style.foreground = [onSurface, isClose](const WidgetStates& states) -> std::optional<QColor> {
      if (isClose && states.hovered) return QColor::fromRgba(0xFFFFFFFF);
      return onSurface;
    };
    if (isClose) {
      style.background = [](const WidgetStates& states) -> std::optional<QColor> {
        if (states.hovered) return QColor::fromRgba(kCloseHoverFill);
        return std::nullopt;
      };
    } else {
      style.background = HalvexStyle::hoverOverlay(scheme);
    }
    return style;
  });
  return button;
}

void toggleMaximizedOf(QWidget* window) {
  if (!window) return;
  if (window->isMaximized()) {
    window->showNormal();
  } else {
    window->showMaximized();
  }
}

}  // namespace

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressedAt_ = event->globalPosition();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
  if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
      (event->globalPosition() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    pressedAt_.reset();
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_.reset();
  QWidget::mouseReleaseEvent(event);
}

void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Dropping the press keeps the second click of a double click from starting a move.
    pressedAt_.reset();
    toggleMaximizedOf(window());
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

DesktopCaption::DesktopCaption(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  dragArea_ = new WindowDragArea(this);
  minimize_ = captionButton(QStringLiteral("最小化"), QStringLiteral("minus"), false, this);
  maximize_ = captionButton(QStringLiteral("最大化"), QStringLiteral("window-maximize"), false, this);
  close_ = captionButton(QStringLiteral("关闭窗口"), QStringLiteral("x"), true, this);
  layout->addWidget(dragArea_, 1);
  layout->addWidget(minimize_);
  layout->addWidget(maximize_);
  layout->addWidget(close_);
  setFixedHeight(kButtonHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  connect(minimize_, &QAbstractButton::clicked, this, [this] {
    if (window_) window_->showMinimized();
  });
  connect(maximize_, &QAbstractButton::clicked, this, &DesktopCaption::toggleMaximized);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (window_) window_->close();
  });
  attachToWindow();
}

void DesktopCaption::attachToWindow() {
  QWidget* window = this->window();
  // A caption without a parent is its own window. Treating that as no window keeps the filter off
  // the caption itself and leaves the buttons inert.
  if (window == this) window = nullptr;  // not inside a window yet
  if (window == window_) return;
  // The filter leaves the old window first, so only the current window's state changes reach the
  // caption.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (!window_) return;
  window_->installEventFilter(this);
  setMaximized(window_->isMaximized());
}

void DesktopCaption::setMaximized(bool maximized) {
  maximized_ = maximized;
  maximize_->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
  maximize_->setAccessibleName(maximize_->toolTip());
  maximize_->setIconName(maximized ? QStringLiteral("window-restore") : QStringLiteral("window-maximize"), 16);
}

void DesktopCaption::toggleMaximized() {
  if (!window_) return;
  // Decided by the known state, as the button shows it.
  if (maximized_.value_or(false)) {
    window_->showNormal();
  } else {
    window_->showMaximized();
  }
}

bool DesktopCaption::event(QEvent* event) {
  // Reparenting or a first show can put the caption in another window. attachToWindow returns
  // early when the window is unchanged.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attachToWindow();
  return QWidget::event(event);
}

bool DesktopCaption::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const bool maximized = window_->isMaximized();
    // value_or(!maximized) makes an unknown state always count as different, while a known, equal
    // state skips the update.
    if (maximized != maximized_.value_or(!maximized)) setMaximized(maximized);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvex
