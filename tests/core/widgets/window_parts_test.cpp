// The window caption, the workspace backdrop, the appearance canvas, the compact switch and the
// touch-only drawer and settings card (reached here by forcing a touch theme).

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/mobile_drawer.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/core/widgets/styled_button.h"
#include "app/core/widgets/workspace_backdrop.h"

namespace halvex {
namespace {

AppTheme themeFor(TargetPlatform platform, Brightness brightness = Brightness::Light) {
  AppTheme theme;
  theme.platform = platform;
  theme.colorScheme = brightness == Brightness::Light ? HalvexStyle::colors()
                                                      : ColorScheme::fromSeed(0xFFB7D8C5, Brightness::Dark);
  theme.disableAnimations = true;
  return theme;
}

TEST(DesktopCaption, ShowsMaximiseUntilItKnowsTheWindowIsMaximised) {
  DesktopCaption loose;
  EXPECT_FALSE(loose.maximized().has_value());
  EXPECT_EQ(loose.maximizeButton()->toolTip(), QStringLiteral("最大化"));
  EXPECT_EQ(loose.maximizeButton()->iconName(), QStringLiteral("window-maximize"));
  EXPECT_EQ(loose.minimizeButton()->toolTip(), QStringLiteral("最小化"));
  EXPECT_EQ(loose.minimizeButton()->iconName(), QStringLiteral("minus"));
  EXPECT_EQ(loose.closeButton()->toolTip(), QStringLiteral("关闭窗口"));
  EXPECT_EQ(loose.closeButton()->iconName(), QStringLiteral("x"));
  EXPECT_EQ(loose.closeButton()->size(), QSize(46, 40));
}

TEST(DesktopCaption, FollowsMaximisingByAnyMeans) {
  QWidget window;
  window.resize(800, 500);
  auto* caption = new DesktopCaption(&window);
  new QVBoxLayout(&window);
  window.layout()->addWidget(caption);
  window.show();
  EXPECT_EQ(caption->maximized(), false);

  // A double click on the drag area maximises; the button follows without being touched.
  QTest::mouseDClick(caption->dragArea(), Qt::LeftButton);
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(caption->maximized(), true);
  EXPECT_EQ(caption->maximizeButton()->toolTip(), QStringLiteral("还原"));
  EXPECT_EQ(caption->maximizeButton()->iconName(), QStringLiteral("window-restore"));

  QTest::mouseClick(caption->maximizeButton(), Qt::LeftButton);  // restore
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(caption->maximizeButton()->toolTip(), QStringLiteral("最大化"));

  window.showMaximized();  // by the system
  EXPECT_EQ(caption->maximizeButton()->toolTip(), QStringLiteral("还原"));
}

TEST(DesktopCaption, CloseTurnsRedWithAWhiteIconWhileOthersGetTheHoverTint) {
  QWidget window;
  AppTheme::install(&window, themeFor(TargetPlatform::Windows));
  auto* caption = new DesktopCaption(&window);
  const ButtonStyle close = caption->closeButton()->currentStyle();
  EXPECT_EQ(close.background({.hovered = true})->rgba(), 0xFFC42B1Cu);
  EXPECT_EQ(close.foreground({.hovered = true})->rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(close.foreground({})->rgba(), 0xFF202020u);
  EXPECT_FALSE(close.background({}).has_value());

  const ButtonStyle minimize = caption->minimizeButton()->currentStyle();
  EXPECT_EQ(minimize.background({.hovered = true})->rgba(), 0x0F202020u);
  EXPECT_EQ(minimize.foreground({.hovered = true})->rgba(), 0xFF202020u);
  EXPECT_EQ(*minimize.cornerRadius, 0.0);
}

TEST(WorkspaceBackdrop, FillFollowsPlatformAndBackdrop) {
  struct Case {
    TargetPlatform platform;
    std::optional<QString> themeMode;
    WorkspaceBackdrop::Fill fill;
  };
  const Case cases[] = {
      {TargetPlatform::Windows, QString("跟随系统"), WorkspaceBackdrop::Fill::SolidPanel},
      {TargetPlatform::Windows, QString("雨城暮色"), WorkspaceBackdrop::Fill::SolidPanel},
      {TargetPlatform::Linux, QString("跟随系统"), WorkspaceBackdrop::Fill::Gradient},
      {TargetPlatform::MacOS, std::nullopt, WorkspaceBackdrop::Fill::Gradient},
      {TargetPlatform::Linux, QString("雨城暮色"), WorkspaceBackdrop::Fill::SolidPanel},
      {TargetPlatform::Android, QString("浅色"), WorkspaceBackdrop::Fill::TouchDrawer},
  };
  for (const Case& c : cases) {
    QWidget root;
    AppTheme::install(&root, themeFor(c.platform));
    AppAppearance::install(&root, c.themeMode, QImage());
    auto* backdrop = new WorkspaceBackdrop(new QWidget(), {}, &root);
    EXPECT_EQ(backdrop->fill(), c.fill) << static_cast<int>(c.platform) << " " << c.themeMode.value_or("-").toStdString();
    EXPECT_EQ(backdrop->mobileDrawer() != nullptr, c.fill == WorkspaceBackdrop::Fill::TouchDrawer);
  }
}

TEST(WorkspaceBackdrop, PanelIsPlainSurfaceContainerLowAndClearOverAPicture) {
  QWidget root;
  root.resize(200, 100);
  AppTheme theme = themeFor(TargetPlatform::Windows);
  theme.colorScheme.set(SchemeRole::SurfaceContainerLow, 0xFFE9EFF5);
  AppTheme::install(&root, theme);
  AppAppearance::install(&root, QString("跟随系统"), QImage());
  auto* backdrop = new WorkspaceBackdrop(new QWidget(), {}, &root);
  backdrop->setGeometry(root.rect());
  EXPECT_EQ(backdrop->grab().toImage().pixelColor(100, 50).rgba(), 0xFFE9EFF5u);
  // Never the gradient on Windows: opposite corners are the same colour.
  EXPECT_EQ(backdrop->grab().toImage().pixelColor(2, 2), backdrop->grab().toImage().pixelColor(197, 97));
}

TEST(AppearanceCanvas, PaintsOnlyWithABackdropAndVeilsByBrightness) {
  QWidget root;
  AppAppearance::install(&root, QString("自定义上传"), QImage());
  auto* canvas = new AppearanceCanvas(QString("自定义上传"), false, &root);
  EXPECT_FALSE(canvas->hasBackdrop());
  canvas->setThemeMode(QString("深海鲸影"));
  EXPECT_TRUE(canvas->hasBackdrop());
  EXPECT_EQ(AppearanceCanvas::veilAlphas(false, false), std::make_pair(0.48, 0.76));
  EXPECT_EQ(AppearanceCanvas::veilAlphas(true, false), std::make_pair(0.73, 0.83));
  EXPECT_EQ(AppearanceCanvas::veilAlphas(true, true), std::make_pair(0.91, 0.94));
}

TEST(CompactSwitch, AsksForTheOtherValueAndIsDisabledWithoutHandler) {
  std::optional<bool> asked;
  CompactSwitch on(true, [&](bool value) { asked = value; });
  on.resize(on.sizeHint());
  QTest::mouseClick(&on, Qt::LeftButton, {}, QPoint(4, 4));  // the unscaled area takes the pointer
  EXPECT_EQ(asked, false);
  EXPECT_TRUE(on.value());  // the value is the caller's to change

  CompactSwitch idle(false, {});
  EXPECT_FALSE(idle.isEnabled());
}

class MobileDrawerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 700);
    AppTheme::install(window.get(), themeFor(TargetPlatform::Android));
    drawerPanel = new QWidget();
    page = new QWidget();
    drawer = new MobileDrawer(280, drawerPanel, false, page, {std::nullopt, QColor(0xF7, 0xF7, 0xF7)}, window.get());
    drawer->setGeometry(window->rect());
    window->show();
  }

