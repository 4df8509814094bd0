#include "app/core/widgets/root_overlay.h"

#include <QEvent>
#include <QTimer>

namespace halvex {

namespace {

QWidget* outermostWindow(const QWidget* context) {
  if (!context) return nullptr;
  QWidget* window = context->window();
  while (window && window->parentWidget()) window = window->parentWidget()->window();
  return window;
}

}  // namespace

RootOverlay::RootOverlay(QWidget* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("halvexRootOverlay"));
  window->installEventFilter(this);
}

RootOverlay* RootOverlay::existing(const QWidget* context) {
  QWidget* window = outermostWindow(context);
  if (!window) return nullptr;
  return window->findChild<RootOverlay*>(QStringLiteral("halvexRootOverlay"), Qt::FindDirectChildrenOnly);
}

RootOverlay* RootOverlay::of(QWidget* context) {
  if (RootOverlay* overlay = existing(context)) return overlay;
  QWidget* window = outermostWindow(context);
  return window ? new RootOverlay(window) : nullptr;
}

void RootOverlay::insert(QWidget* entry) {
  if (!window_ || !entry) return;
  entry->setParent(window_);
  entries_ << entry;
  entry->show();
  entry->raise();
}

void RootOverlay::remove(QWidget* entry) {
  entries_.removeAll(entry);
  if (entry) {
    entry->hide();
    entry->deleteLater();
  }
}

bool RootOverlay::contains(const QWidget* entry) const {
  for (const QPointer<QWidget>& held : entries_) {
    if (held == entry) return true;
  }
  return false;
}

void RootOverlay::raiseEntries() {
  raisePending_ = false;
  entries_.removeAll(nullptr);
  for (const QPointer<QWidget>& entry : entries_) entry->raise();
}

bool RootOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::Resize) {
      emit windowResized();
    } else if (event->type() == QEvent::ChildAdded && !entries_.isEmpty() && !raisePending_) {
      // A page or dialog added later must not cover the toast; raised once the child is in place.
      raisePending_ = true;
      QTimer::singleShot(0, this, &RootOverlay::raiseEntries);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace halvex
