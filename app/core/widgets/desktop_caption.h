#pragma once

// DesktopCaption: the caption of a window without a system title bar. A drag area takes the free
// width (dragging moves the window, a double click maximises or restores it), then the buttons
// minimise, maximise or restore, and close. The middle button follows the window's maximised
// state however it changes.

#include <QPointer>
#include <QWidget>
#include <optional>

namespace halvex {

class StyledButton;

class WindowDragArea : public QWidget {
  Q_OBJECT

 public:
  explicit WindowDragArea(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The window manager takes the pointer once a move starts, so a move begins only when the
  // pressed pointer travels; a click stays a click and two make the double click.
  std::optional<QPointF> pressedAt_;
};

class DesktopCaption : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopCaption(QWidget* parent = nullptr);

  // Whether the window is maximised: none until the caption has a window to ask.
  std::optional<bool> maximized() const { return maximized_; }

  StyledButton* minimizeButton() const { return minimize_; }
  StyledButton* maximizeButton() const { return maximize_; }
  StyledButton* closeButton() const { return close_; }
  WindowDragArea* dragArea() const { return dragArea_; }

  static constexpr int kButtonWidth = 46;
  static constexpr int kButtonHeight = 40;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attachToWindow();
  void setMaximized(bool maximized);
  void toggleMaximized();

  WindowDragArea* dragArea_ = nullptr;
  StyledButton* minimize_ = nullptr;
  StyledButton* maximize_ = nullptr;
  StyledButton* close_ = nullptr;
  QPointer<QWidget> window_;
  std::optional<bool> maximized_;
};

}  // namespace halvex
