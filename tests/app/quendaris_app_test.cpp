// The root in a window: it rebuilds on every published preference map, follows the system's
// brightness when told to, animates colour changes, scales the interface from the chat font
// size, hands the appearance down and builds the home the command line asks for.

#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QBuffer>
#include <QLabel>
#include <QTest>

#include "app/core/theme/app_appearance.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/root/quendaris_app.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex {
namespace {

using halvex::testing::runTask;

// Tests QuendarisApp as a widget. setPreferences takes a shared map to const and rebuilds on each
// call. shownBrightness combines the theme mode with a FixedSystemBrightness, which the fixture
// keeps a raw pointer to. Theme changes animate through Qt's animation framework, which tests step
// with their own clock. setChatFontSize and the workspace builder's callback feed the text scale,
// and setWallpaper feeds the canvas backdrop. The home builders are static, so every test that
// sets one resets it afterwards.
std::shared_ptr<const Preferences> prefs(std::initializer_list<std::pair<const char*, Json>> entries) {
  auto map = std::make_shared<Preferences>();
  for (const auto& [name, value] : entries) (*map)[QString::fromUtf8(name)] = value;
  return map;
}

// Animation time that moves only when the test says, so a midway colour is midway however late a
// loaded machine delivers the timer's ticks.
class SteppedAnimationClock : public QAnimationDriver {
 public:
  // Installing makes this driver the source of animation time. Uninstalling in the destructor
  // hands time back to Qt's default driver, so later tests animate in real time again.
  SteppedAnimationClock() { install(); }
  ~SteppedAnimationClock() override { uninstall(); }
  // Moves time forward by exactly the given amount and ticks running animations at once. It then
  // processes the events that tick posted, so the results are visible before the next check.
  void advanceBy(qint64 milliseconds) {
    now_ += milliseconds;
    advance();
    QCoreApplication::processEvents();
  }
  // Animations read their time from here, so they see only the stepped total, never wall-clock
  // time.
  qint64 elapsed() const override { return now_; }

 private:
  qint64 now_ = 0;
};

class QuendarisAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(1000, 640);
    // The pointer is taken before ownership moves into the root, so tests can change the system
    // brightness later. It stays valid for as long as the root, which the window owns, exists.
    auto brightness = std::make_unique<FixedSystemBrightness>(Brightness::Light);
    system = brightness.get();
    // With no API client and an empty launch, the root uses its own preferences and shows the
    // default home.
    root = new QuendarisApp(nullptr, WindowLaunch{}, nullptr, std::move(brightness), window.get());
    root->setGeometry(window->rect());
    window->show();
  }
  void TearDown() override {
    // The builders are static, so a builder set by one test would otherwise be used by later ones.
    QuendarisApp::setWorkspaceBuilder({});
    QuendarisApp::setBrowserWindowBuilder({});
  }

  // The animation ends with the last tick of its timer, which a loaded machine delays well past
  // its 200 ms: wait for the end itself.
  void finishAnimation() { ASSERT_TRUE(QTest::qWaitFor([this] { return !root->isAnimatingTheme(); }, 10000)); }

  std::unique_ptr<QWidget> window;
  FixedSystemBrightness* system = nullptr;
  QuendarisApp* root = nullptr;
};

TEST_F(QuendarisAppTest, StartsInTheFollowedSystemBrightnessWithoutAnimation) {
  EXPECT_EQ(root->shownBrightness(), Brightness::Light);
  EXPECT_FALSE(root->isAnimatingTheme());
  EXPECT_EQ(AppTheme::of(root->home()).colorScheme.surfaceContainerLow().rgba(), 0xFFF8F8F8u);
  EXPECT_EQ(root->appLocale().language(), QLocale::Chinese);
  EXPECT_NE(root->home()->findChild<DesktopCaption*>(), nullptr);  // the caption until a home is built
}

