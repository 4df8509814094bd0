#pragma once

// The application's end of the host's drop target: the drags the host reports on the drop
// channel are replayed as the toolkit's drag events to the widget under the point, so that every
// drop target of the application (the chat view's) works as with a drag of its own. The host
// lets these replays through by their marker format. A drag of text alone comes on the settings
// channel instead, and the workspace puts it into the composer.

#include <QMimeData>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "channel/method_channel.h"

namespace halvex {

// A child of the window: it goes with everything else the application put there.
class HostDropRelay : public QObject {
 public:
  HostDropRelay(QWidget& window, channel::BinaryMessenger& messenger);
  ~HostDropRelay() override;

 private:
  void handle(const channel::MethodCall& call);
  // The point in the window's own pixels, from the host's physical ones.
  bool readPoint(const channel::EncodableValue& argument);
  QWidget* targetAt(const QPoint& point) const;
  void enter(QWidget* target);
  void leave();
  void drop(const QStringList& paths);

  QWidget& window_;
  channel::MethodChannel channel_;
  QPointF point_;
  QPointer<QWidget> target_;
  std::unique_ptr<QMimeData> mime_;
};

}  // namespace halvex
