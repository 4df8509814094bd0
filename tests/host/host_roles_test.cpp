/*
 * Checks how hostRoleFor turns a command line, without the program name, into a HostRole, and how
 * commandLineArguments builds that list from argc and argv. The role table fixes an exact rule: no
 * arguments gives Main, and exactly two items, "--browser-window" and then any text (even empty),
 * give BrowserWindow. Every other list gives Secondary.
 */
#include "host/host_roles.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvex::host {
namespace {

// One command line and the role it must produce.
struct RoleCase {
  QStringList arguments;
  HostRole role;
};

TEST(HostRoles, CommandLineDecidesTheRole) {
  // A near miss falls to Secondary: a third item, a different letter case, a trailing space, an
  // extra or missing character, or the two items in the other order.
  const RoleCase cases[] = {
      {{}, HostRole::Main},
      {{""}, HostRole::Secondary},  // an empty argument is still an argument
      {{"--new-window"}, HostRole::Secondary},
      {{"--conversation", "c-123"}, HostRole::Secondary},
      {{"--browser-window", "https://example.com/"}, HostRole::BrowserWindow},
      {{"--browser-window", ""}, HostRole::BrowserWindow},
      {{"--browser-window"}, HostRole::Secondary},
      {{"--browser-window", "https://example.com/", "more"}, HostRole::Secondary},
      {{"--browser-window", "a", "b"}, HostRole::Secondary},
      // The whole 16-character text, exactly.
      {{"--Browser-Window", "https://example.com/"}, HostRole::Secondary},
      {{"--browser-window ", "https://example.com/"}, HostRole::Secondary},
      {{"--browser-windows", "https://example.com/"}, HostRole::Secondary},
      {{"-browser-window", "https://example.com/"}, HostRole::Secondary},
      {{"https://example.com/", "--browser-window"}, HostRole::Secondary},
  };
  for (const RoleCase& testCase : cases) {
    // Joining with " | " shows empty arguments in a failure message, for example "--browser-window
    // | ".
    EXPECT_EQ(hostRoleFor(testCase.arguments), testCase.role)
        << testCase.arguments.join(" | ").toStdString();
  }
}

TEST(HostRoles, ArgumentsAfterTheProgramNameArePassedUnchanged) {
  std::vector<const char*> argv{"/opt/halvex/Halvex", "--conversation", "",
                                "\xEF\xBB\xBF" "bom",  // a leading byte-order mark stays
                                "  spaced  ", "名字", "-platform"};
  // argv[0] is dropped, so the expected list starts at "--conversation".
  const QStringList arguments = commandLineArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(arguments, (QStringList{"--conversation", "", QChar(0xFEFF) + QStringLiteral("bom"),
                                    "  spaced  ", QString::fromUtf8("名字"), "-platform"}));
}

TEST(HostRoles, ArgumentThatIsNotUtf8_BecomesEmptyText) {
  std::vector<const char*> argv{"Halvex", "ok", "bad\xFF", "cut\xC3", "\xED\xA0\x80", "\xC0\xAF"};
  // Each of the four undecodable arguments stays in the list as an empty entry at its own place,
  // so there are still five items and "ok" stays first.
  EXPECT_EQ(commandLineArguments(static_cast<int>(argv.size()), argv.data()),
            (QStringList{"ok", "", "", "", ""}));
}

}  // namespace
}  // namespace halvex::host
