// Toasts: one per window, replaced at once, removed by their own timer only, plain text always,
// clicks through plain toasts, and the try action after the toast is gone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <chrono>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using halvex::testing::spinUntil;

class AppNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    page = new QWidget(window.get());
    page->setGeometry(0, 0, 900, 600);
    window->show();
  }

  void useTouchLayout() {
    AppTheme theme;
    theme.platform = TargetPlatform::Android;
    AppTheme::install(window.get(), theme);
  }

  std::unique_ptr<QWidget> window;
  QWidget* page = nullptr;
};

TEST_F(AppNoticeTest, ANewerToastReplacesTheShownOneAndKeepsItsOwnFullTime) {
  AppNotice::show(page, QStringLiteral("第一条"));
  QPointer<ToastNotice> first = AppNotice::current(page);
  ASSERT_TRUE(first);
  QTest::qWait(900);
  AppNotice::show(page, QStringLiteral("第二条"));
  QPointer<ToastNotice> second = AppNotice::current(page);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(!first || !first->isVisible());  // gone at once
  EXPECT_TRUE(second->isVisible());

  // The first toast's 2 s pass while the second shows; the second stays for its own 2 s.
  QTest::qWait(1500);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(AppNotice::current(page), second.data());
  EXPECT_TRUE(spinUntil([&] { return second.isNull(); }, 2s));
  EXPECT_EQ(AppNotice::current(page), nullptr);
}

TEST_F(AppNoticeTest, DurationsByFormAndLayout) {
  AppNotice::show(page, QStringLiteral("已复制代码"));
  EXPECT_EQ(AppNotice::current(page)->duration(), 2s);
  AppNotice::showInstalled(page, QStringLiteral("ab"), [] {});
  EXPECT_EQ(AppNotice::current(page)->duration(), 6s);
  AppNotice::showInstalled(page, QStringLiteral("ab"));
  EXPECT_EQ(AppNotice::current(page)->duration(), 2s);

  useTouchLayout();
  AppNotice::show(page, QStringLiteral("已复制代码"));
  EXPECT_TRUE(AppNotice::current(page)->isTouch());
  EXPECT_EQ(AppNotice::current(page)->duration(), 4s);
  AppNotice::showInstalled(page, QStringLiteral("ab"), [] {});
  EXPECT_EQ(AppNotice::current(page)->duration(), 6s);
}

TEST_F(AppNoticeTest, InstalledTextJoinsTheNameWithoutSpaces) {
  AppNotice::showInstalled(page, QStringLiteral("ab"));
  ToastNotice* toast = AppNotice::current(page);
  EXPECT_EQ(toast->message(), QStringLiteral("「ab」技能已安装"));
  EXPECT_TRUE(toast->isInstalledForm());
  EXPECT_EQ(toast->tryButton(), nullptr);
}

TEST_F(AppNoticeTest, ServiceTextsAreShownAsPlainTextNeverMarkup) {
  const QString markup = QStringLiteral("<b>加粗</b> <a href=\"x\">链接</a> &amp; <img src=\"y\">");
  AppNotice::show(page, markup);
  QLabel* label = AppNotice::current(page)->messageLabel();
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), markup);
  AppNotice::showInstalled(page, markup, [] {});
  EXPECT_EQ(AppNotice::current(page)->messageLabel()->textFormat(), Qt::PlainText);
}

TEST_F(AppNoticeTest, ToastStandsAtTheTopCentreAtMost440Wide) {
  AppNotice::show(page, QString(200, QChar(0x6587)));  // long enough to wrap
  ToastNotice* toast = AppNotice::current(page);
  EXPECT_EQ(toast->geometry().top(), 52);
  EXPECT_LE(toast->width(), 440);
  EXPECT_NEAR(toast->geometry().center().x(), 450, 1);

  AppNotice::show(page, QStringLiteral("短"));
  EXPECT_LT(AppNotice::current(page)->width(), 120);  // as narrow as its content

  window->resize(300, 400);
  QCoreApplication::processEvents();
  EXPECT_LE(AppNotice::current(page)->width(), 300 - 32);

  useTouchLayout();
  AppNotice::show(page, QStringLiteral("短"));
  EXPECT_EQ(AppNotice::current(page)->geometry().top(), 12);
}

TEST_F(AppNoticeTest, ClicksGoThroughAPlainToastToTheControlBelow) {
  auto* button = new QPushButton(QStringLiteral("下面"), page);
  button->setGeometry(300, 40, 300, 80);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  AppNotice::show(page, QStringLiteral("提示"));
  ToastNotice* toast = AppNotice::current(page);
  const QPoint inside = toast->geometry().center();
  ASSERT_TRUE(button->geometry().contains(inside));
  // Delivered through the window, as the system delivers it: the toast does not take it.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inside);
  EXPECT_EQ(clicks, 1);
}

