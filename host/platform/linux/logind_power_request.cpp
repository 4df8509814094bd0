/*
 * Holds a logind idle inhibitor on a private, per-object D-Bus connection. setAwake queues its
 * callback in pending_ and asks logind asynchronously; the reply keeps the descriptor only if no
 * switch-off came in between and none is already held. Switching off and release both bump
 * generation_ so that late replies are thrown away. The destructor answers every still-waiting
 * callback with false before the connection goes.
 */
#include "host/platform/linux/logind_power_request.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host/platform/linux/bus_probe.h"

namespace halvex::host::linux_platform {

namespace {

// Limit for the Inhibit call itself, handed to asyncCall.
constexpr int kInhibitTimeoutMs = 5000;
// Limit for the reachability check that runs before any connection attempt.
constexpr std::chrono::milliseconds kBusAnswerTimeout{2000};

// Each object gets its own connection name ("halvex-power-1", then "halvex-power-2", and so on),
// because QDBusConnection shares connections by name and one object's disconnect would otherwise
// cut another's.
int connectionCounter = 0;

}  // namespace

LogindPowerRequest::LogindPowerRequest(QString busAddress, QObject* parent)
    : QObject(parent),
      busAddress_(std::move(busAddress)),
      connectionName_(QStringLiteral("halvex-power-%1").arg(++connectionCounter)) {}

LogindPowerRequest::~LogindPowerRequest() {
  // The held descriptor closes first; the callbacks are answered after that.
  release();
  // Every request is answered, even when its answer can no longer come.
  while (!pending_.empty()) finish(pending_.begin(), false);
  // A connection registered under this name is dropped even when the flag says it never became
  // usable.
  if (isConnected_ || QDBusConnection(connectionName_).isConnected()) {
    QDBusConnection::disconnectFromBus(connectionName_);
  }
}

bool LogindPowerRequest::connectBus() {
  if (isConnected_ && QDBusConnection(connectionName_).isConnected()) return true;
  // A failed connection keeps its name; drop it so that the next request tries afresh.
  QDBusConnection::disconnectFromBus(connectionName_);
  // connectToBus is tried only after busAnswers agrees within kBusAnswerTimeout for the same
  // address; an empty address means the system bus's.
  if (!busAnswers(busAddress_.isEmpty() ? systemBusAddress() : busAddress_, kBusAnswerTimeout)) return false;
  const QDBusConnection connection =
      busAddress_.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                            : QDBusConnection::connectToBus(busAddress_, connectionName_);
  // Inhibit answers with a Unix file descriptor. A connection that cannot pass descriptors could
  // never deliver the inhibitor, so it counts as failed.
  isConnected_ = connection.isConnected() &&
                 (connection.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
  if (!isConnected_) QDBusConnection::disconnectFromBus(connectionName_);
  return isConnected_;
}

void LogindPowerRequest::finish(std::list<Done>::iterator pending, bool succeeded) {
  // The callback is moved out and its entry erased before it runs, so a callback that starts
  // another request finds a consistent list.
  Done done = std::move(*pending);
  pending_.erase(pending);
  if (done) done(succeeded);
}

void LogindPowerRequest::setAwake(bool awake, Done done) {
  if (!awake) {
    // Any Inhibit reply still on its way now carries an older generation and is discarded.
    ++generation_;
    inhibitor_.reset();  // closing the descriptor ends the inhibitor
    done(true);
    return;
  }
  if (inhibitor_) {
    done(true);
    return;
  }
  if (!connectBus()) {
    done(false);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  // The arguments are what, who, why and mode. "block" holds idle sleep off until the descriptor
  // is closed.
  call << QStringLiteral("idle") << QStringLiteral("Halvex")
       << QStringLiteral("Halvex is working on a task") << QStringLiteral("block");
  const QDBusPendingCall reply = QDBusConnection(connectionName_).asyncCall(call, kInhibitTimeoutMs);

  // std::list iterators stay valid while other entries are added or removed, so the reply handler
  // can keep this one.
  const auto pending = pending_.insert(pending_.end(), std::move(done));
  const quint64 generation = generation_;
  auto* watcher = new QDBusPendingCallWatcher(reply, this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, pending, generation](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> answer = *finished;
            if (answer.isError() || !answer.value().isValid()) {
              finish(pending, false);
              return;
            }
            // Switched off meanwhile, or already held through an earlier answer: the descriptor
            // this answer brought is closed as it goes out of scope.
            if (generation == generation_ && !inhibitor_) inhibitor_ = answer.value();
            // A reply that arrives after a switch-off is still answered with true.
            finish(pending, true);
          });
}

void LogindPowerRequest::release() {
  // Same effect as switching off, but without a callback.
  ++generation_;
  inhibitor_.reset();
}

}  // namespace halvex::host::linux_platform
