// The sidebar browser's rules without a browser: what an address-bar text stands for, the zoom
// steps, the tabs' title widths, the device toolbar's layout, favicon candidates, the picker's
// quote, a saved link's name and the Laike analysis addresses the assistant may open.

#include <gtest/gtest.h>

#include "app/features/browser/browser_area.h"
#include "app/features/browser/browser_rules.h"
#include "app/features/browser/page_actions.h"
#include "tests/support/scoped_environment.h"

namespace halvex::browser {
namespace {

TEST(LaikeAnalysisUrl, TakesOnlyTheTwoHostsOverHttpsWithTheirOwnParametersOnce) {
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"https://sjj.douyin.com", true},
      {"https://sjj.douyin.com/analysis/trade", true},
      {"https://LIFE.douyin.com:443/p/data?groupid=123&channel_id=laike_data_first_menu", true},
      {"https://life.douyin.com/p/data?life_biz_view_id=7&life_account_biz_ids=", true},
      {"http://life.douyin.com/", false},
      {"https://life.douyin.com:8443/", false},
      {"https://life.douyin.com/#", false},
      {"https://life.douyin.com/#top", false},
      {"https://user@life.douyin.com/", false},
      {"https://life.douyin.com/?groupid=1&groupid=2", false},
      {"https://life.douyin.com/?groupid=12a", false},
      {"https://life.douyin.com/?groupid=", false},
      {"https://life.douyin.com/?channel_id=other", false},
      {"https://life.douyin.com/?life_account_biz_ids=5", false},
      {"https://life.douyin.com/?from=share", false},
      {"https://evil.example/?u=https://life.douyin.com", false},
      {"https://life.douyin.com.evil.example/", false},
      {"not an address", false},
  };
  // Accepted: https only, host matched without case, port 443 only, each parameter at most once,
  // groupid numeric, channel_id only laike_data_first_menu, life_account_biz_ids empty, no
  // fragment and no user part. A host in the query or a longer host does not count.
  for (const Case& c : cases) EXPECT_EQ(isLaikeAnalysisUrl(QString::fromUtf8(c.address)), c.accepted) << c.address;

  // The hosts are settings.
  testing::ScopedEnvironment merchant("HALVEX_LAIKE_MERCHANT_HOST", "merchant.example");
  // With the setting in place for this scope, the merchant host is accepted and the default
  // life.douyin.com no longer is.
  EXPECT_TRUE(isLaikeAnalysisUrl(QStringLiteral("https://merchant.example/")));
  EXPECT_FALSE(isLaikeAnalysisUrl(QStringLiteral("https://life.douyin.com/")));
}

// With search allowed, a word without a dot becomes a query; without it, a text with a space gives
// no destination. Outer spaces are trimmed, only http and https get through, and a text with a
// host or a port gets https.
TEST(BrowserDestination, TellsAddressesFromSearchWordsAndRefusesOtherSchemes) {
  testing::ScopedEnvironment engine("HALVEX_WEB_SEARCH_URL", "https://search.example/find");
  struct Case {
    const char* text;
    bool search;
    const char* destination;  // empty: none
  } cases[] = {
      {"example.com", true, "https://example.com"},
      {"localhost:8080/docs?x=1", true, "https://localhost:8080/docs?x=1"},
      {"localhost:8080/docs", false, "https://localhost:8080/docs"},
      {"two words", true, "https://search.example/find?q=two+words"},
      {"two words", false, ""},
      {"word", true, "https://search.example/find?q=word"},
      {"http://word", true, "http://word"},
      {"  http://word/a  ", false, "http://word/a"},
      {"javascript:alert(1)", true, ""},
      {"about:blank", true, ""},
      {"mailto:a@b.example", true, ""},
      {"file:///etc/passwd", true, ""},
      {"ftp://example.com", false, ""},
      {"   ", true, ""},
      {"a;rm -rf ~", true, "https://search.example/find?q=a%3Brm+-rf+~"},
  };
  for (const Case& c : cases) {
    const auto destination = browserDestination(QString::fromUtf8(c.text), c.search);
    // No destination compares as an empty string, which is how the empty expectations are written.
    EXPECT_EQ(destination ? destination->toString() : QString(), QString::fromUtf8(c.destination))
        << c.text << " search=" << c.search;
  }
}

TEST(BrowserDestination, SearchesOnTheDefaultEngineWithoutAUsableSetting) {
  testing::ScopedEnvironment engine("HALVEX_WEB_SEARCH_URL", "file:///tmp/search");
  // A file: address is not a usable engine, so the search goes to Bing; the words are
  // percent-encoded UTF-8 with the space as "+".
  EXPECT_EQ(searchAddress(QStringLiteral("猫 狗")).host(), QStringLiteral("www.bing.com"));
  EXPECT_TRUE(searchAddress(QStringLiteral("猫 狗")).toString(QUrl::FullyEncoded).endsWith("q=%E7%8C%AB+%E7%8B%97"));
}

