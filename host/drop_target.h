#pragma once

// The host's own drop target on its window: every drag over the window is reported to the
// application on the drop channel, and what is dropped arrives there as local paths; a drag of
// text alone arrives as dropText on the settings channel. The application's own widgets see
// only the drags it replays from the channel.

#include <QObject>
#include <QString>
#include <functional>

#include "channel/method_channel.h"

class QDropEvent;
class QWidget;

namespace halvex::host {

class SettingsChannel;

class DropTarget : public QObject {
  Q_OBJECT

 public:
  // DROP_FOLDER gives the private folder for saved contents, asked at each drop that needs it.
  DropTarget(QWidget& window, channel::BinaryMessenger& messenger, SettingsChannel& settings,
             std::function<QString()> dropFolder);
  ~DropTarget() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The event's point in physical pixels of the window.
  channel::EncodableValue pointOf(QWidget* receiver, const QDropEvent& event) const;

  QWidget& window_;
  channel::MethodChannel channel_;
  SettingsChannel& settings_;
  std::function<QString()> dropFolder_;
  bool isDragging_ = false;
  bool isTextOnly_ = false;
};

}  // namespace halvex::host
