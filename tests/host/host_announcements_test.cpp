/*
 * Tests the host's notifications, taskbar badge, tray menu, reply sound, file reveal and
 * portal-based appearance settings over a private session bus. DesktopBusTest supplies mock
 * notification and bus services, the host window and a call helper that sends a method to the host
 * and returns its result. Each test starts the services, makes calls and then checks what the mock
 * servers, the launcher listener or the window saw. PortalTest adds a mock desktop portal whose
 * Read answer and SettingChanged signals the test controls.
 */
#include "host/host_announcements.h"

#include <QAction>
#include <QDBusMessage>
#include <QMenu>
#include <QSignalSpy>

#include "host/badge_picture.h"
#include "host/platform/linux/portal_animations.h"
#include "tests/host/desktop_bus_fixture.h"
#include "tests/host/launcher_listener.h"

namespace halvex::host {
namespace {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;
using testing::DesktopBusTest;

// Builds the map argument that notify expects, with title and body strings.
EncodableValue content(std::string title, std::string body) {
  return EncodableMap{{EncodableValue("title"), EncodableValue(std::move(title))},
                      {EncodableValue("body"), EncodableValue(std::move(body))}};
}

// Creates an empty file so the reveal tests have an existing path. The ASSERT stops only this
// helper on failure.
void writeEmptyFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Returns the arguments of the most recent Notify call, or an empty list if there was none.
QVariantList lastNotify(halvex::testing::DbusMock& server) {
  const auto calls = server.calls("Notify");
  return calls.isEmpty() ? QVariantList() : calls.last();
}

// With the window not in front, notify sends a popup and raises the badge to 1. The launcher
// listener then gets the same count for the desktop file.
TEST_F(DesktopBusTest, NotifyInTheBackground_ShowsPopupAndRaisesBadge) {
  startServices();
  testing::LauncherListener launcher(notificationServer->bus());
  EXPECT_TRUE(call("notify", content("报告", "已生成")).isSuccess());
  const QVariantList notify = lastNotify(*notificationServer);
  // Notify carries eight arguments under the freedesktop notification spec: app name at 0, summary
  // at 3, body at 4 and actions at 5.
  ASSERT_EQ(notify.size(), 8);
  EXPECT_EQ(notify[0].toString(), "Halvex");
  EXPECT_EQ(notify[3].toString(), "报告");
  EXPECT_EQ(notify[4].toString(), "已生成");
  // The "default" action is what lets choosing the popup reach the host.
  EXPECT_TRUE(notify[5].toStringList().contains("default"));
  EXPECT_EQ(services->announcements().badgeCount(), 1u);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return !launcher.counts.isEmpty(); }));
  EXPECT_EQ(launcher.counts.last(), 1);
  EXPECT_EQ(launcher.application, "application://Halvex.desktop");
}

TEST_F(DesktopBusTest, NotifyTexts_FallBackToDefaultsWhenMissingEmptyTooLongOrInvalid) {
  startServices();
  // A title holds at most 63 UTF-16 units and a body at most 255. One unit more, invalid UTF-8 or
  // a non-string value falls back to the default text.
  const std::string sixtyThree(63, 'a');
  struct Case {
    EncodableValue argument;
    QString title, body;
  };
  const std::vector<Case> cases = {
      {EncodableMap{}, "Halvex", "任务已完成"},
      {content("", ""), "Halvex", "任务已完成"},
      {content(std::string(64, 'a'), std::string(256, 'b')), "Halvex", "任务已完成"},
      {content(sixtyThree, std::string(255, 'b')), QString::fromStdString(sixtyThree), QString(255, u'b')},
      // 63 characters of which one is a surrogate pair: 64 units, too long.
      {content(std::string(62, 'a') + "\xF0\x9F\x98\x80", "x"), "Halvex", "x"},
      {content("bad \xC3\x28 text", "\xFF"), "Halvex", "任务已完成"},
      {EncodableMap{{EncodableValue("title"), EncodableValue(7)}}, "Halvex", "任务已完成"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title.toStdString());
    notificationServer->clearCalls();
    // Every case still succeeds: bad texts fall back to defaults instead of failing the call.
    EXPECT_TRUE(call("notify", test.argument).isSuccess());
    const QVariantList notify = lastNotify(*notificationServer);
    ASSERT_EQ(notify.size(), 8);
    EXPECT_EQ(notify[3].toString(), test.title);
    EXPECT_EQ(notify[4].toString(), test.body);
  }
}

