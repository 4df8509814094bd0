#pragma once

// The window's desktop services, answering their methods of the settings channel: the
// announcements (tray, popups, badge, sound), the control bar and desktop edge, the drops and
// the file reveal. Made once the window and the channel exist, gone before either.

#include <QString>
#include <memory>

#include "host/desktop_controls.h"
#include "host/drop_target.h"
#include "host/host_announcements.h"
#include "host/platform/color_scheme.h"
#include "host/platform/desktop_animations.h"
#include "host/platform/desktop_notifications.h"
#include "host/platform/file_reveal.h"
#include "host/platform/reply_sound_player.h"
#include "host/platform/taskbar_badge.h"

namespace halvex::host {

class AppHostWindow;
class SettingsChannel;

// The platform's own services; tests hand in theirs, on a private bus.
struct DesktopPlatform {
  std::unique_ptr<DesktopNotifications> notifications;
  std::unique_ptr<TaskbarBadge> badge;
  std::unique_ptr<ColorScheme> colorScheme;
  std::unique_ptr<ReplySoundPlayer> sound;
  std::unique_ptr<FileReveal> reveal;
  std::unique_ptr<DesktopAnimations> animations;  // none: the desktop edge always moves
};
DesktopPlatform createDesktopPlatform();

// The reply sound beside the program: data/app_assets/assets/audio/reply_complete.mp3 in the
// folder of EXECUTABLE; empty when the program's path is unknown.
QString replySoundFile(const QString& executable);

class DesktopServices {
 public:
  // EXECUTABLE is the program's own path (empty when unknown): the reply sound and the desktop
  // tool are found beside it.
  DesktopServices(AppHostWindow& window, channel::BinaryMessenger& messenger, SettingsChannel& settings,
                  DesktopPlatform platform, const QString& executable);
  ~DesktopServices();

  HostAnnouncements& announcements() { return *announcements_; }
  DesktopControls& controls() { return *controls_; }

 private:
  bool handle(const channel::MethodCall& call, channel::MethodResult& result);

  AppHostWindow& window_;
  SettingsChannel& settings_;
  DesktopPlatform platform_;
  std::unique_ptr<HostAnnouncements> announcements_;
  std::unique_ptr<DesktopControls> controls_;
  std::unique_ptr<DropTarget> dropTarget_;
  std::shared_ptr<bool> alive_;
};

}  // namespace halvex::host