// Switching to dark starts a 200 ms colour animation. With the stepped clock, 101 ms in gives a
// surface between the white and dark ends, and 201 ms gives the dark surface exactly.
TEST_F(QuendarisAppTest, ThemeModeChangesAnimateOver200Ms) {
  SteppedAnimationClock clock;
  root->setPreferences(prefs({{"themeMode", "深色"}}));
  EXPECT_EQ(root->shownBrightness(), Brightness::Dark);
  EXPECT_TRUE(root->isAnimatingTheme());
  // The animation's timer starts from a queued call, and its first tick only sets its clock.
  QCoreApplication::processEvents();
  clock.advanceBy(1);
  clock.advanceBy(100);
  const QColor midway = AppTheme::of(root->home()).colorScheme.surface();
  EXPECT_NE(midway.rgba(), 0xFFFFFFFFu);
  EXPECT_NE(midway.rgba(), 0xFF181A1Du);
  EXPECT_TRUE(root->isAnimatingTheme());
  // The total is now 201 ms, past the 200 ms duration, so the animation has ended.
  clock.advanceBy(100);
  EXPECT_FALSE(root->isAnimatingTheme());
  EXPECT_EQ(AppTheme::of(root->home()).colorScheme.surface().rgba(), 0xFF181A1Du);
}

// Any published map rebuilds the root, even one whose values leave the theme unchanged. Equal
// colours before and after mean no animation starts.
TEST_F(QuendarisAppTest, EveryPublicationRebuildsEvenForAnUnrelatedPreference) {
  int rebuilds = 0;
  QObject::connect(root, &QuendarisApp::rebuilt, [&] { ++rebuilds; });
  root->setPreferences(prefs({{"sound", false}}));
  EXPECT_EQ(rebuilds, 1);
  EXPECT_FALSE(root->isAnimatingTheme());  // nothing to animate: the colours are the same
  root->setPreferences(prefs({{"sound", true}}));
  EXPECT_EQ(rebuilds, 2);
}

// A picture mode follows system changes made after it is set. A fixed mode ("浅色") ignores them,
// which the test shows by flipping the system both ways.
TEST_F(QuendarisAppTest, FollowsTheSystemBrightnessOnlyWhenTheModeSaysSo) {
  root->setPreferences(prefs({{"themeMode", "雨城暮色"}}));
  system->setBrightness(Brightness::Dark);
  EXPECT_EQ(root->shownBrightness(), Brightness::Dark);
  // The primary is compared only after the animation ends, since midway colours would not match
  // fromSeed.
  finishAnimation();
  EXPECT_EQ(AppTheme::of(root->home()).colorScheme.primary(),
            ColorScheme::fromSeed(0xFF65578C, Brightness::Dark).primary());

  root->setPreferences(prefs({{"themeMode", "浅色"}}));
  EXPECT_EQ(root->shownBrightness(), Brightness::Light);
  system->setBrightness(Brightness::Light);
  system->setBrightness(Brightness::Dark);
  EXPECT_EQ(root->shownBrightness(), Brightness::Light);
}

// The root's text scale follows the clamped scaler: 17 and 20 both give 17/15, 12 gives 14/15, and
// 15 gives exactly 1.
TEST_F(QuendarisAppTest, ChatFontSizeScalesTheInterfaceText) {
  EXPECT_EQ(AppTheme::of(root->home()).textScale, 1.0);
  root->setChatFontSize(17);
  EXPECT_DOUBLE_EQ(AppTheme::of(root->home()).textScale, 17.0 / 15);
  // The root font is set in points; dividing by 0.75 converts back to pixels, giving the 14 px
  // body size times 17/15, about 15.87.
  EXPECT_NEAR(root->font().pointSizeF() / 0.75, 14 * 17.0 / 15, 1e-6);  // body text, scaled
  root->setChatFontSize(20);
  EXPECT_DOUBLE_EQ(AppTheme::of(root->home()).textScale, 17.0 / 15);
  root->setChatFontSize(12);
  EXPECT_DOUBLE_EQ(AppTheme::of(root->home()).textScale, 14.0 / 15);
  root->setChatFontSize(15);
  EXPECT_EQ(AppTheme::of(root->home()).textScale, 1.0);
}

TEST_F(QuendarisAppTest, AppearanceAndWallpaperReachTheTree) {
  // A small opaque PNG encoded in memory, so setWallpaper receives raw bytes as it would from
  // storage.
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");

  root->setPreferences(prefs({{"themeMode", "自定义上传"}}));
  EXPECT_EQ(AppAppearance::of(root->home()), QString("自定义上传"));
  EXPECT_FALSE(root->canvas()->hasBackdrop());  // no wallpaper yet

  root->setWallpaper(png);
  EXPECT_TRUE(root->canvas()->hasBackdrop());
  // cacheKey identifies the decoded QImage, so an equal key afterwards means the root kept the
  // same image.
  const qint64 key = AppAppearance::imageOf(root->home()).cacheKey();
  EXPECT_NE(key, 0);
  root->setWallpaper(png);  // the same bytes: the same image, nothing rebuilt below
  EXPECT_EQ(AppAppearance::imageOf(root->home()).cacheKey(), key);
  // This copy has equal content but its own buffer, and the test expects a new image, so equal
  // content alone does not make the root keep the old one.
  root->setWallpaper(QByteArray(png.constData(), png.size()));  // new bytes
  EXPECT_NE(AppAppearance::imageOf(root->home()).cacheKey(), key);
  // std::nullopt removes the backdrop again.
  root->setWallpaper(std::nullopt);
  EXPECT_FALSE(root->canvas()->hasBackdrop());
}

