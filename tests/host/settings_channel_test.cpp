/*
 * Drives SettingsChannel over a MessengerPair. The test's MethodChannel on the application end
 * calls the host end, which is backed by fake startup-entry and power-request objects. Method
 * names match exactly, and startup and awake treat only a true bool as on. Failures map to fixed
 * error codes and messages, and undecodable bytes get a malformed_call error. The file also checks
 * the calls the host sends to the application, strictUtf8, and the clipboard methods, which read
 * and write this process's own clipboard.
 */
#include "host/settings_channel.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <optional>
#include <vector>

#include "channel/engine.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::host {
namespace {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodCall;
using channel::MethodResponse;
using channel::MethodResult;

class SettingsChannelTest : public ::testing::Test {
 protected:
  // Calls the host end from the application end, as the application does.
  MethodResponse call(const std::string& method, const EncodableValue& arguments = {}) {
    std::optional<MethodResponse> answer;
    int answers = 0;
    application.invokeMethod(method, arguments, [&](const MethodResponse& response) {
      answer = response;
      ++answers;
    });
    EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }));
    // A second answer would arrive on a later turn of the event loop.
    halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    // Each call must be answered exactly once; the method name is printed to identify a failure.
    EXPECT_EQ(answers, 1) << method;
    // A missing answer becomes a no_answer error, so callers' checks fail instead of reading an
    // empty optional.
    return answer.value_or(MethodResponse::error("no_answer", ""));
  }

  // ASSERT stops only this helper, so callers keep running after a non-error response. Every
  // expected error here carries null details.
  static void expectError(const MethodResponse& response, const std::string& code, const std::string& message) {
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code, code);
    EXPECT_EQ(response.message, message);
    EXPECT_TRUE(response.details.isNull());
  }

  // Members are built in declaration order: the fakes and messengers exist before settings takes
  // them, and application attaches last to the other end.
  testing::FakeStartupEntry startupEntry;
  testing::FakePowerRequest powerRequest;
  channel::MessengerPair messengers;
  SettingsChannel settings{messengers.hostEnd(), startupEntry, powerRequest};
  channel::MethodChannel application{messengers.appEnd(), kSettingsChannel};
};

// Argument kinds other than bool: each counts as false.
const std::vector<EncodableValue> kNonBoolArguments = {
    EncodableValue(),
    EncodableValue(std::int32_t{1}),
    EncodableValue(std::int64_t{1}),
    EncodableValue(1.0),
    EncodableValue("true"),
    EncodableValue(EncodableList{EncodableValue(true)}),
    EncodableValue(std::vector<std::uint8_t>{1}),
};

TEST_F(SettingsChannelTest, InstalledBuildAnswersVersionTextAndInt32Build) {
  const MethodResponse response = call("installedBuild", EncodableValue(true));
  ASSERT_TRUE(response.isSuccess());
  const EncodableMap expected{
      {EncodableValue("version"), EncodableValue(std::string("0.1.66"))},
      {EncodableValue("build"), EncodableValue(std::int32_t{68})},
  };
  // is<> is checked first because as<> returns a pointer that would otherwise be null.
  ASSERT_TRUE(response.value.is<EncodableMap>());
  EXPECT_EQ(*response.value.as<EncodableMap>(), expected);
  // An int64 of the same value would compare unequal above; say so plainly too.
  EXPECT_TRUE(response.value.as<EncodableMap>()->at(EncodableValue("build")).is<std::int32_t>());
}

TEST_F(SettingsChannelTest, NamesAreComparedExactly_OthersAreNotImplemented) {
  for (const std::string name :
       {"InstalledBuild", "installedbuild", "installedBuild ", " installedBuild", "installedBuil", "",
        "StartupEnabled", "startupenabled", "Startup", "startup\n", "Awake", "AWAKE", "awake ", "noSuchMethod"}) {
    EXPECT_TRUE(call(name, EncodableValue(true)).isNotImplemented()) << '"' << name << '"';
  }
  // No rejected name may reach either fake.
  EXPECT_TRUE(startupEntry.calls.empty());
  EXPECT_TRUE(powerRequest.calls.empty());
}