  std::unique_ptr<QWidget> window;
  QWidget* drawerPanel = nullptr;
  QWidget* page = nullptr;
  MobileDrawer* drawer = nullptr;
};

TEST_F(MobileDrawerTest, DragsOpenOnlyFromTheEdgeUnlessSwipeAnywhere) {
  drawer->dragStart(60);
  EXPECT_FALSE(drawer->isDragging());
  drawer->dragUpdate(100);
  EXPECT_EQ(drawer->fraction(), 0.0);

  drawer->dragStart(40);
  EXPECT_TRUE(drawer->isDragging());
  drawer->dragUpdate(140);
  EXPECT_DOUBLE_EQ(drawer->fraction(), 0.5);
  EXPECT_TRUE(drawer->hasBackEntry());
  drawer->dragEnd(0);
  EXPECT_EQ(drawer->fraction(), 1.0);

  drawer->close();
  drawer->setSwipeAnywhere(true);
  drawer->dragStart(200);
  EXPECT_TRUE(drawer->isDragging());
}

TEST_F(MobileDrawerTest, SettlesByFlingSpeedThenByHalfway) {
  struct Case {
    double fraction;
    double velocity;
    bool opens;
  };
  const Case cases[] = {{0.1, 400, true}, {0.9, -400, false}, {0.49, 100, false}, {0.5, 0, true}, {0.8, 365, true},
                        {0.2, 365, false}};
  for (const Case& c : cases) {
    drawer->close();
    ASSERT_EQ(drawer->fraction(), 0.0);
    drawer->dragStart(10);
    drawer->dragUpdate(c.fraction * 280);
    drawer->dragEnd(c.velocity);
    EXPECT_EQ(drawer->fraction(), c.opens ? 1.0 : 0.0) << c.fraction << " at " << c.velocity;
    EXPECT_FALSE(drawer->isDragging());
  }
}

