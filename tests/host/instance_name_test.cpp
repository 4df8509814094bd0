#include "host/instance_name.h"

#include <gtest/gtest.h>

namespace halvex::host {
namespace {

TEST(InstanceName, MatchesTheKnownVectors) {
  EXPECT_EQ(instanceName(u"C:\\Apps\\Host\\host.exe"), "Halvex.Main.117490805291761282");
  EXPECT_EQ(instanceName(u""), "Halvex.Main.14695981039346656037");
  EXPECT_EQ(installationHash(u""), 0xcbf29ce484222325ULL);
}

TEST(InstanceName, LowersAsciiOnly_OverUtf16Units) {
  EXPECT_EQ(instanceName(u"C:\\APPS\\HOST\\HOST.EXE"), "Halvex.Main.117490805291761282");
  EXPECT_EQ(instanceName(u"/opt/Halvex/Halvex"), instanceName(u"/OPT/halvex/HALVEX"));
  // Letters outside A to Z keep their case: these are different installations.
  EXPECT_NE(installationHash(u"/opt/Ä/Halvex"), installationHash(u"/opt/ä/Halvex"));
  EXPECT_NE(installationHash(u"/opt/a/Halvex"), installationHash(u"/opt/b/Halvex"));
  // One unit at a time, 16 bits each: a character outside the BMP counts as its two surrogates.
  std::uint64_t expected = 0xcbf29ce484222325ULL;
  for (const char16_t unit : {char16_t(0xD83D), char16_t(0xDE00)}) {
    expected ^= unit;
    expected *= 0x100000001b3ULL;
  }
  EXPECT_EQ(installationHash(u"\U0001F600"), expected);
}

}  // namespace
}  // namespace halvex::host