TEST_F(SettingsChannelTest, StartupEnabledReportsTheEntry) {
  for (const bool enabled : {false, true}) {
    startupEntry.enabled = enabled;
    const MethodResponse response = call("startupEnabled", EncodableValue(!enabled));  // argument ignored
    ASSERT_TRUE(response.isSuccess());
    EXPECT_EQ(response.value, EncodableValue(enabled));
  }
}

TEST_F(SettingsChannelTest, StartupWritesOnlyForTrue_AnyOtherArgumentRemoves) {
  const MethodResponse on = call("startup", EncodableValue(true));
  ASSERT_TRUE(on.isSuccess());
  EXPECT_TRUE(on.value.isNull());
  EXPECT_TRUE(startupEntry.enabled);

  for (const EncodableValue& argument : kNonBoolArguments) {
    startupEntry.enabled = true;
    EXPECT_TRUE(call("startup", argument).isSuccess());
    EXPECT_FALSE(startupEntry.enabled) << "argument kind " << argument.index();
  }
  EXPECT_TRUE(call("startup", EncodableValue(false)).isSuccess());
  EXPECT_FALSE(startupEntry.enabled);
  // One true call, seven non-bool calls and one false call give kNonBoolArguments.size() + 2 = 9
  // recorded calls, the first of them true.
  EXPECT_EQ(startupEntry.calls.size(), kNonBoolArguments.size() + 2);
  EXPECT_TRUE(startupEntry.calls.front());
}

TEST_F(SettingsChannelTest, StartupFailuresAnswerTheirCodes) {
  startupEntry.outcome = StartupEntry::Outcome::PathUnavailable;
  expectError(call("startup", EncodableValue(true)), "path", "Executable path unavailable");
  startupEntry.outcome = StartupEntry::Outcome::UpdateFailed;
  expectError(call("startup", EncodableValue(true)), "startup", "Registry update failed");
  // Disabling maps UpdateFailed to the same error as enabling.
  expectError(call("startup", EncodableValue(false)), "startup", "Registry update failed");
}

TEST_F(SettingsChannelTest, AwakeFollowsTheBoolFlag_AndAnswersPowerWhenRefused) {
  EXPECT_TRUE(call("awake", EncodableValue(true)).isSuccess());
  EXPECT_TRUE(powerRequest.isAwake);
  for (const EncodableValue& argument : kNonBoolArguments) {
    powerRequest.isAwake = true;
    const MethodResponse response = call("awake", argument);
    ASSERT_TRUE(response.isSuccess());
    EXPECT_TRUE(response.value.isNull());
    EXPECT_FALSE(powerRequest.isAwake) << "argument kind " << argument.index();
  }

  powerRequest.isAwake = false;
  powerRequest.succeeds = false;
  expectError(call("awake", EncodableValue(true)), "power", "Windows power request failed");
  EXPECT_FALSE(powerRequest.isAwake);  // the earlier state stays
}

TEST_F(SettingsChannelTest, MalformedCallBytes_AreAnsweredWithAnError) {
  std::optional<channel::Bytes> reply;
  // A text whose size runs past the end of the message.
  messengers.appEnd().send(kSettingsChannel, channel::Bytes{7, 40, 'a'}, [&](channel::Bytes bytes) { reply = bytes; });
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return reply.has_value(); }));
  // The reply bytes are decoded as a method response, as the application end would decode them.
  const MethodResponse response = channel::MethodCodec::decodeResponse(*reply);
  ASSERT_TRUE(response.isError());
  EXPECT_EQ(response.code, "malformed_call");
  // The broken call must not reach either fake.
  EXPECT_TRUE(startupEntry.calls.empty());
  EXPECT_TRUE(powerRequest.calls.empty());
}