TEST_F(AppNoticeTest, TryRemovesTheToastBeforeItsActionAndTheLateTimerDoesNothing) {
  bool toastGoneWhenTried = false;
  int tries = 0;
  AppNotice::showInstalled(page, QStringLiteral("翻译"), [&] {
    ++tries;
    toastGoneWhenTried = AppNotice::current(page) == nullptr;
  });
  QPointer<ToastNotice> toast = AppNotice::current(page);
  ASSERT_TRUE(toast && toast->tryButton());
  EXPECT_EQ(toast->tryButton()->text(), QStringLiteral("去试试"));
  // The card takes the pointer; the rest of the window stays usable.
  EXPECT_FALSE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::mouseClick(toast->tryButton(), Qt::LeftButton);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(toastGoneWhenTried);

  AppNotice::show(page, QStringLiteral("后来的提示"));
  QPointer<ToastNotice> later = AppNotice::current(page);
  QTest::qWait(50);
  EXPECT_TRUE(later);
  EXPECT_EQ(AppNotice::current(page), later.data());
}

TEST_F(AppNoticeTest, ToastStaysAboveWhatTheWindowShowsLater) {
  AppNotice::show(page, QStringLiteral("在上面"));
  ToastNotice* toast = AppNotice::current(page);
  auto* dialogLayer = new QWidget(window.get());
  dialogLayer->setGeometry(window->rect());
  dialogLayer->show();
  QCoreApplication::processEvents();
  const QObjectList& children = window->children();
  EXPECT_GT(children.indexOf(toast), children.indexOf(dialogLayer));
  delete dialogLayer;  // the dialog closes first; the toast outlives it
  EXPECT_EQ(AppNotice::current(page), toast);
}

// Dialogs are windows of their own above the window: a toast drawn in the window below would
// lie under the dialog that raised it.
TEST_F(AppNoticeTest, ToastStandsAboveTheActiveDialogAndOutlivesIt) {
  auto* dialog = new QDialog(window.get(), Qt::Dialog | Qt::FramelessWindowHint);
  dialog->resize(500, 400);
  auto* field = new QWidget(dialog);
  dialog->open();
  dialog->activateWindow();
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == dialog; }, 2s));

  AppNotice::show(field, QStringLiteral("已保存"));
  QPointer<ToastNotice> toast = AppNotice::current(field);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->window(), dialog);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->geometry().top(), 52);
  EXPECT_NEAR(toast->geometry().center().x(), 250, 1);
  // Still one toast per window: the window's own pages see the same toast.
  EXPECT_EQ(AppNotice::current(page), toast.data());

  // A notice of the window itself, while its dialog is open, lies above the dialog too.
  AppNotice::show(page, QStringLiteral("后台的提示"));
  toast = AppNotice::current(page);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->window(), dialog);

  // The desktop may hand the focus back to the window while the dialog still stands above it.
  window->activateWindow();
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }, 2s));
  AppNotice::show(field, QStringLiteral("还在对话框里"));
  toast = AppNotice::current(page);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->window(), dialog);

  dialog->close();
  delete dialog;
  QCoreApplication::processEvents();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->window(), window.get());
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->geometry().top(), 52);
  EXPECT_NEAR(toast->geometry().center().x(), 450, 1);
  EXPECT_TRUE(spinUntil([&] { return toast.isNull(); }, 3s));  // its own timer still ends it
}

TEST_F(AppNoticeTest, ClosingTheWindowTakesTheToastAlong) {
  AppNotice::show(page, QStringLiteral("窗口要关了"));
  QPointer<ToastNotice> toast = AppNotice::current(page);
  window.reset();
  EXPECT_TRUE(toast.isNull());
  QTest::qWait(2200);  // the toast's timer would have fired by now; nothing is left to touch
  QWidget other;
  EXPECT_EQ(AppNotice::current(&other), nullptr);
}

TEST_F(AppNoticeTest, ToastKeepsTheThemeOfThePlaceThatShowedIt) {
  AppTheme dark;
  dark.colorScheme = ColorScheme::fromSeed(0xFFB7D8C5, Brightness::Dark);
  auto* darkCorner = new QWidget(page);
  AppTheme::install(darkCorner, dark);
  AppNotice::show(darkCorner, QStringLiteral("深色里的提示"));
  EXPECT_TRUE(AppTheme::of(AppNotice::current(page)).isDark());
  AppNotice::show(page, QStringLiteral("浅色里的提示"));
  EXPECT_FALSE(AppTheme::of(AppNotice::current(page)).isDark());
}

}  // namespace
}  // namespace halvex
