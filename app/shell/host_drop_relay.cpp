/*
 * Turns the host's drop-channel calls into toolkit drag events. entered and updated hit-test the
 * reported point and send enter, leave or move events to the nearest drop-accepting widget under
 * it; exited sends a leave; and performOperation sends a drop carrying the dropped paths as file
 * URLs. Enter and move events share one mime that carries only the marker. target_ tracks the
 * widget now receiving the drag and turns null if that widget is destroyed.
 */
#include "app/shell/host_drop_relay.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QUrl>

#include "channel/engine.h"

namespace halvex {

using channel::EncodableList;

namespace {

// Every relayed mime carries the marker format, and URLs are added only when there are paths.
std::unique_ptr<QMimeData> relayedMime(const QStringList& paths) {
  auto mime = std::make_unique<QMimeData>();
  mime->setData(QLatin1String(kRelayedDropFormat), QByteArray("1"));
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  if (!urls.isEmpty()) mime->setUrls(urls);
  return mime;
}

}  // namespace

HostDropRelay::HostDropRelay(QWidget& window, channel::BinaryMessenger& messenger)
    : QObject(&window), window_(window), channel_(messenger, kDropChannel), mime_(relayedMime({})) {
  channel_.setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodResult result) {
    handle(call);
    // Each call is answered with success, whatever handle did with it.
    result.success();
  });
}

HostDropRelay::~HostDropRelay() {
  // Clearing the handler keeps the channel from calling back into a destroyed relay.
  channel_.setMethodCallHandler({});
}

bool HostDropRelay::readPoint(const channel::EncodableValue& argument) {
  const auto* list = argument.as<EncodableList>();
  // Anything but exactly two doubles is rejected, and handle then ignores the call. With a ratio
  // of 2, the point (400, 300) becomes (200, 150).
  if (!list || list->size() != 2 || !(*list)[0].is<double>() || !(*list)[1].is<double>()) return false;
  const qreal ratio = window_.devicePixelRatioF();
  point_ = QPointF(*(*list)[0].as<double>() / ratio, *(*list)[1].as<double>() / ratio);
  return true;
}

QWidget* HostDropRelay::targetAt(const QPoint& point) const {
  QWidget* widget = window_.childAt(point);
  while (widget && !widget->acceptDrops()) widget = widget->parentWidget();
  return widget && widget != &window_ ? widget : nullptr;
}

void HostDropRelay::enter(QWidget* target) {
  target_ = target;
  if (!target_) return;
  QDragEnterEvent event(target_->mapFrom(&window_, point_).toPoint(), Qt::CopyAction, mime_.get(), Qt::NoButton,
                        Qt::NoModifier);
  QApplication::sendEvent(target_, &event);
}

void HostDropRelay::leave() {
  if (!target_) return;
  QDragLeaveEvent event;
  QApplication::sendEvent(target_, &event);
  target_ = nullptr;
}

void HostDropRelay::drop(const QStringList& paths) {
  QWidget* target = targetAt(point_.toPoint());
  if (target != target_) {
    leave();
    enter(target);
  }
  // performOperation carries no point, so the last reported one decides the target. target_ is
  // cleared after the drop without a leave event.
  if (!target_) return;
  std::unique_ptr<QMimeData> mime = relayedMime(paths);
  QDropEvent event(target_->mapFrom(&window_, point_), Qt::CopyAction, mime.get(), Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target_, &event);
  target_ = nullptr;
}

void HostDropRelay::handle(const channel::MethodCall& call) {
  if (call.method == "entered" || call.method == "updated") {
    if (!readPoint(call.arguments)) return;
    QWidget* target = targetAt(point_.toPoint());
    if (target != target_) {
      leave();
      enter(target);
    } else if (target_) {
      QDragMoveEvent event(target_->mapFrom(&window_, point_).toPoint(), Qt::CopyAction, mime_.get(), Qt::NoButton,
                           Qt::NoModifier);
      QApplication::sendEvent(target_, &event);
    }
  } else if (call.method == "exited") {
    leave();
  } else if (call.method == "performOperation") {
    QStringList paths;
    if (const auto* list = call.arguments.as<EncodableList>()) {
      for (const auto& entry : *list) {
        // Entries that are not strings, or are empty, are skipped.
        if (const auto* path = entry.as<std::string>(); path && !path->empty()) paths << QString::fromStdString(*path);
      }
    }
    drop(paths);
  }
}

}  // namespace halvex