TEST_F(SettingsChannelTest, HostCallsReachTheApplicationsHandler_WithTheirExactArguments) {
  std::vector<MethodCall> received;
  // Calls are recorded in arrival order, which the index comparison below relies on.
  application.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    received.push_back(call);
    // The host reads no answer; an error must not matter to it.
    result.error("ignored", "the host does not read this");
  });

  settings.sendTrayAction(TrayAction::NewTask);
  settings.sendTrayAction(TrayAction::Feedback);
  settings.sendTrayAction(TrayAction::Settings);
  settings.sendDesktopControl("task-7", DesktopControlAction::Stop);
  settings.sendDesktopControl("任务", DesktopControlAction::Pause);
  settings.sendDesktopControl("", DesktopControlAction::Resume);
  settings.sendDropText(QString::fromUtf8("拖入的文字"), 12.5, -3.0, true);
  settings.sendDropText(QString(QChar(0xD800)) + "x", 0, 0, false);  // not valid UTF-16
  // Eight sends in all: three tray actions, three desktop controls and two drops.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return received.size() == 8; }));

  const auto text = [](const char* value) { return EncodableValue(std::string(value)); };
  const std::vector<std::pair<std::string, EncodableValue>> expected = {
      {"trayAction", text("newTask")},
      {"trayAction", text("feedback")},
      {"trayAction", text("settings")},
      {"desktopControl", EncodableList{text("task-7"), text("stop")}},
      {"desktopControl", EncodableList{text("任务"), text("pause")}},
      {"desktopControl", EncodableList{text(""), text("resume")}},
      {"dropText", EncodableList{text("拖入的文字"), EncodableValue(12.5), EncodableValue(-3.0), EncodableValue(true)}},
      {"dropText", EncodableList{text(""), EncodableValue(0.0), EncodableValue(0.0), EncodableValue(false)}},
  };
  // The second dropText's text arrives empty because the lone surrogate fails strict conversion,
  // as the StrictUtf8 test shows. Its zero coordinates arrive as the doubles 0.0.
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(received[index].method, expected[index].first) << index;
    EXPECT_EQ(received[index].arguments, expected[index].second) << index;
  }

  // Once the application is shut down, nothing more is sent to it.
  settings.detachApplication();
  settings.sendTrayAction(TrayAction::NewTask);
  // 50 ms of event loop gives any late send time to arrive before the count is checked.
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(received.size(), expected.size());
}

TEST(StrictUtf8, InvalidUtf16BecomesEmpty) {
  EXPECT_EQ(strictUtf8(QString::fromUtf8("ab 名字 😀")), "ab 名字 😀");
  EXPECT_EQ(strictUtf8(u""), "");
  // A lone low surrogate has no pair, so the whole text is refused rather than cut short.
  EXPECT_EQ(strictUtf8(QString(QChar(0xDC00))), "");
  EXPECT_EQ(strictUtf8(QStringLiteral("ok") + QChar(0xD83D)), "");  // a high surrogate cut off at the end
}

