/*
 * Shows popups through the session bus's notification server and turns clicks on our own popups
 * into activated(). The constructor subscribes to the server's ActionInvoked and
 * NotificationClosed signals. show sends an asynchronous Notify and, on success, stores the
 * returned id in shown_. The action handler checks that set and the close handler removes ids from
 * it, so ids the server reports for other clients' popups are ignored.
 */
#include "host/platform/linux/freedesktop_notifications.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace halvex::host::linux_platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The server's raw picture form: width, height, row stride, alpha, bits per sample, channels,
// bytes in RGBA order.
QVariant imageDataHint(const QImage& icon) {
  // The conversion gives bytes in RGBA memory order whatever the source format. bytesPerLine
  // passes the row stride, so any row padding is described to the server.
  const QImage rgba = icon.convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument argument;
  argument.beginStructure();
  // The fields follow the hint's layout: has-alpha true, 8 bits per sample, 4 channels, then the
  // pixel bytes.
  argument << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
           << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
  argument.endStructure();
  return QVariant::fromValue(argument);
}

}  // namespace

// These are string-based slot connections: the signatures must match the private slots exactly, or
// no signal is ever delivered.
FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(onClosed(uint, uint)));
}

bool FreedesktopNotifications::isAvailable() {
  if (!bus_.isConnected()) return false;
  QDBusConnectionInterface* bus = bus_.interface();
  if (!bus) return false;
  if (bus->isServiceRegistered(kService)) return true;
  // A server the bus starts on the first call counts as there.
  const QDBusReply<QStringList> activatable = bus->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(kService);
}

void FreedesktopNotifications::show(const QString& title, const QString& body, const QImage& icon, Done done) {
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("Halvex"));
  // The reply sound is the host's own; the popup stays silent.
  hints.insert(QStringLiteral("suppress-sound"), true);
  // Urgency is a byte on the bus, so it is sent as a uchar rather than an int; 1 is normal
  // urgency.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  if (!icon.isNull()) hints.insert(QStringLiteral("image-data"), imageDataHint(icon));

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The arguments are: app name, replaces-id 0 (a new popup), no icon name, summary, body, and
  // actions as key/label pairs (the "default" key labelled "Halvex"). Then come the hints and an
  // expiry of -1, which leaves the timeout to the server.
  call << QStringLiteral("Halvex") << 0u << QString() << title << body
       << QStringList{QStringLiteral("default"), QStringLiteral("Halvex")} << hints << -1;
  // The watcher is parented to this object, so a pending call is cleaned up along with it.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  QPointer<FreedesktopNotifications> self(this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, done = std::move(done)](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<uint> reply = *finished;
    // A failed or timed-out Notify reports false and records no id.
    if (reply.isError()) {
      done(false);
      return;
    }
    // The id must be in shown_ for onActionInvoked to accept clicks on this popup.
    if (self) self->shown_.insert(reply.value());
    done(true);
  });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
  // Only the "default" action, a click on the popup's body, counts. The id stays recorded until
  // the server reports the popup closed.
  if (!shown_.contains(id) || actionKey != QLatin1String("default")) return;
  emit activated();
}

void FreedesktopNotifications::onClosed(uint id, uint) {
  // Every close reason removes the id, so the set holds only popups still open.
  shown_.remove(id);
}

}  // namespace halvex::host::linux_platform
