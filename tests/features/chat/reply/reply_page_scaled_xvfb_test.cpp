// The reply page in a window drawn at a fractional scale (1.5), where a widget's whole logical
// pixels fall between device pixels: the pointer reaches the page where its picture is drawn.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/pixel_alignment.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "tests/features/chat/reply/reply_page_script.h"
#include "tests/support/browser_test_main.h"

namespace halvex {
namespace {

bool haveDisplay = false;

QVariant evaluate(QWidget* view, const QString& script) { return testing::evaluateInPage(view, script); }

// Where the page saw the last primary press, in its own (CSS) pixels.
QPointF lastPagePress(InlineReplyWebText* page, QPoint at) {
  QWidget* proxy = page->webView()->focusProxy();
  evaluate(page->webView(), QStringLiteral("window.__press = null"));
  QTest::mousePress(proxy, Qt::LeftButton, {}, at, 600);
  QTest::mouseRelease(proxy, Qt::LeftButton, {}, at, 20);
  QVariant seen;
  (void)QTest::qWaitFor([&] {
    seen = evaluate(page->webView(), QStringLiteral("window.__press"));
    return seen.typeId() == QMetaType::QVariantList;
  }, 5000);
  const QVariantList point = seen.toList();
  if (point.size() != 2) return {-1, -1};
  return {point[0].toDouble(), point[1].toDouble()};
}

TEST(ReplyPageScaledXvfbTest, ThePointerFollowsThePicturesShiftOntoWholeDevicePixels) {
  if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available";
  QWidget window;
  window.resize(560, 400);
  // Moved by one pixel as a scroll of the list would move it.
  auto* row = new QWidget(&window);
  row->setGeometry(3, 7, 520, 300);
  ReplyPageLook look;
  auto* page = new InlineReplyWebText(replyPreviewHtml(QStringLiteral("第一段文字\n\n第二段文字"), look),
                                      new QLabel(QStringLiteral("备用")), {}, row);
  page->setGeometry(0, 0, 500, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady(); }, 60000));
  ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), 1.5);
  evaluate(page->webView(), QStringLiteral(
      "document.addEventListener('pointerdown', e => { window.__press = [e.clientX, e.clientY]; }, true)"));

  // At (3, 7) the page stands at device (4.5, 10.5) and is drawn from (5, 11).
  const QPointF shift = page->pixelShift();
  EXPECT_NEAR(shift.x(), 1.0 / 3, 1e-9);
  EXPECT_NEAR(shift.y(), 1.0 / 3, 1e-9);
  const QPointF seen = lastPagePress(page, QPoint(40, 12));
  EXPECT_NEAR(seen.x(), 40 - shift.x(), 0.01);
  EXPECT_NEAR(seen.y(), 12 - shift.y(), 0.01);

  // One pixel lower it stands on a device pixel: unshifted.
  row->move(4, 8);
  EXPECT_EQ(page->pixelShift(), QPointF(0, 0));
  const QPointF after = lastPagePress(page, QPoint(40, 12));
  EXPECT_NEAR(after.x(), 40, 0.01);
  EXPECT_NEAR(after.y(), 12, 0.01);
}

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  // Before the application exists: the scale is read once at its start.
  qputenv("QT_SCALE_FACTOR", "1.5");
  return halvex::testing::runBrowserTests(argc, argv, "halvex-reply-scaled-tests", halvex::haveDisplay,
                                          [] { halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY)); });
}
