#pragma once

// The always-on-top control bar while the assistant operates the desktop: says what is being
// operated and whether the user has taken over, with take-over/continue and stop buttons. It
// never takes the focus, so the operated window keeps it through every click on the bar.

#include <QImage>
#include <QWidget>

namespace halvex::host {

inline constexpr int kControlBarPauseButtonId = 21;
inline constexpr int kControlBarStopButtonId = 22;

class DesktopControlBar : public QWidget {
  Q_OBJECT

 public:
  DesktopControlBar();

  // Draws the bar for LABEL and PAUSED; false when the picture cannot be made, and the bar then
  // keeps its previous picture.
  bool present(const QString& label, bool paused);
  bool isPaused() const { return paused_; }
  const QString& statusText() const { return statusText_; }
  // The text of the button under POINT (bar coordinates), empty when none.
  QString buttonTextAt(const QPoint& point) const;
  // The id of the button at POINT, 0 when none.
  static int buttonAt(const QPoint& point);

 signals:
  void buttonClicked(int buttonId);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  QString statusText_;
  bool paused_ = false;
  int pressedButton_ = 0;  // the button under the left press, until its release
};

}  // namespace halvex::host