// Each setPreference on the client reaches the root, which holds the whole map: two entries after
// two calls.
TEST_F(QuendarisAppTest, PublishedPreferencesOfTheClientReachTheRoot) {
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:9")));
  api.setSecureStore(std::make_shared<halvex::testing::MemorySecureStore>());
  QWidget otherWindow;
  // A second root, parented to its own window. otherWindow is declared after api, so it and this
  // root are destroyed before api is.
  auto* connected = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::make_unique<FixedSystemBrightness>(),
                                     &otherWindow);
  runTask(api.setPreference(QStringLiteral("themeMode"), "深色"));
  EXPECT_EQ(connected->shownBrightness(), Brightness::Dark);
  runTask(api.setPreference(QStringLiteral("language"), "跟随系统"));
  EXPECT_EQ(connected->preferences().size(), 2u);
}

// The builder captures the chatFontSizeChanged callback and calls it at once with 16, so the root
// knows the size when construction ends. Later calls through the same callback change it live, and
// 24 clamps to a scale of 17/15.
TEST(QuendarisAppHome, TheWorkspacesChatFontSizeScalesTheRootAtStartAndLive) {
  std::function<void(int)> changed;
  QuendarisApp::setWorkspaceBuilder([&](const HomeRequest& request) -> QWidget* {
    // As the workspace does: the stored size at once, later every change.
    changed = request.chatFontSizeChanged;
    if (changed) changed(16);
    return new QLabel(QStringLiteral("工作区"));
  });
  QWidget window;
  QuendarisApp root(nullptr, WindowLaunch{}, nullptr, nullptr, &window);
  ASSERT_TRUE(static_cast<bool>(changed));
  EXPECT_EQ(root.chatFontSize(), 16);
  EXPECT_DOUBLE_EQ(AppTheme::of(root.home()).textScale, 16.0 / 15);
  changed(24);
  EXPECT_EQ(root.chatFontSize(), 24);
  EXPECT_DOUBLE_EQ(AppTheme::of(root.home()).textScale, 17.0 / 15);
  // This test has no fixture TearDown, so it resets the static builder itself.
  QuendarisApp::setWorkspaceBuilder({});
}

// The launch decides which builder runs. --conversation goes to the workspace builder with the id
// and an openWindow callback; --browser-window goes to the browser builder with the address.
// Whatever the builder returns becomes home.
TEST(QuendarisAppHome, CommandLineChoosesTheHomeBuilder) {
  QStringList built;
  QuendarisApp::setWorkspaceBuilder([&](const HomeRequest& request) -> QWidget* {
    built << QStringLiteral("workspace:") + request.conversationId;
    EXPECT_TRUE(static_cast<bool>(request.openWindow));
    return new QLabel(QStringLiteral("工作区"));
  });
  QuendarisApp::setBrowserWindowBuilder([&](const HomeRequest& request) -> QWidget* {
    built << QStringLiteral("browser:") + request.browserAddress.value_or(QString());
    return new QLabel(QStringLiteral("浏览器"));
  });
  QWidget a, b;
  QuendarisApp workspace(nullptr, parseCommandLine({"--conversation", "c-7"}), nullptr, nullptr, &a);
  QuendarisApp browser(nullptr, parseCommandLine({"--browser-window", "https://example.com"}), nullptr, nullptr, &b);
  EXPECT_EQ(built, (QStringList{"workspace:c-7", "browser:https://example.com"}));
  EXPECT_TRUE(browser.isBrowserWindow());
  EXPECT_EQ(qobject_cast<QLabel*>(browser.home())->text(), QStringLiteral("浏览器"));
  QuendarisApp::setWorkspaceBuilder({});
  QuendarisApp::setBrowserWindowBuilder({});
}

}  // namespace
}  // namespace halvex