TEST_F(DesktopBusTest, NotifyWithAList_RaisesBadgeButAnswersMissingContent) {
  startServices();
  // A list, or no argument, is rejected as missing content.
  expectError(call("notify", EncodableList{EncodableValue("title")}), "notification", "Missing notification content");
  expectError(call("notify"), "notification", "Missing notification content");
  // The badge still counts both rejected calls, because it is raised before the content is
  // checked.
  EXPECT_EQ(services->announcements().badgeCount(), 2u);
  EXPECT_TRUE(notificationServer->calls("Notify").isEmpty());
}

TEST_F(DesktopBusTest, NotifyWhileInFront_ChangesNothing) {
  startServices();
  window->show();
  window->activateWindow();
  // The window must really be active before the calls, because notify does nothing while it is in
  // front.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return window->isActiveWindow(); }));
  EXPECT_TRUE(call("notify", content("a", "b")).isSuccess());
  EXPECT_TRUE(call("badgeOnly").isSuccess());
  EXPECT_EQ(services->announcements().badgeCount(), 0u);
  EXPECT_TRUE(notificationServer->calls("Notify").isEmpty());
}

TEST_F(DesktopBusTest, BadgeStopsAtOneHundred_ShowingNinetyNinePlus) {
  startServices();
  // Ninety-nine badge-only calls bring the count to 99. Two notifications follow: the first
  // reaches 100 and the second stays there.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(call("badgeOnly").isSuccess());
  EXPECT_EQ(services->announcements().badgeCount(), 99u);
  EXPECT_TRUE(call("notify", content("a", "b")).isSuccess());  // the 100th
  EXPECT_EQ(services->announcements().badgeCount(), 100u);
  EXPECT_TRUE(call("notify", content("a", "b")).isSuccess());  // the 101st
  EXPECT_EQ(services->announcements().badgeCount(), 100u);
  // Counts of 100 and over are shown as "99+", while the description gives the full number.
  EXPECT_EQ(badgeText(100), "99+");
  EXPECT_EQ(badgeDescription(100), "100 条未查看的提醒");
}

TEST_F(DesktopBusTest, ActivatingTheWindow_ClearsTheBadge) {
  startServices();
  testing::LauncherListener launcher(notificationServer->bus());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("notify", content("a", "b")).isSuccess());
  EXPECT_EQ(services->announcements().badgeCount(), 3u);
  window->show();
  window->activateWindow();
  // Activating the window clears the count, and the launcher then receives 0.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return services->announcements().badgeCount() == 0; }));
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return !launcher.counts.isEmpty() && launcher.counts.last() == 0; }));
  // Nothing to clear: no further signal.
  const qsizetype updates = launcher.counts.size();
  EXPECT_TRUE(call("clearTaskbarBadge").isSuccess());
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(launcher.counts.size(), updates);
}