// The clipboard as another program left it: the test sets it in process, as the offscreen
// platform keeps it there.
void setClipboard(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

TEST_F(SettingsChannelTest, ClipboardFilesAnswersTheLocalFilesOnly) {
  // The clipboard takes ownership of the QMimeData, so it is allocated with new and never deleted
  // here.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/周报.docx")), QUrl(QStringLiteral("https://example.com/a.png")),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/b c.txt"))});
  setClipboard(data);
  const MethodResponse files = call("clipboardFiles");
  ASSERT_TRUE(files.isSuccess());
  // The https address is left out, and the local paths arrive as plain paths, with the space and
  // non-ASCII letters unescaped.
  EXPECT_EQ(files.value, EncodableValue(EncodableList{EncodableValue(std::string("/tmp/周报.docx")),
                                                      EncodableValue(std::string("/tmp/b c.txt"))}));

  // Text, or addresses that are no local files, give no list at all.
  auto* text = new QMimeData;
  text->setText(QStringLiteral("/tmp/周报.docx"));
  setClipboard(text);
  // Null, not an empty list, when no local file is on the clipboard.
  EXPECT_TRUE(call("clipboardFiles").value.isNull());
  auto* remote = new QMimeData;
  remote->setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
  setClipboard(remote);
  EXPECT_TRUE(call("clipboardFiles").value.isNull());
}

TEST_F(SettingsChannelTest, ClipboardImageAnswersPngBytes) {
  // A 3x2 opaque picture; reading pixel (1,1) after decoding shows that the colour survived the
  // PNG round trip.
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(QColor(10, 20, 30));
  auto* data = new QMimeData;
  data->setImageData(picture);
  setClipboard(data);
  const MethodResponse image = call("clipboardImage");
  ASSERT_TRUE(image.isSuccess());
  const auto* bytes = image.value.as<std::vector<std::uint8_t>>();
  ASSERT_NE(bytes, nullptr);
  const QImage decoded = QImage::fromData(QByteArray(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "PNG");
  EXPECT_EQ(decoded.size(), QSize(3, 2));
  EXPECT_EQ(decoded.pixelColor(1, 1), QColor(10, 20, 30));

  // Offered PNG bytes travel unchanged; a clipboard without a picture answers null.
  auto* png = new QMimeData;
  // These bytes do not decode as a picture, so getting them back shows they were passed on as they
  // were offered.
  png->setData(QStringLiteral("image/png"), QByteArray("\x89PNG-as-offered"));
  setClipboard(png);
  const MethodResponse asOffered = call("clipboardImage");
  const auto* offered = asOffered.value.as<std::vector<std::uint8_t>>();
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(std::string(offered->begin(), offered->end()), "\x89PNG-as-offered");
  auto* text = new QMimeData;
  text->setText(QStringLiteral("只有文字"));
  setClipboard(text);
  EXPECT_TRUE(call("clipboardImage").value.isNull());
}

}  // namespace
}  // namespace halvex::host

namespace halvex::host {
namespace {

TEST_F(SettingsChannelTest, CopyImage_TakesExactRgbaPixelsAndRefusesEveryOtherShape) {
  // Two by two pixels at four bytes each need exactly 16 bytes; only byte 0 (red) and byte 3
  // (alpha) of the first pixel are set.
  std::vector<std::uint8_t> pixels(16, 0);
  pixels[0] = 255;  // top left red, opaque
  pixels[3] = 255;
  // EncodableValue(2) holds an int32, and the int64 case below shows that the sides must be int32.
  EXPECT_TRUE(call("copyImage", EncodableList{EncodableValue(2), EncodableValue(2), EncodableValue(pixels)}).isSuccess());
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(2, 2));
  EXPECT_EQ(copied.pixelColor(0, 0), QColor(255, 0, 0, 255));

  // Each entry must be refused. For the wrapping case, 65536 × 16384 × 4 bytes = 2^32, which is 0
  // in 32 bits and so matches the empty list.
  const std::vector<EncodableValue> refused = {
      EncodableValue(),
      EncodableList{EncodableValue(2), EncodableValue(2), EncodableValue(std::vector<std::uint8_t>(15))},
      EncodableList{EncodableValue(2), EncodableValue(2), EncodableValue(std::vector<std::uint8_t>(17))},
      EncodableList{EncodableValue(0), EncodableValue(2), EncodableValue(std::vector<std::uint8_t>())},
      EncodableList{EncodableValue(std::int64_t{2}), EncodableValue(2), EncodableValue(pixels)},
      // The sides' product wraps in 32 bits to the byte count.
      EncodableList{EncodableValue(65536), EncodableValue(16384), EncodableValue(std::vector<std::uint8_t>())},
      EncodableList{EncodableValue(2), EncodableValue(2), EncodableValue(pixels), EncodableValue(1)},
  };
  // Every refusal gives the same copy_image error with null details, as expectError checks.
  for (const EncodableValue& argument : refused) expectError(call("copyImage", argument), "copy_image", "Unable to copy the image");
}

}  // namespace
}  // namespace halvex::host
