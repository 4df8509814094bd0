/*
 * Implements the window's size rules and placement. The constructor centres the initial size on
 * the primary screen's work area, and each move re-caps the minimum size to the nearest work area.
 * restoreWindowPlacement reads and clamps the stored placement, saveWindowPlacement writes it for
 * the main window only, and releaseApplication deletes the application's children at shutdown.
 */
#include "host/host_window.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>

#include "host/platform/placement_store.h"
#include "host/window_placement.h"

namespace halvex::host {

QSize initialWindowSize(const QSize& workArea) {
  // Each side is capped on its own: a 1280x700 work area gives 1130x700.
  return kInitialWindowSize.boundedTo(workArea);
}

QSize minimumWindowSize(HostRole role, const QSize& workArea) {
  // A browser window on a 500x800 work area gets a minimum of 500x360.
  const QSize base = role == HostRole::BrowserWindow ? kMinimumBrowserWindowSize : kMinimumWindowSize;
  return base.boundedTo(workArea);
}

namespace {

// Without a screen (no display yet) the rules apply unbounded.
const QSize kUnboundedWorkArea = kInitialWindowSize.expandedTo(kMinimumWindowSize);

QList<QRect> screenWorkAreas() {
  QList<QRect> workAreas;
  for (const QScreen* screen : QGuiApplication::screens()) workAreas << screen->availableGeometry();
  return workAreas;
}

QSize minimumNear(HostRole role, const QRect& rect, const QList<QRect>& workAreas) {
  const int nearest = nearestWorkArea(rect, workAreas);
  // When nearestWorkArea gives no index, the unbounded size is used.
  return minimumWindowSize(role, nearest >= 0 ? workAreas[nearest].size() : kUnboundedWorkArea);
}

}  // namespace

AppHostWindow::AppHostWindow(HostRole role, PlacementStore* placementStore, QWidget* parent)
    : QWidget(parent), role_(role), placementStore_(placementStore) {
  setWindowTitle(QStringLiteral("Halvex"));

  QRect workArea(QPoint(0, 0), kUnboundedWorkArea);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    workArea = screen->availableGeometry();
  }
  const QSize size = initialWindowSize(workArea.size());
  // Centred on the work area; a side that fills it starts at its edge.
  setGeometry(QRect(workArea.topLeft() + QPoint((workArea.width() - size.width()) / 2,
                                                (workArea.height() - size.height()) / 2),
                    size));
  capMinimumSizeToItsScreen();
}

void AppHostWindow::capMinimumSizeToItsScreen() {
  // The frame geometry, frame included, decides which work area counts as nearest.
  setMinimumSize(minimumNear(role_, frameGeometry(), screenWorkAreas()));
}

void AppHostWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  capMinimumSizeToItsScreen();
}

bool AppHostWindow::restoreWindowPlacement() {
  std::optional<WindowPlacement> placement;
  if (placementStore_) {
    if (const std::optional<QByteArray> record = placementStore_->read()) placement = parseWindowPlacement(*record);
  }
  if (placement) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens << screen->geometry();
    const QList<QRect> workAreas = screenWorkAreas();
    // The first pass, with no minimum, only finds the screen near the saved rectangle. The second
    // widens the placement to that screen's minimum before keptOnScreen clamps it.
    const QSize minimum = minimumNear(role_, restoredGeometry(*placement, QSize(0, 0)), workAreas);
    const QRect restored = keptOnScreen(restoredGeometry(*placement, minimum), screens, workAreas);
    // Before the geometry: a minimum left from another screen would widen it again.
    setMinimumSize(minimumNear(role_, restored, workAreas));
    setGeometry(restored);
  }
  // Runs with or without a placement, so the window always opens unmaximised.
  showNormal();
  if (!isVisible()) show();
  return isVisible();
}

bool AppHostWindow::showAndActivate() {
  if (isMinimized()) {
    // Only the minimised bit is cleared; a maximised state is kept.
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
  // When there is no normal geometry, the current one is stored instead.
  if (normal.isEmpty()) normal = geometry();
  // Nothing else can be done about a failed write at this point; the earlier record stays.
  placementStore_->write(encodeWindowPlacement(placementOf(normal, isMaximized(), isMinimized())));
}

void AppHostWindow::releaseApplication() {
  // Guarded: deleting one child may delete another along with it.
  QList<QPointer<QObject>> children;
  // Collected first as guarded pointers: a child deleted along with another reads as null, and
  // deleting null does nothing.
  for (QObject* child : this->children()) children << child;
  for (const QPointer<QObject>& child : children) delete child.data();
}

}  // namespace halvex::host
