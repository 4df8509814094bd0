#pragma once

// A service on a private session bus played by python-dbusmock: either one of its templates
// (the notification daemon) or a bare object whose methods the test adds. The mock records every
// call, which the test reads back over the bus.
//
//   KeyringSession session(KeyringSession::Keyring::None);     // the private bus
//   DbusMock notifications(session.busAddress(), {"--template", "notification_daemon"},
//                          "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
//   notifications.calls("Notify");                           // the argument lists, in order

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <stdexcept>

namespace halvex::testing {

class DbusMock {
 public:
  // ARGUMENTS follow "python3 -m dbusmock --session"; the mock is ready once SERVICE is on the bus.
  DbusMock(const QString& busAddress, const QStringList& arguments, QString service, QString path)
      : service_(std::move(service)), path_(std::move(path)),
        connectionName_(QStringLiteral("dbusmock-client-") + service_ + QString::number(reinterpret_cast<quintptr>(this))) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python3 carries the module; a python of the user's own may not.
    process_.start(QStringLiteral("/usr/bin/python3"), QStringList{"-m", "dbusmock", "--session"} + arguments);
    if (!process_.waitForStarted()) throw std::runtime_error("python3-dbusmock cannot start");
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress, connectionName_));
    QElapsedTimer waited;
    waited.start();
    while (!bus_->interface()->isServiceRegistered(service_)) {
      if (waited.elapsed() > 10000 || process_.state() != QProcess::Running) {
        throw std::runtime_error("python3-dbusmock did not come up");
      }
      QThread::msleep(20);
    }
  }

  ~DbusMock() {
    bus_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished();
  }

  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // Adds METHOD to INTERFACE: CODE is Python, with "args" and "ret" as dbusmock defines them.
  void addMethod(const QString& interface, const QString& method, const QString& inSignature,
                 const QString& outSignature, const QString& code) {
    mockCall(QStringLiteral("AddMethod"), {interface, method, inSignature, outSignature, code});
  }

  // Adds property NAME of INTERFACE with VALUE (its D-Bus type follows the variant's).
  void addProperty(const QString& interface, const QString& name, const QVariant& value) {
    mockCall(QStringLiteral("AddProperty"), {interface, name, QVariant::fromValue(QDBusVariant(value))});
  }

  // The argument lists of every call of METHOD so far, oldest first.
  QList<QVariantList> calls(const QString& method) {
    QList<QVariantList> found;
    const QDBusMessage reply = mockCall(QStringLiteral("GetMethodCalls"), {method});
    if (reply.arguments().isEmpty()) return found;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      list.beginStructure();
      quint64 timestamp = 0;
      list >> timestamp;
      QVariantList arguments;
      list.beginArray();
      while (!list.atEnd()) {
        QDBusVariant value;
        list >> value;
        arguments << value.variant();
      }
      list.endArray();
      list.endStructure();
      found << arguments;
    }
    list.endArray();
    return found;
  }

  void clearCalls() { mockCall(QStringLiteral("ClearCalls"), {}); }

  // Sends signal NAME of INTERFACE from the mock's object, with ARGUMENTS of SIGNATURE.
  void emitSignal(const QString& interface, const QString& name, const QString& signature,
                  const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service_, path_, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("EmitSignal"));
    // A variant list travels as "av", which is what EmitSignal takes.
    message << interface << name << signature << QVariant(arguments);
    bus_->call(message);
  }

  QDBusConnection& bus() { return *bus_; }

 private:
  QDBusMessage mockCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service_, path_, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus_->call(message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw std::runtime_error((method + QStringLiteral(": ") + reply.errorMessage()).toStdString());
    }
    return reply;
  }

  QString service_;
  QString path_;
  QString connectionName_;
  QProcess process_;
  std::unique_ptr<QDBusConnection> bus_;
};

}  // namespace halvex::testing