TEST_F(DesktopBusTest, ChoosingThePopup_ShowsTheWindow) {
  startServices();
  ASSERT_TRUE(call("notify", content("a", "b")).isSuccess());
  EXPECT_FALSE(window->isVisible());
  // The mock numbers its popups from 1; another client's popup is not ours.
  notificationServer->emitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", {QVariant(77u), QVariant("default")});
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(window->isVisible());
  bool shown = false;
  // Repeats the signal until the window shows, in case an early emission arrives before the host
  // listens for it.
  for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
    notificationServer->emitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", {QVariant(1u), QVariant("default")});
    shown = halvex::testing::spinUntil([&] { return window->isVisible(); }, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(shown);
}

TEST_F(DesktopBusTest, WithoutANotificationServer_NotifyAnswersUnavailableAfterRaisingTheBadge) {
  notificationServer.reset();
  startServices();
  // Without a notification server the call fails, yet the badge has already been raised to 1.
  expectError(call("notify", content("a", "b")), "notification", "Windows notification area is unavailable");
  EXPECT_EQ(services->announcements().badgeCount(), 1u);
}

TEST_F(DesktopBusTest, ReplySound_PlaysTheAssetBesideTheProgramAndReportsFailure) {
  startServices();
  EXPECT_TRUE(call("replySound").isSuccess());
  ASSERT_EQ(replySound->played.size(), 1);
  // The sound file is looked up beside the installed program. Setting starts to false makes the
  // next play fail with an audio error.
  EXPECT_EQ(replySound->played[0], "/opt/halvex/data/app_assets/assets/audio/reply_complete.mp3");
  replySound->starts = false;
  expectError(call("replySound"), "audio", "Cannot play reply sound");
}

TEST_F(DesktopBusTest, TrayMenu_SendsItsActionsAndQuitEndsTheProgram) {
  startServices();
  QStringList texts;
  for (QAction* action : services->announcements().trayMenu()->actions()) texts << action->text();
  // The empty text at index 3 is the separator.
  EXPECT_EQ(texts, (QStringList{"新建", "反馈", "设置", "", "退出"}));

  std::vector<std::string> received;
  channel::MethodChannel appEnd(messengers.appEnd(), kSettingsChannel);
  appEnd.setMethodCallHandler([&](const channel::MethodCall& call, channel::MethodResult result) {
    if (const auto* text = call.arguments.as<std::string>()) received.push_back(call.method + ":" + *text);
    result.success();
  });
  // Index 2 is the settings action. It sends trayAction with "settings" on the settings channel
  // and shows the window.
  services->announcements().trayMenu()->actions()[2]->trigger();
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"trayAction:settings"});
  EXPECT_TRUE(window->isVisible());

  QSignalSpy quit(&services->announcements(), &HostAnnouncements::quitChosen);
  services->announcements().trayMenu()->actions()[4]->trigger();
  // Quit is reported at once through quitChosen, with no event-loop turn needed.
  EXPECT_EQ(quit.size(), 1);
}

