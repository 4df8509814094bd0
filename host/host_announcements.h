#pragma once

// How a window announces finished work and stays reachable outside itself: the tray icon and its
// menu, notification popups, the unread badge, the reply sound, and the light or dark icons.
// Nothing is announced while the window is in front. The main window keeps its tray icon for
// good and hides into it when closed; a secondary window has one only for 30 s after its latest
// popup.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "channel/encodable_value.h"
#include "host/settings_channel.h"

class QMenu;
class QSystemTrayIcon;

namespace halvex::host {

class AppHostWindow;
class ColorScheme;
class DesktopNotifications;
class ReplySoundPlayer;
class TaskbarBadge;

inline constexpr int kSecondaryTrayLifetimeMs = 30'000;

// The popup's title and body from the notify argument: the text under KEY when it is a non-empty,
// valid UTF-8 text of at most MAX_UNITS UTF-16 units, FALLBACK otherwise (a long text is replaced,
// not cut).
QString notificationText(const channel::EncodableMap& content, const char* key, qsizetype maxUnits,
                         const QString& fallback);
inline constexpr qsizetype kNotificationTitleUnits = 63;
inline constexpr qsizetype kNotificationBodyUnits = 255;

struct AnnouncementServices {
  DesktopNotifications& notifications;
  TaskbarBadge& badge;
  ColorScheme& colorScheme;
  ReplySoundPlayer& sound;
};

class HostAnnouncements : public QObject {
  Q_OBJECT

 public:
  // SOUND_FILE is the reply sound, empty when the program's own path is unknown.
  HostAnnouncements(AppHostWindow& window, AnnouncementServices services, QString soundFile);
  ~HostAnnouncements() override;

  // Channel methods; each answers RESULT exactly once.
  void notify(const channel::EncodableValue& argument, channel::MethodResult result);
  void badgeOnly(channel::MethodResult result);
  void clearTaskbarBadge(channel::MethodResult result);
  void replySound(channel::MethodResult result);

  unsigned badgeCount() const { return badgeCount_; }
  bool hasTrayIcon() const;
  // Tests ask for the tray's entries without a tray host to show them.
  QMenu* trayMenu() const { return trayMenu_.get(); }
  // The window takes the icon of the desktop's present colour scheme.
  void updateWindowIcons();
  // Tests shorten the secondary window's 30 s in the tray.
  void setSecondaryTrayLifetime(int milliseconds) { secondaryTrayTimer_.setInterval(milliseconds); }

 signals:
  // A tray menu entry other than "退出" was chosen; the window is already shown.
  void trayActionChosen(halvex::host::TrayAction action);
  // "退出" was chosen: the program ends.
  void quitChosen();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool isWindowInFront() const;
  void raiseBadge();
  void publishBadge();
  bool ensureTrayIcon();
  void removeTrayIcon();
  void chooseTrayEntry(std::optional<TrayAction> action);

  AppHostWindow& window_;
  AnnouncementServices services_;
  QString soundFile_;
  unsigned badgeCount_ = 0;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QTimer secondaryTrayTimer_;
  bool isQuitting_ = false;
};

}  // namespace halvex::host