TEST_F(MobileDrawerTest, SystemBackClosesTheDrawerAndStaysOnThePage) {
  drawer->open();
  EXPECT_EQ(drawer->fraction(), 1.0);
  EXPECT_TRUE(drawer->hasBackEntry());
  EXPECT_TRUE(drawer->veil()->isVisible());
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
  EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), &back));
  EXPECT_EQ(drawer->fraction(), 0.0);
  EXPECT_FALSE(drawer->hasBackEntry());
  EXPECT_TRUE(window->isVisible());
  // With the drawer closed, Back is the page's again.
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &again);
  EXPECT_FALSE(drawer->hasBackEntry());
}

TEST_F(MobileDrawerTest, PageSlidesAndShrinksWithTheFraction) {
  drawer->dragStart(0);
  drawer->dragUpdate(140);
  const QRectF page = drawer->pageRect();
  EXPECT_DOUBLE_EQ(page.left(), 140);
  EXPECT_DOUBLE_EQ(page.top(), 3);
  EXPECT_DOUBLE_EQ(page.height(), 700 - 6);
  EXPECT_EQ(drawerPanel->width(), 280 - 14);
  EXPECT_TRUE(drawerPanel->isVisible());
}

TEST_F(MobileDrawerTest, RemovingTheDrawerResetsEverything) {
  drawer->open();
  drawer->setDrawer(nullptr);
  EXPECT_EQ(drawer->fraction(), 0.0);
  EXPECT_FALSE(drawer->hasBackEntry());
  drawer->dragStart(0);
  EXPECT_FALSE(drawer->isDragging());
}

TEST_F(MobileDrawerTest, ClosingAnimatesOver235MsForAFullSweep) {
  AppTheme animated = themeFor(TargetPlatform::Android);
  animated.disableAnimations = false;
  AppTheme::install(window.get(), animated);
  drawer->open();
  EXPECT_TRUE(drawer->isAnimating());
  QTest::qWait(120);
  EXPECT_GT(drawer->fraction(), 0.0);
  EXPECT_LT(drawer->fraction(), 1.0);
  QTest::qWait(250);
  EXPECT_EQ(drawer->fraction(), 1.0);
}

TEST(MobileSettingsCard, DividersOnlyBetweenRows) {
  QWidget root;
  AppTheme::install(&root, themeFor(TargetPlatform::IOS));
  QList<QWidget*> three;
  for (int i = 0; i < 3; ++i) {
    auto* row = new QWidget();
    row->setFixedHeight(48);
    three << row;
  }
  auto* card = new MobileSettingsCard(three, 50, &root);
  card->resize(360, card->sizeHint().height());
  ASSERT_EQ(card->dividerLines().size(), 2);
  EXPECT_EQ(card->dividerLines()[0].x1(), 50);
  EXPECT_EQ(card->dividerLines()[0].x2(), 360 - 18);

  auto* single = new MobileSettingsCard({new QWidget()}, 16, &root);
  EXPECT_TRUE(single->dividerLines().isEmpty());

  EXPECT_EQ(MobileSettingsCard::backdrop(HalvexStyle::colors()).rgba(), 0xFFF7F7F7u);
  ColorScheme dark = ColorScheme::fromSeed(0xFFB7D8C5, Brightness::Dark);
  EXPECT_EQ(MobileSettingsCard::backdrop(dark), dark.surfaceContainerLow());
  dark.unset(SchemeRole::SurfaceContainerLow);
  EXPECT_EQ(MobileSettingsCard::backdrop(dark), dark.surface());
}

}  // namespace
}  // namespace halvex
