// The account row of the sidebar and its menu: the facts with their purchase buttons, the six
// action rows, the bell and its unread dot, and what a busy workspace disables.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/styled_button.h"
#include "app/shell/sidebar/account_menu.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// Sets every callback, so the menu, the bell and the upgrade button all start enabled. onAction
// captures the caller's vector by reference, so that vector must outlive the returned fields.
// creditPacksOffered is left unset, which is why the buy-credits button stays disabled wherever
// these fields are used unchanged.
AccountMenuFields signedInFields(std::vector<AccountAction>& actions) {
  AccountMenuFields fields;
  fields.displayName = QStringLiteral("小明");
  fields.planName = QStringLiteral("未开通");
  fields.creditBalance = QStringLiteral("120");
  fields.version = QStringLiteral("0.1.66");
  fields.onProfile = [] {};
  fields.onUpgradePlan = [] {};
  fields.onBuyCredits = [] {};
  fields.onAction = [&actions](AccountAction action) { actions.push_back(action); };
  return fields;
}

// Widget actions (the profile entry and the facts) are skipped, so only plain rows are compared. A
// separator becomes a dash so the divider's position is part of the expected list.
QStringList rowTexts(QMenu* menu) {
  QStringList rows;
  for (QAction* action : menu->actions()) {
    if (qobject_cast<QWidgetAction*>(action)) continue;
    rows << (action->isSeparator() ? QStringLiteral("—") : action->text());
  }
  return rows;
}

// Reads the "factValue" property rather than the label text, and only from labels named
// accountFactValue, in findChildren order.
QStringList factValues(QMenu* menu) {
  QStringList values;
  for (QLabel* label : menu->findChildren<QLabel*>(QStringLiteral("accountFactValue"))) values << label->property("factValue").toString();
  return values;
}

TEST(AccountMenu, FactsAndRowsAsTheMenuDrawsThem) {
  std::vector<AccountAction> actions;
  AccountMenu row;
  row.setFields(signedInFields(actions));
  QMenu* menu = row.openMenu();
  ASSERT_NE(menu, nullptr);
  // "未开通" reads as the trial plan; the divider stands only before the sign-out, the last row.
  EXPECT_EQ(factValues(menu), (QStringList{QStringLiteral("体验版"), QStringLiteral("120")}));
  // The version is appended after a tab with a "V" prefix: "0.1.66" becomes "检查更新\tV0.1.66".
  EXPECT_EQ(rowTexts(menu), (QStringList{"设置", "外观", "消息中心", "意见反馈", "检查更新\tV0.1.66", "—", "退出登录"}));
  EXPECT_TRUE(row.upgradeButton()->isEnabled());
  EXPECT_FALSE(row.buyCreditsButton()->isEnabled()) << "no store answer: nothing to buy";
  row.upgradeButton()->click();
  // The menu may close only through the event loop, so this waits, accepting either no shown menu
  // or a hidden one.
  ASSERT_TRUE(spinUntil([&] { return row.shownMenu() == nullptr || !row.shownMenu()->isVisible(); }));

  // Any other plan name stands unchanged; an empty version leaves the row without its end.
  AccountMenuFields fields = signedInFields(actions);
  fields.planName = QStringLiteral("体验版");
  fields.version.clear();
  row.setFields(fields);
  menu = row.openMenu();
  EXPECT_EQ(factValues(menu).front(), QStringLiteral("体验版"));
  EXPECT_TRUE(rowTexts(menu).contains(QStringLiteral("检查更新")));
  // Indices 0 and 1 are the profile and fact widget actions, so index 2 is the settings row, 3 is
  // appearance and 4 is the announcements row.
  menu->actions()[4]->trigger();  // the third row after the profile entry and the facts
  EXPECT_EQ(actions, std::vector<AccountAction>{AccountAction::Announcements});
}

