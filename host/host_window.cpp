#include "host/host_window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "host/platform/placement_store.h"
#include "host/window_placement.h"

namespace halvex::host {

QSize initialWindowSize(const QSize& workArea) {
  return kInitialWindowSize.boundedTo(workArea);
}

QSize minimumWindowSize(HostRole role, const QSize& workArea) {
  const QSize base = role == HostRole::BrowserWindow ? kMinimumBrowserWindowSize : kMinimumWindowSize;
  return base.boundedTo(workArea);
}

AppHostWindow::AppHostWindow(HostRole role, PlacementStore* placementStore, QWidget* parent)
    : QWidget(parent), role_(role), placementStore_(placementStore) {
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

bool AppHostWindow::restoreWindowPlacement() {
  std::optional<WindowPlacement> placement;
  if (placementStore_) {
    if (const std::optional<QByteArray> record = placementStore_->read()) placement = parseWindowPlacement(*record);
  }
  if (placement) {
    QList<QRect> screens;
    QList<QRect> workAreas;
    for (const QScreen* screen : QGuiApplication::screens()) {
      screens << screen->geometry();
      workAreas << screen->availableGeometry();
    }
    const QRect saved = restoredGeometry(*placement, QSize(0, 0));
    const int nearest = nearestWorkArea(saved, workAreas);
    const QSize minimum = nearest >= 0 ? minimumWindowSize(role_, workAreas[nearest].size())
                                       : minimumWindowSize(role_, kInitialWindowSize.expandedTo(kMinimumWindowSize));
    setGeometry(keptOnScreen(restoredGeometry(*placement, minimum), screens, workAreas));
  }
  showNormal();
  if (!isVisible()) show();
  return isVisible();
}

bool AppHostWindow::showAndActivate() {
  if (isMinimized()) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  show();
  raise();
  activateWindow();
  return isVisible() && !isMinimized();
}

void AppHostWindow::saveWindowPlacement() {
  if (!isMainWindow() || !placementStore_) return;
  QRect normal = normalGeometry();
  if (normal.isEmpty()) normal = geometry();
  // Nothing else can be done about a failed write at this point; the earlier record stays.
  placementStore_->write(encodeWindowPlacement(placementOf(normal, isMaximized(), isMinimized())));
}

void AppHostWindow::releaseApplication() {
  // Guarded: deleting one child may delete another along with it.
  QList<QPointer<QObject>> children;
  for (QObject* child : this->children()) children << child;
  for (const QPointer<QObject>& child : children) delete child.data();
}

}  // namespace halvex::host
