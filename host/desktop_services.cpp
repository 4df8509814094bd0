/*
 * Builds the window's desktop services from the platform objects and routes settings-channel
 * method calls to them. The constructor creates the announcements and the controls, and forwards
 * their signals (control commands, tray actions, quit) to the settings channel or the application.
 * It then makes the drop target and registers handle as a service handler, guarded by a weak
 * pointer to alive_. handle answers the methods it knows and returns true for them, and returns
 * false for any other method.
 */
#include "host/desktop_services.h"

#include <QApplication>
#include <QFileInfo>

#include "channel/method_channel.h"
#include "host/host_window.h"
#include "host/settings_channel.h"

namespace halvex::host {

QString replySoundFile(const QString& executable) {
  // An unknown program path yields an empty name instead of a path built from it.
  if (executable.isEmpty()) return {};
  return QFileInfo(executable).absolutePath() + QStringLiteral("/data/app_assets/assets/audio/reply_complete.mp3");
}

DesktopServices::DesktopServices(AppHostWindow& window, channel::BinaryMessenger& messenger,
                                 SettingsChannel& settings, DesktopPlatform platform, const QString& executable)
    : window_(window), settings_(settings), platform_(std::move(platform)), alive_(std::make_shared<bool>(true)) {
  announcements_ = std::make_unique<HostAnnouncements>(
      window_, AnnouncementServices{*platform_.notifications, *platform_.badge, *platform_.colorScheme, *platform_.sound},
      replySoundFile(executable));
  controls_ = std::make_unique<DesktopControls>(desktopToolPointerSwap(executable), platform_.animations.get());
  // controls_ is the context, so the forwarding ends when the controls are reset.
  QObject::connect(controls_.get(), &DesktopControls::commandChosen, controls_.get(),
                   [this](const std::string& controlId, DesktopControlAction action) {
                     settings_.sendDesktopControl(controlId, action);
                   });
  QObject::connect(announcements_.get(), &HostAnnouncements::trayActionChosen, announcements_.get(),
                   [this](TrayAction action) { settings_.sendTrayAction(action); });
  // The placement is written as the program ends, after the event loop.
  QObject::connect(announcements_.get(), &HostAnnouncements::quitChosen, announcements_.get(),
                   [] { QApplication::quit(); });

  dropTarget_ = std::make_unique<DropTarget>(window_, messenger, settings_, [] { return dropFolder(); });

  // The channel may outlive these services by a few queued calls.
  std::weak_ptr<bool> alive = alive_;
  // alive_ is the flag's only owner. Once these services are destroyed the weak pointer expires,
  // and the handler returns false without touching this.
  settings_.addServiceHandler([this, alive](const channel::MethodCall& call, channel::MethodResult& result) {
    if (alive.expired()) return false;
    return handle(call, result);
  });
}

DesktopServices::~DesktopServices() {
  // The drop target goes first, removing its application-wide event filter before the rest is torn
  // down.
  dropTarget_.reset();
  // The ring goes before the window, so that the tool puts the arrow back at once.
  controls_.reset();
}

bool DesktopServices::handle(const channel::MethodCall& call, channel::MethodResult& result) {
  const std::string& method = call.method;
  if (method == "notify") {
    announcements_->notify(call.arguments, std::move(result));
  } else if (method == "badgeOnly") {
    announcements_->badgeOnly(std::move(result));
  } else if (method == "clearTaskbarBadge") {
    announcements_->clearTaskbarBadge(std::move(result));
  } else if (method == "desktopControls") {
    controls_->desktopControls(call.arguments, std::move(result));
  } else if (method == "desktopIndicator") {
    controls_->desktopIndicator(call.arguments, std::move(result));
  } else if (method == "revealImage") {
    const auto* path = call.arguments.as<std::string>();
    // A non-string argument and a path the platform cannot reveal both give the same error.
    if (path && platform_.reveal->reveal(QString::fromStdString(*path))) {
      result.success();
    } else {
      result.error("reveal_image", "Unable to select the local image");
    }
  } else if (method == "replySound") {
    announcements_->replySound(std::move(result));
  } else {
    // Not answered here: the result is left to the caller.
    return false;
  }
  return true;
}

}  // namespace halvex::host
