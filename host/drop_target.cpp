/*
 * Catches the drag-and-drop events of every widget in the host window through an application-wide
 * event filter and turns them into drop-channel calls. During a drag it sends entered, updated and
 * exited, and at the end performOperation with the dropped paths. isDragging_ spans one drag
 * across widget changes. isTextOnly_, fixed at the first enter, decides whether positions are
 * reported and whether the drop goes to the settings channel as text. Events carrying
 * kRelayedDropFormat pass through untouched.
 */
#include "host/drop_target.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "channel/engine.h"
#include "host/dropped_files.h"
#include "host/settings_channel.h"

namespace halvex::host {

using channel::EncodableList;
using channel::EncodableValue;

DropTarget::DropTarget(QWidget& window, channel::BinaryMessenger& messenger, SettingsChannel& settings,
                       std::function<QString()> dropFolder)
    : window_(window), channel_(messenger, kDropChannel), settings_(settings), dropFolder_(std::move(dropFolder)) {
  window_.setAcceptDrops(true);
  // Installed on the application because drag events go to whichever child widget is under the
  // pointer.
  qApp->installEventFilter(this);
}

DropTarget::~DropTarget() {
  qApp->removeEventFilter(this);
}

EncodableValue DropTarget::pointOf(QWidget* receiver, const QDropEvent& event) const {
  const QPointF inWindow = receiver->mapTo(&window_, event.position());
  const qreal ratio = window_.devicePixelRatioF();
  // With a point of (100.5, 40) in the window at ratio 2, the list is [201.0, 80.0].
  return EncodableList{EncodableValue(inWindow.x() * ratio), EncodableValue(inWindow.y() * ratio)};
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop) {
    return false;
  }
  auto* receiver = qobject_cast<QWidget*>(watched);
  // Drags over other top-level windows pass unfiltered.
  if (!receiver || receiver->window() != &window_) return false;

  if (type == QEvent::DragLeave) {
    // A leave carries no data: one outside a drag of ours is one the application replays.
    if (!isDragging_) return false;
    isDragging_ = false;
    channel_.invokeMethod("exited");
    return true;
  }
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* mime = drop->mimeData();
  if (mime && mime->hasFormat(QLatin1String(kRelayedDropFormat))) return false;

  const bool usable = offersDroppablePaths(mime);
  if (type == QEvent::DragEnter) {
    // Moving between widgets of the window is still the same drag.
    if (isDragging_) {
      static_cast<QDragEnterEvent*>(drop)->acceptProposedAction();
      return true;
    }
    isDragging_ = true;
    isTextOnly_ = offersTextOnly(mime);
  }
  if (type == QEvent::DragEnter || type == QEvent::DragMove) {
    // Text-only drags send no entered or updated calls.
    if (!isTextOnly_) channel_.invokeMethod(type == QEvent::DragEnter ? "entered" : "updated", pointOf(receiver, *drop));
    // Accepted only when the source allows copying; a drag offering only move or link is ignored.
    if ((usable || isTextOnly_) && (drop->possibleActions() & Qt::CopyAction)) {
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else {
      drop->ignore();
    }
    // A move event must keep asking: the answer holds for the whole window.
    if (type == QEvent::DragMove) static_cast<QDragMoveEvent*>(drop)->accept(window_.rect());
    return true;
  }

  // Only Drop reaches this point, and it ends the drag whatever follows.
  isDragging_ = false;
  // The folder is asked for only now. Without a provider it is empty, and no contents can be
  // saved.
  const QString folder = dropFolder_ ? dropFolder_() : QString();
  const QStringList paths = droppedPaths(mime, folder);
  if (!paths.isEmpty()) {
    EncodableList list;
    for (const QString& path : paths) list.push_back(EncodableValue(strictUtf8(path)));
    channel_.invokeMethod("performOperation", list);
  } else if (isTextOnly_) {
    const DroppedText text = droppedText(mime);
    const EncodableValue point = pointOf(receiver, *drop);
    const auto& xy = *point.as<EncodableList>();
    settings_.sendDropText(text.text, *xy[0].as<double>(), *xy[1].as<double>(), text.overflow);
  } else {
    // With nothing usable, the diagnostics file is written into the folder and performOperation is
    // still sent, with an empty list.
    writeDropDiagnostics(mime, folder);
    channel_.invokeMethod("performOperation", EncodableList{});
  }
  // Every drop that gets here, even an empty one, is accepted as a copy.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  return true;
}

}  // namespace halvex::host
