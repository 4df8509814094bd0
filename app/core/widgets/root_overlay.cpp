#include "app/core/widgets/root_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace halvex {

namespace {

QWidget* outermostWindow(const QWidget* context) {
  if (!context) return nullptr;
  QWidget* window = context->window();
  while (window && window->parentWidget()) window = window->parentWidget()->window();
  return window;
}

// Whether CANDIDATE is a dialog of WINDOW shown now: dialogs are windows of their own, drawn above it.
bool isShownDialogOf(const QWidget* candidate, const QWidget* window, const QWidget* leaving) {
  return candidate && candidate != window && candidate != leaving && candidate->isVisible() &&
         candidate->windowType() == Qt::Dialog && outermostWindow(candidate) == window;
}

}  // namespace

RootOverlay::RootOverlay(QWidget* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("halvexRootOverlay"));
  window->installEventFilter(this);
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { followActiveWindow(); });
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

void RootOverlay::insertAboveActive(QWidget* entry, const QWidget* context) {
  if (!window_ || !entry) return;
  shownFrom_ = context ? context->window() : nullptr;
  followers_ << entry;
  followActiveWindow();
  entries_ << entry;
}

void RootOverlay::followActiveWindow(const QWidget* leaving) {
  if (!window_) return;
  QWidget* next = window_;
  if (QWidget* active = QApplication::activeWindow(); isShownDialogOf(active, window_, leaving)) {
    next = active;
  } else if (QWidget* modal = QApplication::activeModalWidget(); isShownDialogOf(modal, window_, leaving)) {
    next = modal;
  } else if (isShownDialogOf(shownFrom_, window_, leaving)) {
    next = shownFrom_;  // the focus is elsewhere, yet the dialog still stands above the window
  } else {
    // Any shown dialog stands above the window, whichever window the desktop calls active; the
    // one made last is taken as the one on top.
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
      if (isShownDialogOf(candidate, window_, leaving)) next = candidate;
    }
  }
  if (next != activeHost()) {
    if (host_) host_->removeEventFilter(this);
    host_ = next == window_ ? nullptr : next;
    if (host_) host_->installEventFilter(this);
  }
  followers_.removeAll(nullptr);
  bool moved = false;
  for (const QPointer<QWidget>& entry : followers_) {
    if (entry->parentWidget() == next) continue;
    entry->setParent(next);
    entry->show();
    entry->raise();
    moved = true;
  }
  if (moved) emit windowResized();
}

void RootOverlay::remove(QWidget* entry) {
  entries_.removeAll(entry);
  followers_.removeAll(entry);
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
  if (watched == host_ && host_) {
    if (event->type() == QEvent::Hide) {
      // The dialog closes first: what it showed stays, in the window below.
      followActiveWindow(host_);
    } else if (event->type() == QEvent::Resize) {
      emit windowResized();
    }
    return QObject::eventFilter(watched, event);
  }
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
