/*
 * Tests LogindPowerRequest against a fake logind Manager on a private dbus-daemon that each test
 * starts, standing in for the system bus. Staying awake must take one idle block inhibitor.
 * FakeLogind keeps the read end of each pipe it hands out, and isReleased checks that end for
 * hang-up, which shows the request closed its descriptor. The tests cover going back to sleep,
 * destroying the request, a refused Inhibit, switching off before the answer arrives, and system
 * buses that are missing or never reply, where an answer must still come.
 */
#include "host/platform/linux/logind_power_request.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "channel/engine.h"
#include "host/settings_channel.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::host::linux_platform {

// logind's Inhibit as far as the host uses it: hands out the write end of a pipe and watches the
// read end, which sees the end of the pipe once every copy of the handed-out end is closed.
class FakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  // One Inhibit call's arguments, plus the read end of its pipe, which the fake owns and closes in
  // its destructor.
  struct Inhibition {
    QString what, who, why, mode;
    int watchedEnd = -1;
  };

  ~FakeLogind() override {
    for (const Inhibition& inhibition : inhibitions) ::close(inhibition.watchedEnd);
  }

  // Polls without waiting: POLLHUP on the read end means every copy of the write end, including
  // the one passed to the request, has been closed. at() throws for an index that has no
  // inhibition.
  bool isReleased(std::size_t index) const {
    pollfd watched{inhibitions.at(index).watchedEnd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
  }

  std::vector<Inhibition> inhibitions;
  // When set, Inhibit sends AccessDenied and makes no pipe.
  bool refuses = false;

 public slots:
  // Exported as a D-Bus method through ExportAllSlots; the returned descriptor travels over the
  // bus as a Unix file descriptor.
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    if (refuses) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
      return {};
    }
    int ends[2];
    // O_CLOEXEC keeps both ends out of any process started later, whose inherited copies would
    // delay the hang-up.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    inhibitions.push_back({what, who, why, mode, ends[0]});
    // QDBusUnixFileDescriptor duplicates the descriptor, so the pipe's own write end must be
    // closed here or the read end could never see hang-up.
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy of its own
    ::close(ends[1]);
    return handed;
  }
};

namespace {

// A private bus with the fake logind on it, standing in for the system bus.
class LogindPowerRequestTest : public ::testing::Test {
 protected:
  // Starts a session-type daemon on a socket in the temporary folder and reads the address it
  // prints. It then registers the fake under logind's well-known name and path, on a named
  // connection that TearDown disconnects.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    daemon.setProgram("dbus-daemon");
    daemon.setArguments({"--session", "--nofork", "--print-address=1",
                         "--address=unix:path=" + folder.filePath("bus")});
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted()) << "dbus-daemon is missing";
    // Waits until the address line written by --print-address=1 has arrived on standard output.
    ASSERT_TRUE(halvex::testing::spinUntil([&] { return daemon.canReadLine(); }));
    address = QString::fromUtf8(daemon.readLine().trimmed());
    QDBusConnection logindConnection = QDBusConnection::connectToBus(address, "fake-logind");
    ASSERT_TRUE(logindConnection.isConnected());
    ASSERT_TRUE(logindConnection.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(logindConnection.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
  }

  // The fake's connection is dropped before the daemon is killed.
  void TearDown() override {
    QDBusConnection::disconnectFromBus("fake-logind");
    daemon.kill();
    daemon.waitForFinished();
  }

  // Asks REQUEST and waits for its answer.
  static std::optional<bool> setAwake(PowerRequest& request, bool awake) {
    std::optional<bool> answer;
    request.setAwake(awake, [&answer](bool succeeded) { answer = succeeded; });
    // If spinUntil gives up before the callback runs, nullopt is returned, so comparisons with
    // true or false then fail.
    halvex::testing::spinUntil([&] { return answer.has_value(); });
    return answer;
  }

  QTemporaryDir folder;
  QProcess daemon;
  QString address;
  FakeLogind logind;
};

TEST_F(LogindPowerRequestTest, HoldsOneIdleInhibitorWhileAwake) {
  LogindPowerRequest request(address);
  EXPECT_EQ(setAwake(request, true), true);
  ASSERT_EQ(logind.inhibitions.size(), 1u);
  // Idle alone: a "sleep" inhibitor would also refuse a suspend the user asks for.
  EXPECT_EQ(logind.inhibitions[0].what, "idle");
  EXPECT_EQ(logind.inhibitions[0].who, "Halvex");
  EXPECT_EQ(logind.inhibitions[0].mode, "block");
  EXPECT_FALSE(logind.inhibitions[0].why.isEmpty());
  EXPECT_TRUE(request.isHeld());

  EXPECT_EQ(setAwake(request, true), true);  // already awake: nothing new asked
  EXPECT_EQ(logind.inhibitions.size(), 1u);
  // Spins the event loop for 50 ms, giving any release time to show before the check that none
  // happened.
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(logind.isReleased(0));

  EXPECT_EQ(setAwake(request, false), true);
  // Release is asynchronous, so the test waits for the hang-up rather than checking at once.
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return logind.isReleased(0); }));
  EXPECT_FALSE(request.isHeld());
}

