#include "host/settings_channel.h"

#include <gtest/gtest.h>

#include <optional>

#include "channel/engine.h"
#include "tests/support/coro_test.h"

namespace halvex::host {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodResponse;

class SettingsChannelTest : public ::testing::Test {
 protected:
  // Calls the host end from the application end, as the application does.
  MethodResponse call(const std::string& method, const EncodableValue& arguments = {}) {
    std::optional<MethodResponse> answer;
    application.invokeMethod(method, arguments,
                             [&answer](const MethodResponse& response) { answer = response; });
    EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }));
    return answer.value_or(MethodResponse::error("no_answer", ""));
  }

  channel::MessengerPair messengers;
  SettingsChannel settings{messengers.hostEnd()};
  channel::MethodChannel application{messengers.appEnd(), kSettingsChannel};
};

TEST_F(SettingsChannelTest, InstalledBuildAnswersVersionTextAndInt32Build) {
  const MethodResponse response = call("installedBuild", EncodableValue(true));
  ASSERT_TRUE(response.isSuccess());
  const EncodableMap expected{
      {EncodableValue("version"), EncodableValue(std::string("0.1.66"))},
      {EncodableValue("build"), EncodableValue(std::int32_t{68})},
  };
  ASSERT_TRUE(response.value.is<EncodableMap>());
  EXPECT_EQ(*response.value.as<EncodableMap>(), expected);
  // An int64 of the same value would compare unequal above; say so plainly too.
  EXPECT_TRUE(response.value.as<EncodableMap>()->at(EncodableValue("build")).is<std::int32_t>());
}

TEST_F(SettingsChannelTest, NamesAreComparedExactly_OthersAreNotImplemented) {
  for (const std::string name : {"InstalledBuild", "installedbuild", "installedBuild ",
                                 " installedBuild", "installedBuil", "", "noSuchMethod"}) {
    EXPECT_TRUE(call(name).isNotImplemented()) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace halvex::host
