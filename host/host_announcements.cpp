/*
 * Implements the announcement behaviour. The four channel methods each answer their MethodResult;
 * notify and replySound may answer later, from the platform service's callback. The badge count
 * lives here, and every change to it goes through publishBadge, which updates the taskbar badge
 * and the window icon together. An event filter on the window clears the badge on activation. It
 * also turns the main window's close into hiding in the tray, unless quit was chosen. The tray
 * icon is created lazily and reused, and secondaryTrayTimer_ hides it again.
 */
#include "host/host_announcements.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QStringDecoder>
#include <QSystemTrayIcon>

#include "channel/method_channel.h"
#include "host/badge_picture.h"
#include "host/host_window.h"
#include "host/platform/color_scheme.h"
#include "host/platform/desktop_notifications.h"
#include "host/platform/reply_sound_player.h"
#include "host/platform/taskbar_badge.h"
#include "host/window_icon.h"

namespace halvex::host {

using channel::EncodableMap;
using channel::EncodableValue;

QString notificationText(const EncodableMap& content, const char* key, qsizetype maxUnits, const QString& fallback) {
  const auto found = content.find(EncodableValue(key));
  if (found == content.end()) return fallback;
  const std::string* utf8 = found->second.as<std::string>();
  if (!utf8 || utf8->empty()) return fallback;
  // A stateless decoder judges this text alone; any invalid UTF-8 sets hasError, and the fallback
  // is used whatever was decoded.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(utf8->data(), static_cast<qsizetype>(utf8->size())));
  // The limit counts UTF-16 units: a 64-unit title gives "Halvex", not its first 63 units.
  if (decoder.hasError() || text.isEmpty() || text.size() > maxUnits) return fallback;
  return text;
}

HostAnnouncements::HostAnnouncements(AppHostWindow& window, AnnouncementServices services, QString soundFile)
    : window_(window), services_(services), soundFile_(std::move(soundFile)) {
  // The menu exists even without a tray, owned here, and is attached to the tray when one is
  // created.
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->addAction(QStringLiteral("新建"), this, [this] { chooseTrayEntry(TrayAction::NewTask); });
  trayMenu_->addAction(QStringLiteral("反馈"), this, [this] { chooseTrayEntry(TrayAction::Feedback); });
  trayMenu_->addAction(QStringLiteral("设置"), this, [this] { chooseTrayEntry(TrayAction::Settings); });
  trayMenu_->addSeparator();
  // Quit is passed as no action, which chooseTrayEntry treats as quitting.
  trayMenu_->addAction(QStringLiteral("退出"), this, [this] { chooseTrayEntry(std::nullopt); });

  secondaryTrayTimer_.setSingleShot(true);
  secondaryTrayTimer_.setInterval(kSecondaryTrayLifetimeMs);
  // Expiry hides the tray icon. Only notify's callback starts the timer, and only for a secondary
  // window.
  connect(&secondaryTrayTimer_, &QTimer::timeout, this, [this] { removeTrayIcon(); });

  connect(&services_.notifications, &DesktopNotifications::activated, this, [this] { window_.showAndActivate(); });
  connect(&services_.colorScheme, &ColorScheme::changed, this, [this] { updateWindowIcons(); });
  window_.installEventFilter(this);
  updateWindowIcons();
  // Only the main window gets a tray icon at once; a secondary one gets it from notify.
  if (window_.isMainWindow()) ensureTrayIcon();
}

HostAnnouncements::~HostAnnouncements() {
  // Removing the filter stops the window from calling eventFilter on this object once it is gone.
  window_.removeEventFilter(this);
  services_.sound.stop();
}

bool HostAnnouncements::hasTrayIcon() const {
  return tray_ && tray_->isVisible();
}

bool HostAnnouncements::isWindowInFront() const {
  return window_.isVisible() && !window_.isMinimized() && window_.isActiveWindow();
}

void HostAnnouncements::raiseBadge() {
  badgeCount_ = raisedBadgeCount(badgeCount_);
  publishBadge();
}

void HostAnnouncements::publishBadge() {
  const QImage picture = drawBadgePicture(badgeCount_);
  services_.badge.show(&window_, badgeCount_, picture, badgeDescription(badgeCount_));
  // The window icon carries the badge picture too, so it must follow every count change.
  updateWindowIcons();
}

void HostAnnouncements::updateWindowIcons() {
  const QIcon mark = applicationMark(services_.colorScheme.prefersDark());
  window_.setWindowIcon(markWithBadge(mark, drawBadgePicture(badgeCount_)));
  if (tray_) tray_->setIcon(mark);
}

bool HostAnnouncements::ensureTrayIcon() {
  // A hidden icon, left by removeTrayIcon, falls through and is shown again with the current mark.
  if (hasTrayIcon()) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  // Connections are made only when the icon is created, so showing it again does not duplicate
  // them.
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip(QStringLiteral("Halvex"));
    tray_->setContextMenu(trayMenu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // The menu has its own way; every other click brings the window.
      if (reason != QSystemTrayIcon::Context) window_.showAndActivate();
    });
    connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] { window_.showAndActivate(); });
  }
  tray_->setIcon(applicationMark(services_.colorScheme.prefersDark()));
  tray_->show();
  // A show that fails counts as no tray, so the close filter lets the window close normally.
  return tray_->isVisible();
}

