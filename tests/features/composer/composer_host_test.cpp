// The application's end of the host's clipboard calls: what the answers on the channel become.

#include <gtest/gtest.h>

#include "app/session/workspace_host.h"
#include "channel/binary_messenger.h"
#include "channel/engine.h"
#include "channel/method_channel.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

using channel::EncodableList;
using channel::EncodableValue;

// Fixture wiring a method channel on the host end and a ChannelWorkspaceHost on the app end to one
// MessengerPair, so a test scripts the host's answer first and then awaits the app-side call.
class ClipboardHostTest : public ::testing::Test {
 protected:
  // The host end answers every call with ANSWER.
  void answerWith(std::function<void(channel::MethodResult&)> answer) {
    // The handler ignores which call arrived and hands its result to ANSWER. Calling answerWith
    // again replaces the handler, which is how one test changes the answer partway through.
    hostEnd.setMethodCallHandler([answer](const channel::MethodCall&, channel::MethodResult result) { answer(result); });
  }

  // Declared first so it is constructed before hostEnd and host, which both take an end from it in
  // their initializers.
  channel::MessengerPair messengers;
  channel::MethodChannel hostEnd{messengers.hostEnd(), kSettingsChannel};
  ChannelWorkspaceHost host{messengers.appEnd()};
};

TEST_F(ClipboardHostTest, FilesArriveAsPaths_NullAsNone) {
  answerWith([](channel::MethodResult& result) {
    // The int32 between the two strings is not a path. The expectation below shows it is dropped
    // without failing the list, and the non-ASCII name comes through intact.
    result.success(EncodableList{EncodableValue(std::string("/tmp/周报.docx")), EncodableValue(std::int32_t{7}),
                                 EncodableValue(std::string("/tmp/b.txt"))});
  });
  const auto paths = runTask(host.clipboardFiles());
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<QString>{QStringLiteral("/tmp/周报.docx"), QStringLiteral("/tmp/b.txt")}));

  // success() with no value is a null answer, and both clipboard calls turn it into an empty
  // optional rather than an error.
  answerWith([](channel::MethodResult& result) { result.success(); });
  EXPECT_FALSE(runTask(host.clipboardFiles()).has_value());
  EXPECT_FALSE(runTask(host.clipboardImage()).has_value());
}

TEST_F(ClipboardHostTest, ImageArrivesAsItsBytes) {
  // The zero at index 2 is checked by the length-4 QByteArray below, so the bytes must arrive
  // whole and not be cut at the first zero.
  answerWith([](channel::MethodResult& result) { result.success(EncodableValue(std::vector<std::uint8_t>{0x89, 'P', 0, 'G'})); });
  const auto png = runTask(host.clipboardImage());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(*png, QByteArray("\x89P\0G", 4));
}

TEST_F(ClipboardHostTest, ErrorsAndMissingMethodsFailAsHostCalls) {
  // notImplemented and error both surface as a HostCallFailure thrown out of the awaited task.
  answerWith([](channel::MethodResult& result) { result.notImplemented(); });
  EXPECT_THROW(runTask(host.clipboardFiles()), HostCallFailure);
  answerWith([](channel::MethodResult& result) { result.error("clipboard", "busy"); });
  EXPECT_THROW(runTask(host.clipboardImage()), HostCallFailure);
  // A host that knows nothing of the clipboard fails the same way.
  struct BareHost : WorkspaceHost {
    QCoro::Task<> awake(bool) override { co_return; }
    void clearTaskbarBadge() override {}
  } bare;
  EXPECT_THROW(runTask(bare.clipboardFiles()), HostCallFailure);
}

}  // namespace
}  // namespace halvex::testing