TEST_F(LogindPowerRequestTest, ReleasedWhenTheRequestGoes) {
  {
    LogindPowerRequest request(address);
    ASSERT_EQ(setAwake(request, true), true);
  }
  // Leaving the scope destroys the request, which must close its descriptor without any
  // setAwake(false).
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return logind.isReleased(0); }));
}

TEST_F(LogindPowerRequestTest, RefusedRequest_FailsAndKeepsTheEarlierState) {
  LogindPowerRequest request(address);
  // Set after construction and before the first call, so the very first Inhibit is refused.
  logind.refuses = true;
  EXPECT_EQ(setAwake(request, true), false);
  EXPECT_FALSE(request.isHeld());
}

TEST_F(LogindPowerRequestTest, SwitchedOffBeforeTheAnswerCame_TheLateInhibitorIsGivenBack) {
  LogindPowerRequest request(address);
  std::vector<bool> answers;
  request.setAwake(true, [&](bool succeeded) { answers.push_back(succeeded); });
  // Called before the first Inhibit reply has been processed; both callbacks must still run, and
  // the descriptor that arrives late must still be closed.
  request.setAwake(false, [&](bool succeeded) { answers.push_back(succeeded); });
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return answers.size() == 2; }));
  // Only one Inhibit reached the fake, so switching off started no second request.
  ASSERT_EQ(logind.inhibitions.size(), 1u);
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return logind.isReleased(0); }));
  EXPECT_FALSE(request.isHeld());
}

TEST(LogindPowerRequestWithoutBus, AnswersPowerErrorPromptly) {
  // Read once per process by the D-Bus library; each test runs in a process of its own.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/halvex-test/system_bus_socket");
  // Built without an address, so it uses the system bus, whose address was pointed above at a
  // socket path that does not exist.
  LogindPowerRequest request;
  host::testing::FakeStartupEntry startup;
  channel::MessengerPair messengers;
  SettingsChannel settings(messengers.hostEnd(), startup, request);
  channel::MethodChannel application(messengers.appEnd(), kSettingsChannel);

  // Both awake calls must fail with the power error within two seconds each; the final off call
  // succeeds even with no bus.
  for (const bool awake : {true, true, false}) {
    std::optional<channel::MethodResponse> answer;
    application.invokeMethod("awake", channel::EncodableValue(awake),
                             [&](const channel::MethodResponse& response) { answer = response; });
    ASSERT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(2)));
    if (awake) {
      ASSERT_TRUE(answer->isError());
      EXPECT_EQ(answer->code, "power");
      EXPECT_EQ(answer->message, "Windows power request failed");
    } else {
      EXPECT_TRUE(answer->isSuccess());
    }
  }
}

TEST(LogindPowerRequestWithoutBus, ABusThatNeverAnswers_FailsInsteadOfHanging) {
  // Accepts connections (the kernel queues them) and never says a word.
  QTemporaryDir folder;
  const QByteArray path = QFile::encodeName(folder.filePath("bus"));
  // A listening Unix socket whose queued connections are never accepted, so the D-Bus handshake
  // never gets a reply.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // memcpy copies the path without its terminator; the zeroed sockaddr_un supplies it as long as
  // the path is shorter than sun_path.
  std::memcpy(address.sun_path, path.constData(), path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 8), 0);

  LogindPowerRequest request("unix:path=" + QString::fromUtf8(path));
  std::optional<bool> answer;
  request.setAwake(true, [&answer](bool succeeded) { answer = succeeded; });
  // The wait is bounded at five seconds; within it, the request must give up on its own and answer
  // false.
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(answer, false);
  ::close(listening);
}

}  // namespace
}  // namespace halvex::host::linux_platform

#include "logind_power_request_test.moc"
