#pragma once

// A private desktop session for tests that need the Secret Service: its own D-Bus session bus
// and a real gnome-keyring on it, with a HOME and XDG folders of its own in a temporary
// folder. Nothing of the tester's own session (bus, keyring, home) is touched, and everything
// goes when the session object does.
//
//   KeyringSession session;                    // bus + unlocked keyring
//   KeyringSession bare(KeyringSession::Keyring::None);  // bus only: no Secret Service answers
//   session.applyToThisProcess();              // this process now uses it (HOME, XDG_*, bus)
//   QProcess child; child.setProcessEnvironment(session.environment());  // so does a child
//
// The bus has no service files, so nothing is started on demand: in particular no prompt can
// appear, and a locked keyring stays locked. GLib keeps one session bus connection per
// process, so a process should apply one session only (each test of a CTest run is its own
// process).

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace halvex::testing {

class KeyringSession {
 public:
  enum class Keyring { Unlocked, None };

  explicit KeyringSession(Keyring keyring = Keyring::Unlocked) : password_(randomPassword()) {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder for the keyring session");
    for (const char* sub : {"home/.local/share", "home/.cache", "home/.config", "run"}) {
      QDir().mkpath(folder_.filePath(QString::fromLatin1(sub)));
    }
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
      startBus();
      if (keyring == Keyring::Unlocked) startKeyring();
    } catch (...) {
      stop(keyring_);
      stop(bus_);
      throw;
    }
  }

  ~KeyringSession() {
    stopKeyring();
    stop(bus_);
    for (auto& [name, value] : savedEnvironment_) {
      if (value) {
        qputenv(name.constData(), *value);
      } else {
        qunsetenv(name.constData());
      }
    }
  }

  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // The temporary folder holding the session's home and runtime folders.
  QString root() const { return folder_.path(); }
  QString home() const { return folder_.filePath(QStringLiteral("home")); }
  QString runtimeDir() const { return folder_.filePath(QStringLiteral("run")); }
  const QString& busAddress() const { return busAddress_; }

  // The variables that put a process into this session; LOCALAPPDATA, USERPROFILE and DISPLAY
  // are removed, so every folder of the application falls under HOME.
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> variables() const {
    return {
        {"HOME", home().toUtf8()},
        {"XDG_DATA_HOME", (home() + QStringLiteral("/.local/share")).toUtf8()},
        {"XDG_CACHE_HOME", (home() + QStringLiteral("/.cache")).toUtf8()},
        {"XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toUtf8()},
        {"XDG_RUNTIME_DIR", runtimeDir().toUtf8()},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8()},
        {"LOCALAPPDATA", std::nullopt},
        {"USERPROFILE", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables()) {
      if (value) {
        environment.insert(QString::fromLatin1(name), QString::fromUtf8(*value));
      } else {
        environment.remove(QString::fromLatin1(name));
      }
    }
    return environment;
  }

  // Points this process at the session; the previous values come back with the destructor.
  void applyToThisProcess() {
    for (const auto& [name, value] : variables()) {
      if (savedEnvironment_.end() == std::find_if(savedEnvironment_.begin(), savedEnvironment_.end(),
                                                  [&](const auto& saved) { return saved.first == name; })) {
        savedEnvironment_.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                                                 ? std::optional<QByteArray>(qgetenv(name.constData()))
                                                 : std::nullopt);
      }
      if (value) {
        qputenv(name.constData(), *value);
      } else {
        qunsetenv(name.constData());
      }
    }
  }

  // Starts gnome-keyring on the bus, creating or unlocking the login keyring with the
  // session's password, and waits until it serves the default collection.
  void startKeyring() {
    if (keyring_) return;
    keyring_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = this->environment();
    keyring_->setProcessEnvironment(environment);
    keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
    if (!keyring_->waitForStarted(10000)) throw std::runtime_error("gnome-keyring-daemon did not start");
    // QProcess writes only from an event loop or a wait; the daemon reads up to the end of input.
    keyring_->write(password_);
    keyring_->waitForBytesWritten(5000);
    keyring_->closeWriteChannel();
    if (!waitFor([this] { return busCall({QStringLiteral("--dest=org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                                          QStringLiteral("string:default")})
                                  .contains("/org/freedesktop/secrets/collection/"); })) {
      throw std::runtime_error("gnome-keyring-daemon does not serve the login keyring");
    }
  }

  void stopKeyring() {
    stop(keyring_);
    // The bus must have seen it go before another keyring may take its name.
    waitFor([this] {
      return !busCall({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")})
                  .contains("true");
    });
  }

  // A new keyring process reading the keyring files the old one left: what a new login sees.
  void restartKeyring() {
    stopKeyring();
    startKeyring();
  }

  // Locks every collection, as the keyring does on a screen lock or by the user's choice.
  void lockKeyring() {
    const QByteArray answer = busCall({QStringLiteral("--dest=org.freedesktop.secrets"),
                                       QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                       QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    if (!answer.contains("/org/freedesktop/secrets/collection/login")) {
      throw std::runtime_error("the keyring did not lock: " + answer.toStdString());
    }
  }

  // The files below ROOT whose content holds NEEDLE (as UTF-8 or UTF-16), by path.
  static QStringList filesContaining(const QString& root, const QString& needle) {
    const QByteArray utf8 = needle.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(needle.utf16()), needle.size() * 2);
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;  // sockets and the like
      const QByteArray content = file.readAll();
      if (content.contains(utf8) || content.contains(utf16)) found.append(path);
    }
    return found;
  }

 private:
  static QByteArray randomPassword() {
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words, 2);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
  }

  static bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 10000) return false;
      QThread::msleep(50);
    }
    return true;
  }

  static void stop(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
    process.reset();
  }

  void startBus() {
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the bus configuration");
    // A session bus of our own: no service files (nothing is activated), anyone of this user
    // may own names and talk to them.
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                   .arg(runtimeDir())
                   .toUtf8());
    file.close();
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessChannelMode(QProcess::SeparateChannels);
    bus_->setReadChannel(QProcess::StandardOutput);
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus_->waitForStarted(10000)) throw std::runtime_error("dbus-daemon did not start");
    QElapsedTimer clock;
    clock.start();
    while (!bus_->canReadLine() && clock.elapsed() < 10000) bus_->waitForReadyRead(100);
    busAddress_ = QString::fromUtf8(bus_->readLine()).trimmed();
    if (busAddress_.isEmpty()) throw std::runtime_error("dbus-daemon gave no address");
  }

  QByteArray busCall(const QStringList& call) const {
    QProcess send;
    send.setProcessEnvironment(environment());
    QStringList arguments = {QStringLiteral("--session"), QStringLiteral("--print-reply")};
    arguments += call;
    send.start(QStringLiteral("dbus-send"), arguments);
    if (!send.waitForFinished(10000)) {
      send.kill();
      send.waitForFinished();
    }
    return send.readAllStandardOutput() + send.readAllStandardError();
  }

  QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/halvex-keyring-XXXXXX")};
  QByteArray password_;
  QString busAddress_;
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> keyring_;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> savedEnvironment_;
};

}  // namespace halvex::testing
