#pragma once

// The desktop's notification popups (Windows: the tray icon's balloon; Linux: the notification
// server on the session bus). A click on a popup's body asks for the window.

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace halvex::host {

class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  // Whether the popup was taken. Called exactly once, perhaps before show returns.
  using Done = std::function<void(bool shown)>;

  // Whether popups can be shown at all right now.
  virtual bool isAvailable() = 0;
  // ICON is the picture the popup carries; it may be null.
  virtual void show(const QString& title, const QString& body, const QImage& icon, Done done) = 0;

 signals:
  // The user chose a popup of ours (its default action).
  void activated();
};

std::unique_ptr<DesktopNotifications> createDesktopNotifications();

}  // namespace halvex::host