TEST(BrowserZoom, StepsThroughTheElevenStepsAndStopsAtTheirEnds) {
  // 50 is the lowest step and 200 the highest; zooming past either end stays at the end.
  EXPECT_EQ(zoomStep(67, -1), 50);
  EXPECT_EQ(zoomStep(50, -1), 50);
  EXPECT_FALSE(canZoomOut(50));
  EXPECT_TRUE(canZoomOut(67));
  EXPECT_EQ(zoomStep(100, 1), 110);
  EXPECT_EQ(zoomStep(175, 1), 200);
  EXPECT_FALSE(canZoomIn(200));
  // A zoom that is no step cannot be zoomed out, and goes to the next step in.
  EXPECT_FALSE(canZoomOut(95));
  EXPECT_EQ(zoomStep(95, 1), 100);
}

TEST(BrowserTabStrip, GivesEachTitleItsShareBetweenTheLimits) {
  // Twenty tabs in 500 would get 25 each by plain division, yet the expectation is 36, and a
  // single tab in 1000 gets only 178: the limits of the test's name.
  EXPECT_DOUBLE_EQ(tabTitleWidth(500, 4), 67);
  EXPECT_DOUBLE_EQ(tabTitleWidth(500, 20), 36);
  EXPECT_DOUBLE_EQ(tabTitleWidth(1000, 1), 178);
}

TEST(BrowserDeviceToolbar, LaysTheDeviceWidthOutAndScalesItDownToFit) {
  const auto wide = deviceLayout(QSizeF(800, 600), 390);
  ASSERT_TRUE(wide);
  EXPECT_DOUBLE_EQ(wide->scale, 1);
  EXPECT_DOUBLE_EQ(wide->layoutSize.width(), 390);
  const auto narrow = deviceLayout(QSizeF(384, 600), 768);
  ASSERT_TRUE(narrow);
  // 384 / 768 = 0.5, and the height 600 is laid out at 600 / 0.5 = 1200.
  EXPECT_DOUBLE_EQ(narrow->scale, 0.5);
  EXPECT_EQ(narrow->layoutSize, QSizeF(768, 1200));
  // Without a device width the page is laid out at the size it has.
  EXPECT_EQ(deviceLayout(QSizeF(384, 600), std::nullopt)->layoutSize, QSizeF(384, 600));
  // A zero width gives no layout at all.
  EXPECT_FALSE(deviceLayout(QSizeF(0, 600), 390));
}

TEST(BrowserFavicons, KeepsUsableLinksAndEndsWithTheSitesIcon) {
  const QUrl page(QStringLiteral("https://site.example/a/b"));
  const QString longHref = QStringLiteral("https://site.example/") + QString(262200, QLatin1Char('x'));
  const QVariantList answer{
      QVariantList{QStringLiteral("https://site.example/logo.SVG"), QString()},
      QVariantList{QStringLiteral("https://cdn.example/i.png"), QStringLiteral("image/png")},
      QVariantList{QStringLiteral("data:image/svg+xml;base64,PHN2Zy8+"), QString()},
      QVariantList{QStringLiteral("data:text/html,<b>"), QString()},
      QVariantList{QStringLiteral("javascript:alert(1)"), QString()},
      QVariantList{longHref, QString()},
      QVariantList{QStringLiteral("https://cdn.example/i.png"), QStringLiteral("image/png")},
  };
  // Of the seven links four remain: the svg by its ".SVG" ending, the png, the svg data address,
  // and the site's favicon.ico appended last. The html data address, the javascript address, the
  // href of over 262,000 characters and the repeated png are dropped.
  const auto candidates = iconCandidates(answer, page);
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_TRUE(candidates[0].svg);
  EXPECT_FALSE(candidates[1].svg);
  EXPECT_TRUE(candidates[2].svg);
  EXPECT_EQ(candidates[3].address, QUrl(QStringLiteral("https://site.example/favicon.ico")));
  // A failed page script leaves the site's icon alone.
  const auto fallback = iconCandidates(QVariant(), page);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].address.path(), QStringLiteral("/favicon.ico"));
}

TEST(BrowserPicker, QuotesThePageWithoutQueryAndTheElementInOrder) {
  const QString quote = pickerQuote(QUrl(QStringLiteral("https://site.example/p?x=1#top")),
                                    QStringLiteral("#main > button:nth-of-type(2)"), QStringLiteral("保存"));
  // Query and fragment are dropped from the page address, and the keys come in the order 网页, 元素,
  // 文字.
  EXPECT_EQ(quote, QStringLiteral("网页元素 {\"网页\":\"https://site.example/p\",\"元素\":\"#main > "
                                  "button:nth-of-type(2)\",\"文字\":\"保存\"}"));
}

TEST(SavedLinkName, ReplacesUnsafeCharactersAndNamesASiteRootAfterItsHost) {
  EXPECT_EQ(savedLinkName(QUrl(QStringLiteral("https://site.example/"))), QStringLiteral("site.example.html"));
  EXPECT_EQ(savedLinkName(QUrl(QStringLiteral("https://site.example"))), QStringLiteral("site.example.html"));
  // The name is the last path segment with its escapes decoded: r<ep|ort:1.pdf, whose "<", "|" and
  // ":" each become "_".
  EXPECT_EQ(savedLinkName(QUrl(QStringLiteral("https://site.example/a/r%3Cep%7Cort%3A1.pdf"))),
            QStringLiteral("r_ep_ort_1.pdf"));
}

}  // namespace
}  // namespace halvex::browser