void HostAnnouncements::removeTrayIcon() {
  secondaryTrayTimer_.stop();
  if (tray_) tray_->hide();
}

void HostAnnouncements::chooseTrayEntry(std::optional<TrayAction> action) {
  if (!action) {
    // Set before the signal, so a close that follows is not turned back into hiding.
    isQuitting_ = true;
    emit quitChosen();
    return;
  }
  window_.showAndActivate();
  emit trayActionChosen(*action);
}

bool HostAnnouncements::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  // Activation clears a non-zero badge; at zero nothing is redrawn.
  if (event->type() == QEvent::WindowActivate && badgeCount_ != 0) {
    badgeCount_ = 0;
    publishBadge();
  } else if (event->type() == QEvent::Close && window_.isMainWindow() && !isQuitting_ && ensureTrayIcon()) {
    // Into the tray: the tray brings it back, and its "退出" ends the program.
    window_.hide();
    event->ignore();
    return true;
  }
  return false;
}

void HostAnnouncements::notify(const EncodableValue& argument, channel::MethodResult result) {
  // A window in front gets neither badge nor popup, yet the call succeeds.
  if (isWindowInFront()) {
    result.success();
    return;
  }
  // The badge is raised before any check, so it stays raised even when the popup then fails.
  raiseBadge();
  // On Linux the popups come from the notification server, not from the tray; the tray icon is
  // still added, as the way back to a window hidden into it.
  const bool hasTray = ensureTrayIcon();
  if (!services_.notifications.isAvailable()) {
    result.error("notification", "Windows notification area is unavailable");
    return;
  }
  const auto* content = argument.as<EncodableMap>();
  if (!content) {
    result.error("notification", "Missing notification content");
    return;
  }
  const QString title = notificationText(*content, "title", kNotificationTitleUnits, QStringLiteral("Halvex"));
  const QString body = notificationText(*content, "body", kNotificationBodyUnits, QStringLiteral("任务已完成"));
  const QImage icon = applicationMark(services_.colorScheme.prefersDark()).pixmap(64, 64).toImage();
  // The result is shared so that copies of the callback answer the one result, exactly once.
  auto pending = std::make_shared<channel::MethodResult>(std::move(result));
  // If this object is gone before the callback runs, self is null and only the result is answered.
  QPointer<HostAnnouncements> self(this);
  services_.notifications.show(title, body, icon, [self, pending, hasTray](bool shown) {
    if (!shown) {
      pending->error("notification", "Windows could not display the notification");
      return;
    }
    // Each popup restarts the secondary window's time in the tray.
    if (self && hasTray && !self->window_.isMainWindow()) self->secondaryTrayTimer_.start();
    pending->success();
  });
}

void HostAnnouncements::badgeOnly(channel::MethodResult result) {
  // Always succeeds; the badge is raised only when the window is not in front.
  if (!isWindowInFront()) raiseBadge();
  result.success();
}

void HostAnnouncements::clearTaskbarBadge(channel::MethodResult result) {
  if (badgeCount_ != 0) {
    badgeCount_ = 0;
    publishBadge();
  }
  result.success();
}

void HostAnnouncements::replySound(channel::MethodResult result) {
  // Without a sound file the player is never asked.
  if (soundFile_.isEmpty()) {
    result.error("audio", "Application path unavailable");
    return;
  }
  auto pending = std::make_shared<channel::MethodResult>(std::move(result));
  services_.sound.play(soundFile_, [pending](bool started) {
    if (started) {
      pending->success();
    } else {
      pending->error("audio", "Cannot play reply sound");
    }
  });
}

}  // namespace halvex::host