TEST_F(DesktopBusTest, RevealImage_AsksTheFileManagerWithTheFileUri) {
  halvex::testing::DbusMock fileManager(session.busAddress(),
                                        {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1"},
                                        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  // ShowItems takes a string list and a string and returns nothing, matching the FileManager1
  // interface.
  fileManager.addMethod("org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
  startServices();
  QTemporaryDir folder;
  const QString path = folder.filePath("报告 1#.png");
  writeEmptyFile(path);

  EXPECT_TRUE(call("revealImage", EncodableValue(path.toStdString())).isSuccess());
  const auto calls = fileManager.calls("ShowItems");
  ASSERT_EQ(calls.size(), 1);
  // The path goes as a fully encoded file URI, so the "#" in the name becomes %23 instead of
  // starting a fragment.
  EXPECT_EQ(calls[0][0].toStringList(), QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
  EXPECT_TRUE(calls[0][0].toStringList().value(0).contains("%23"));
  EXPECT_TRUE(openedFolders.isEmpty());

  // A null value, a non-string, a relative path and a missing file are all refused with the same
  // error.
  for (const EncodableValue& bad : {EncodableValue(), EncodableValue(7), EncodableValue("relative/x.png"),
                                    EncodableValue(folder.filePath("missing.png").toStdString())}) {
    expectError(call("revealImage", bad), "reveal_image", "Unable to select the local image");
  }
}

TEST_F(DesktopBusTest, RevealImageWithoutFileManager_OpensTheParentFolder) {
  startServices();
  QTemporaryDir folder;
  const QString path = folder.filePath("a.png");
  writeEmptyFile(path);
  EXPECT_TRUE(call("revealImage", EncodableValue(path.toStdString())).isSuccess());
  ASSERT_EQ(openedFolders.size(), 1);
  // Without a file manager service the host falls back to opening the file's parent folder.
  EXPECT_EQ(openedFolders[0], QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The portal stand-in for the appearance setting: Read answers what the test last set.
class PortalTest : public DesktopBusTest {
 protected:
  // Read answers SCHEME wrapped once in a variant for any key, as the portal's Settings.Read
  // returns.
  void startPortal(unsigned scheme) {
    portal = std::make_unique<halvex::testing::DbusMock>(
        session.busAddress(),
        QStringList{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"},
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
    portal->addMethod("org.freedesktop.portal.Settings", "Read", "ss", "v",
                      QStringLiteral("ret = dbus.UInt32(%1, variant_level=1)").arg(scheme));
  }
  // The portal announces SCHEME until SEEN holds: the listener's match rule may reach the bus
  // after the first announcement.
  bool changeScheme(unsigned scheme, const std::function<bool()>& seen) {
    // Tries at most 50 times with 100 ms each, so about five seconds, before giving up.
    for (int attempt = 0; attempt < 50; ++attempt) {
      portal->emitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",
                         {QVariant("org.freedesktop.appearance"), QVariant("color-scheme"),
                          QVariant::fromValue(QDBusVariant(QVariant(scheme)))});
      if (halvex::testing::spinUntil(seen, std::chrono::milliseconds(100))) return true;
    }
    return false;
  }

  std::unique_ptr<halvex::testing::DbusMock> portal;
};

TEST_F(PortalTest, ColorScheme_DarkFromThePortalAndFollowsItsChanges) {
  startPortal(1);
  linux_platform::PortalColorScheme scheme(*hostBus);
  // The portal is read without waiting: its answer arrives on the event loop.
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return scheme.prefersDark(); }, std::chrono::seconds(5)));
  QSignalSpy changed(&scheme, &ColorScheme::changed);
  // Switching to 2 must emit changed exactly once and turn prefersDark off.
  ASSERT_TRUE(changeScheme(2, [&] { return changed.size() == 1; }));
  EXPECT_FALSE(scheme.prefersDark());
}

TEST_F(PortalTest, ColorScheme_LightWithoutPortalOrForOtherValues) {
  {
    // With no portal on the bus the answer stays light.
    linux_platform::PortalColorScheme scheme(*hostBus);
    EXPECT_FALSE(scheme.prefersDark());
  }
  startPortal(2);
  linux_platform::PortalColorScheme scheme(*hostBus);
  EXPECT_FALSE(scheme.prefersDark());
}

TEST_F(PortalTest, Animations_OffWhenGnomesSwitchIsOffAndFollowItsChanges) {
  {
    // With no portal to ask, animations stay enabled.
    linux_platform::PortalAnimations unanswered(*hostBus);
    EXPECT_TRUE(unanswered.enabled());  // no portal: on
  }
  portal = std::make_unique<halvex::testing::DbusMock>(
      session.busAddress(),
      QStringList{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"},
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
  // This Read answers false only for the GNOME enable-animations key and true for every other key.
  portal->addMethod("org.freedesktop.portal.Settings", "Read", "ss", "v",
                    "ret = dbus.Boolean(args[0] != 'org.gnome.desktop.interface' or args[1] != 'enable-animations', "
                    "variant_level=1)");
  linux_platform::PortalAnimations animations(*hostBus);
  // The answer arrives asynchronously, so this waits for the false value to be applied.
  EXPECT_TRUE(halvex::testing::spinUntil([&] { return !animations.enabled(); }, std::chrono::seconds(5)));
  QSignalSpy changed(&animations, &DesktopAnimations::changed);
  bool seen = false;
  // The switch back to true is repeated until changed fires once, for the same reason as in
  // changeScheme.
  for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
    portal->emitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",
                       {QVariant("org.gnome.desktop.interface"), QVariant("enable-animations"),
                        QVariant::fromValue(QDBusVariant(QVariant(true)))});
    seen = halvex::testing::spinUntil([&] { return changed.size() == 1; }, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(animations.enabled());
}

TEST_F(PortalTest, DarkSetting_SwitchesTheWindowIcon) {
  startPortal(1);
  startServices();
  // Dark desktop: a light mark; light desktop: a dark one.
  const auto brightestAlphaWeighted = [](const QImage& image) {
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255) brightest = std::max(brightest, qGray(image.pixel(x, y)));
    return brightest;
  };
  // The window shows before the portal answers; the light mark follows the answer.
  ASSERT_TRUE(halvex::testing::spinUntil(
      [&] { return brightestAlphaWeighted(window->windowIcon().pixmap(32, 32).toImage()) > 200; },
      std::chrono::seconds(5)));
  const QImage dark = window->windowIcon().pixmap(32, 32).toImage();
  // Scheme 0 counts as not dark, so the icon must change and its brightest opaque pixel drop below
  // 60.
  ASSERT_TRUE(changeScheme(0, [&] { return window->windowIcon().pixmap(32, 32).toImage() != dark; }));
  EXPECT_LT(brightestAlphaWeighted(window->windowIcon().pixmap(32, 32).toImage()), 60);
}

}  // namespace
}  // namespace halvex::host
