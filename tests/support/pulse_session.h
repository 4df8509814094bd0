#pragma once

// A private PulseAudio server with a null sink, for tests that play or measure sound: its own
// runtime folder and socket, which PULSE_SERVER points this process and its children at.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace halvex::testing {

class PulseSession {
 public:
  PulseSession() {
    const QString socket = folder_.filePath("native");
    QDir(folder_.path()).mkpath("runtime");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");  // no X11 modules, no session bus through the display
    environment.insert("HOME", folder_.path());
    environment.insert("XDG_RUNTIME_DIR", folder_.filePath("runtime"));
    server_.setProcessEnvironment(environment);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // As root: --system=false keeps it a user server, which it allows with a warning.
    server_.start("pulseaudio", {"-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                                 "--disable-shm=yes", "-L", "module-null-sink", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    for (int attempt = 0; attempt < 100 && !isReady_; ++attempt) {
      isReady_ = pactl({"info"}).first == 0;
      if (!isReady_) QThread::msleep(50);
    }
  }

  ~PulseSession() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(2000);
    qunsetenv("PULSE_SERVER");
  }

  bool isReady() const { return isReady_; }
  QString log() { return QString::fromLocal8Bit(server_.readAll()); }

  // pactl's exit code and standard output.
  static std::pair<int, QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished(5000);
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput())};
  }

 private:
  QTemporaryDir folder_;
  QProcess server_;
  bool isReady_ = false;
};

}  // namespace halvex::testing
