#include "host/host_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace halvex::host {

QSize initialWindowSize(const QSize& workArea) {
  return kInitialWindowSize.boundedTo(workArea);
}

QSize minimumWindowSize(HostRole role, const QSize& workArea) {
  const QSize base = role == HostRole::BrowserWindow ? kMinimumBrowserWindowSize : kMinimumWindowSize;
  return base.boundedTo(workArea);
}

AppHostWindow::AppHostWindow(HostRole role, QWidget* parent) : QWidget(parent), role_(role) {
  setWindowTitle(QStringLiteral("Halvex"));

  // Without a screen (no display yet) the rules apply unbounded.
  QRect workArea(QPoint(0, 0), kInitialWindowSize.expandedTo(kMinimumWindowSize));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    workArea = screen->availableGeometry();
  }
  setMinimumSize(minimumWindowSize(role, workArea.size()));
  const QSize size = initialWindowSize(workArea.size());
  // Centred on the work area; a side that fills it starts at its edge.
  setGeometry(QRect(workArea.topLeft() + QPoint((workArea.width() - size.width()) / 2,
                                                (workArea.height() - size.height()) / 2),
                    size));
}

}  // namespace halvex::host