TEST(AccountMenu, CreditsCanBeBoughtOnlyWhenTheStoreOffersAPack) {
  std::vector<AccountAction> actions;
  // Each case gives the store's answer as a coroutine and whether a purchase callback exists;
  // enabled is the expected button state.
  const struct {
    const char* what;
    std::function<QCoro::Task<bool>()> offered;
    bool withPurchase;
    bool enabled;
  } cases[] = {
      {"a pack on offer", []() -> QCoro::Task<bool> { co_return true; }, true, true},
      {"no pack on offer", []() -> QCoro::Task<bool> { co_return false; }, true, false},
      {"the store fails", []() -> QCoro::Task<bool> {
         // The throw comes before the co_return, which is only there to keep the lambda a
         // coroutine; a failing store must disable the button just as a refusal does.
         throw std::runtime_error("store down");
         co_return true;
       }, true, false},
      {"no purchase while busy", []() -> QCoro::Task<bool> { co_return true; }, false, false},
  };
  for (const auto& c : cases) {
    AccountMenu row;
    AccountMenuFields fields = signedInFields(actions);
    fields.creditPacksOffered = c.offered;
    // An empty onBuyCredits stands for a workspace that cannot purchase; the button stays disabled
    // even when a pack is offered.
    if (!c.withPurchase) fields.onBuyCredits = {};
    row.setFields(fields);
    ASSERT_NE(row.openMenu(), nullptr) << c.what;
    // The predicate is never true, so this just runs the event loop for 20 ms, letting the offer
    // coroutine finish before the button is checked.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(row.buyCreditsButton()->isEnabled(), c.enabled) << c.what;
  }
}

TEST(AccountMenu, BusyWorkspace_NoMenuAndNoBell_TheDotFollowsTheUnreadFlag) {
  std::vector<AccountAction> actions;
  AccountMenu row;
  AccountMenuFields fields = signedInFields(actions);
  fields.hasUnreadAnnouncements = true;
  row.setFields(fields);
  EXPECT_EQ(row.accessibleName(), QStringLiteral("账号菜单，小明"));
  EXPECT_EQ(row.bell()->accessibleName(), QStringLiteral("消息中心（有未读公告）"));
  // With the dot shown or not, a bell click reports Announcements through onAction.
  row.bell()->click();
  EXPECT_EQ(actions, std::vector<AccountAction>{AccountAction::Announcements});

  fields.hasUnreadAnnouncements = false;
  // Clearing onAction is how a busy workspace is modelled: the bell is disabled and openMenu
  // returns nullptr.
  fields.onAction = {};
  row.setFields(fields);
  EXPECT_EQ(row.bell()->accessibleName(), QStringLiteral("消息中心"));
  EXPECT_FALSE(row.bell()->isEnabled());
  EXPECT_EQ(row.openMenu(), nullptr);
}


TEST(AccountMenu, TouchLayout_ProfileAndSettingsButtons_NoMenuNoBell) {
  std::vector<AccountAction> actions;
  QWidget window;
  AppTheme theme;
  // The Android platform selects the touch layout; the theme is installed on the parent before the
  // row is created so the row sees it from the start.
  theme.platform = TargetPlatform::Android;
  AppTheme::install(&window, theme);
  auto* row = new AccountMenu(&window);
  int profiles = 0;
  AccountMenuFields fields = signedInFields(actions);
  fields.onProfile = [&] { ++profiles; };
  row->setFields(fields);
  window.show();
  EXPECT_TRUE(row->bell()->isHidden());
  EXPECT_EQ(row->openMenu(), nullptr);
  EXPECT_EQ(row->touchProfileButton()->accessibleName(), QStringLiteral("个人主页，小明"));
  row->touchProfileButton()->click();
  EXPECT_EQ(profiles, 1);
  EXPECT_EQ(row->touchSettingsButton()->toolTip(), QStringLiteral("设置"));
  row->touchSettingsButton()->click();
  EXPECT_EQ(actions, std::vector<AccountAction>{AccountAction::Settings});
  // Again clearing onAction disables the touch settings button.
  fields.onAction = {};
  row->setFields(fields);
  EXPECT_FALSE(row->touchSettingsButton()->isEnabled());
}

}  // namespace
}  // namespace halvex::testing
