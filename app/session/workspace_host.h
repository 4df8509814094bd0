#pragma once

// What the workspace asks of the host program on the channel "halvex/settings".

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace halvex::channel {
class BinaryMessenger;
class MethodChannel;
}  // namespace halvex::channel

namespace halvex {

// The host answered a call with an error (or did not implement it).
class HostCallFailure : public std::runtime_error {
 public:
  HostCallFailure(QString code, QString message)
      : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), code_(std::move(code)) {}
  const QString& code() const { return code_; }

 private:
  QString code_;
};

class WorkspaceHost {
 public:
  virtual ~WorkspaceHost() = default;
  // Keep the computer awake (true) or release the request; fails with HostCallFailure.
  virtual QCoro::Task<> awake(bool keepAwake) = 0;
  // Not awaited; a failure is ignored.
  virtual void clearTaskbarBadge() = 0;
  // The clipboard's file paths, or none; the clipboard's image as PNG bytes, or none. Both fail
  // with HostCallFailure; a host without them fails with the code "not_implemented".
  virtual QCoro::Task<std::optional<std::vector<QString>>> clipboardFiles();
  virtual QCoro::Task<std::optional<QByteArray>> clipboardImage();

  // Completion notices; none is awaited and a failure is ignored (the host shows nothing while
  // its window is in front). A host without them does nothing.
  virtual void replySound() {}
  virtual void badgeOnly() {}
  virtual void notify(const QString& /*title*/, const QString& /*body*/) {}
  // The desktop control bar of a run that operates the desktop: an empty id hides it; OPERATING
  // shows the desktop edge. Not awaited; a failure is ignored.
  virtual void desktopControls(const QString& /*controlId*/, const QString& /*label*/, bool /*paused*/,
                               bool /*operating*/) {}

  // The run that controls the desktop hears the bar's buttons here: its id and "stop", "pause"
  // or "resume". One handler at a time; an empty one stops listening.
  using DesktopControlHandler = std::function<void(const QString& controlId, const QString& action)>;
  void setDesktopControlHandler(DesktopControlHandler handler) { desktopControlHandler_ = std::move(handler); }
  // A drag of text alone dropped on the window, at X, Y in its physical pixels; OVERFLOW when the
  // text was too long to be carried (it is empty then).
  using DropTextHandler = std::function<void(const QString& text, double x, double y, bool overflow)>;
  void setDropTextHandler(DropTextHandler handler) { dropTextHandler_ = std::move(handler); }

  // Puts WIDTH x HEIGHT straight RGBA pixels (rows from the top) on the clipboard; shows the
  // file at PATH selected in the file manager. Both fail with HostCallFailure; a host without
  // them fails with the code "not_implemented".
  virtual QCoro::Task<> copyImage(int width, int height, QByteArray pixels);
  virtual QCoro::Task<> revealImage(QString path);

  // The start-at-login entry: whether it is there, and creating or removing it. Both fail with
  // HostCallFailure; a host without them fails with the code "not_implemented".
  virtual QCoro::Task<bool> startupEnabled();
  virtual QCoro::Task<> startup(bool enabled);

  // The tray's commands ("newTask", "feedback", "settings") are heard here. The host's call is
  // answered when the handling ends: false (an action the workspace does not know) answers
  // not-implemented, a failure answers an error. One handler at a time; an empty one stops
  // listening.
  using TrayActionHandler = std::function<QCoro::Task<bool>(QString action)>;
  void setTrayActionHandler(TrayActionHandler handler) { trayActionHandler_ = std::move(handler); }

 protected:
  DesktopControlHandler desktopControlHandler_;
  DropTextHandler dropTextHandler_;
  TrayActionHandler trayActionHandler_;
};

// The host channel over the application's end of the messenger.
class ChannelWorkspaceHost : public WorkspaceHost {
 public:
  explicit ChannelWorkspaceHost(channel::BinaryMessenger& messenger);
  ~ChannelWorkspaceHost() override;

  QCoro::Task<> awake(bool keepAwake) override;
  void clearTaskbarBadge() override;
  QCoro::Task<std::optional<std::vector<QString>>> clipboardFiles() override;
  QCoro::Task<std::optional<QByteArray>> clipboardImage() override;
  void replySound() override;
  void badgeOnly() override;
  void notify(const QString& title, const QString& body) override;
  void desktopControls(const QString& controlId, const QString& label, bool paused, bool operating) override;
  QCoro::Task<bool> startupEnabled() override;
  QCoro::Task<> startup(bool enabled) override;
  QCoro::Task<> copyImage(int width, int height, QByteArray pixels) override;
  QCoro::Task<> revealImage(QString path) override;

 private:
  std::unique_ptr<channel::MethodChannel> channel_;
};

}  // namespace halvex
