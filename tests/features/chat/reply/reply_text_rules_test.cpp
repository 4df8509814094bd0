// The pure rules of the reply renderer: where the page's lead ends, what the page's HTML writer
// lets through, the device-pixel maths and the chart block's parse and number text.

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <limits>

#include "app/features/chat/reply/inline_reply_parts.h"
#include "app/features/chat/reply/interactive_chart.h"
#include "app/features/chat/reply/number_text.h"
#include "app/features/chat/reply/pixel_alignment.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_browser.h"

namespace halvex {
namespace {

// One case: the input text and the lead and rest that inlineReplyParts should return.
struct PartsCase {
  const char* text;
  const char* lead;
  const char* rest;
};

TEST(InlineReplyPartsTest, CutsTheLeadAtTheLastBlankLineBeforeTheFirstMarker) {
  const PartsCase cases[] = {
      {"没有任何标记的一段话\n第二行", "没有任何标记的一段话\n第二行", ""},
      {"第一段\n\n含 `code` 的段落", "第一段", "含 `code` 的段落"},
      {"含 `code` 的第一段\n\n第二段", "", "含 `code` 的第一段\n\n第二段"},
      {"一\n\n二\n\n三 [链接](https://a.cn)", "一\n\n二", "三 [链接](https://a.cn)"},
      {"一\n \t \n二 | 表", "一", "二 | 表"},
      {"一\r\n\r\n二 ~删~", "一", "二 ~删~"},
      {"一\n\n看 HTTPS://a.cn", "一", "看 HTTPS://a.cn"},
      {"一\n\n去 WWW.a.cn", "一", "去 WWW.a.cn"},
      {"一\n\nawww.a.cn 不算", "一\n\nawww.a.cn 不算", ""},
      {"一\n\n  缩进两格", "一", "  缩进两格"},
      {"一\n\n\t制表缩进", "一", "\t制表缩进"},
      {"一 & \"引号\"", "一 & \"引号\"", ""},
      {"a@b\n\nc", "", "a@b\n\nc"},
  };
  for (const PartsCase& c : cases) {
    const InlineReplyParts parts = inlineReplyParts(QString::fromUtf8(c.text));
    EXPECT_EQ(parts.lead, QString::fromUtf8(c.lead)) << c.text;
    EXPECT_EQ(parts.rest, QString::fromUtf8(c.rest)) << c.text;
  }
}

struct HtmlCase {
  const char* markdown;
  const char* body;
};

// Text is escaped once, including slash and apostrophe, and raw HTML stays text. Only https links
// keep an href; others keep just their text. Images leave their alt text, heading ids stay
// literal, and task boxes drop. start is written only when a list does not begin at 1, and column
// alignment is never written.
TEST(ReplyPreviewHtmlTest, TheNodeWriterKeepsOnlyAllowedTagsAndEscapesEveryTextOnce) {
  const HtmlCase cases[] = {
      {"a & b \"c\" 'd' e/f", "<p>a &amp; b &quot;c&quot; &#39;d&#39; e&#47;f</p>"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;&#47;script&gt;\n"},
      {"x <img src=x onerror=alert(1)> y", "<p>x &lt;img src=x onerror=alert(1)&gt; y</p>"},
      {"[a](javascript:alert(1)) [b](https://ex.com/p?q=1&r=2)",
       "<p>a <a href=\"https:&#47;&#47;ex.com&#47;p?q=1&amp;r=2\">b</a></p>"},
      {"[c](file:///etc/passwd) [d](http:no-host)", "<p>c d</p>"},
      {"![替代 *文字*](https://ex.com/a.png)", "<p>替代 文字</p>"},
      {"# 标题 {#id}\n\n**粗** *斜* ~~删~~", "<h1>标题 {#id}</h1><p><strong>粗</strong> <em>斜</em> <del>删</del></p>"},
      {"```js\nlet a = 1 < 2;\n```", "<pre><code>let a = 1 &lt; 2;\n</code></pre>"},
      {"- a\n- [x] b", "<ul><li>a</li><li>b</li></ul>"},
      {"3. c\n4. d", "<ol start=\"3\"><li>c</li><li>d</li></ol>"},
      {"1. e", "<ol><li>e</li></ol>"},
      {"> q\n\n---\n\nl1  \nl2", "<blockquote><p>q</p></blockquote><hr><p>l1<br>l2</p>"},
      {"| a | b |\n|:-|-:|\n| 1 | 2 |", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>"},
  };
  for (const HtmlCase& c : cases) EXPECT_EQ(replyBodyHtml(QString::fromUtf8(c.markdown)).toStdString(), c.body) << c.markdown;
}

// The page sets a policy that allows no sources except inline styles, contains no script and no
// javascript: after writing, and takes its font size, text colour and link colour from the dark
// look.
TEST(ReplyPreviewHtmlTest, ThePageCarriesThePolicyAndNoScript) {
  ReplyPageLook look;
  look.dark = true;
  const QString page = replyPreviewHtml(QStringLiteral("<script>x()</script>\n\n[a](javascript:x())"), look);
  EXPECT_TRUE(page.startsWith(QStringLiteral("<!doctype html><html lang=\"zh-CN\">")));
  EXPECT_TRUE(page.contains(QStringLiteral("content=\"default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                                           "form-action 'none'\"")));
  EXPECT_FALSE(page.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
  EXPECT_FALSE(page.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive));
  EXPECT_TRUE(page.contains(QStringLiteral("font:400 15.0px/1.786")));
  EXPECT_TRUE(page.contains(QStringLiteral("background:transparent;color:#eee")));
  EXPECT_TRUE(page.contains(QStringLiteral("a{color:#8ab4ff")));

  // With this look the text is not parsed as markdown: it is escaped into one pre-wrap paragraph,
  // with the look's background, colour and 16.5 px font.
  look = ReplyPageLook{QStringLiteral("#f0f0f0"), false, QStringLiteral("#202020"), true, 16.5};
  const QString user = replyPreviewHtml(QStringLiteral("**不是** markdown\n<b>"), look);
  EXPECT_TRUE(user.contains(QStringLiteral("<body><p style=\"white-space:pre-wrap\">**不是** markdown\n&lt;b&gt;</p></body>")));
  EXPECT_TRUE(user.contains(QStringLiteral("background:#f0f0f0;color:#202020;font:400 16.5px")));
}

TEST(ReplyPreviewHtmlTest, DeepNestingIsWrittenWithoutRecursion) {
  // 20000 nested quote levels would exhaust the stack of a recursive writer; the test only checks
  // that the innermost text comes out.
  const QString deep = QString(QStringLiteral("> ")).repeated(20000) + QStringLiteral("x");
  EXPECT_TRUE(replyBodyHtml(deep).contains(QStringLiteral("x")));
}

TEST(PixelAlignmentTest, SizesAreCutToWholeDevicePixelsAndOriginsShiftedOntoThem) {
  // Ratio 1 cuts to whole pixels and ratio 2 to half pixels: 100.7 × 2 = 201.4, cut to 201, back
  // to 100.5.
  EXPECT_EQ(deviceAlignedSize({300.5, 100.7}, 1), QSizeF(300, 100));
  EXPECT_EQ(deviceAlignedSize({300.5, 100.7}, 2), QSizeF(300.5, 100.5));
  // 10.3 × 1.5 = 15.45 rounds to 15, which is 10 logical, so the shift is −0.3.
  const QPointF shifted = devicePixelShift({10.3, 20}, 1.5);
  EXPECT_NEAR(shifted.x(), -0.3, 1e-9);
  EXPECT_NEAR(shifted.y(), 0, 1e-9);
  // Worked case: 7 × 1.25 = 8.75 rounds to 9, which is 7.2 logical, a shift of 0.2. 8 × 1.25 = 10
  // is already whole, so there is no shift.
  EXPECT_NEAR(devicePixelShift({10.5, 0}, 1).x(), 0.5, 1e-9);  // halves away from zero
  EXPECT_NEAR(devicePixelShift({7, 3}, 1.25).x(), 0.2, 1e-9);
  EXPECT_EQ(devicePixelShift({8, 4}, 1.25), QPointF(0, 0));  // already on a device pixel
}

TEST(PixelAlignmentTest, WidgetLengthsStopOnAWholeDevicePixel) {
  struct Case {
    int length;
    double ratio;
    int aligned;
  };
  // A length drops to a slightly shorter one that is whole in device pixels: 301 at 1.5 becomes
  // 300 (450), and 303 at 1.25 becomes 300 (375). 307 at 1.1, 1 at 1.5 and 0 stay as they are.
  const Case cases[] = {
      {301, 1, 301}, {301, 2, 301}, {301, 1.5, 300}, {300, 1.5, 300}, {303, 1.25, 300},
      {304, 1.25, 304}, {301, 1.75, 300}, {307, 1.1, 307}, {1, 1.5, 1}, {0, 1.5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceAlignedLength(c.length, c.ratio), c.aligned) << c.length << " at " << c.ratio;
}

// Whole numbers get ".0". Exponent form is used from 1e21 up and below 1e-6; everything else is
// plain digits. compactNumberText drops the ".0".
TEST(NumberTextTest, ShortestRoundTripInPlainOrExponentialNotation) {
  const std::pair<double, const char*> cases[] = {
      {12, "12.0"}, {2.5, "2.5"}, {0, "0.0"}, {-3, "-3.0"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"}, {123456789012345680000.0, "123456789012345680000.0"},
      {-2.5e25, "-2.5e+25"}, {0.25, "0.25"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumberText(value), QString::fromLatin1(text)) << text;
  EXPECT_EQ(compactNumberText(12), QStringLiteral("12"));
  EXPECT_EQ(compactNumberText(2.5), QStringLiteral("2.5"));
  EXPECT_EQ(compactNumberText(0), QStringLiteral("0"));
}

// Builds a one-line chart block with COUNT values named v0 onward, ending in a newline.
QString chartWithValues(int count) {
  QString values;
  for (int i = 0; i < count; ++i) values += QStringLiteral("%1\"v%2\":%2").arg(i ? QStringLiteral(",") : QString()).arg(i);
  return QStringLiteral("{\"title\":\"t\",\"values\":{%1}}\n").arg(values);
}

TEST(ChartDataTest, ParsesOnlyValidBlocksAndKeepsTheirOrder) {
  // Values keep their JSON order, not sorted order. Extra keys such as x are ignored.
  const auto chart = ChartData::parse(QStringLiteral("{\"values\":{\"z\":3,\"a\":-1.5,\"m\":0},\"title\":\"销量\",\"x\":[]}\n"));
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->title, QStringLiteral("销量"));
  ASSERT_EQ(chart->values.size(), 3u);
  EXPECT_EQ(chart->values[0], std::make_pair(QStringLiteral("z"), 3.0));
  EXPECT_EQ(chart->values[1], std::make_pair(QStringLiteral("a"), -1.5));

  // 48 values pass and 49 fail. Values must be finite numbers (1e309 is outside double range), the
  // title must be a string, and values must be an object.
  EXPECT_TRUE(ChartData::parse(chartWithValues(48)));
  const char* invalid[] = {
      "{\"title\":\"t\",\"values\":{}}", "{\"title\":\"t\",\"values\":{\"a\":\"1\"}}",
      "{\"title\":\"t\",\"values\":{\"a\":true}}", "{\"title\":\"t\",\"values\":{\"a\":null}}",
      "{\"title\":\"t\",\"values\":{\"a\":1e309}}", "{\"title\":\"t\",\"values\":{\"a\":NaN}}",
      "{\"values\":{\"a\":1}}", "{\"title\":1,\"values\":{\"a\":1}}", "{\"title\":\"t\",\"values\":[1]}",
      "[1]", "{\"title\":\"t\",", "",
  };
  for (const char* text : invalid) EXPECT_FALSE(ChartData::parse(QString::fromUtf8(text))) << text;
  EXPECT_FALSE(ChartData::parse(chartWithValues(49)));
}

TEST(ChartDataTest, TheLengthLimitCountsTheWholeBlock) {
  const QString head = QStringLiteral("{\"title\":\"");
  const QString tail = QStringLiteral("\",\"values\":{\"a\":1}}\n");
  // Pads the title so the whole block, braces and final newline included, is exactly
  // kMaxTextLength long. One leading space then makes it too long.
  const QString exact = head + QString(ChartData::kMaxTextLength - head.size() - tail.size(), QLatin1Char('x')) + tail;
  ASSERT_EQ(exact.size(), ChartData::kMaxTextLength);
  EXPECT_TRUE(ChartData::parse(exact));
  EXPECT_FALSE(ChartData::parse(QStringLiteral(" ") + exact));
}

// The browser ends the whole process when it cannot start its sandbox as root: such a session
// must not create the page at all (the reply falls back to the native renderer).
TEST(ReplyWebSandboxTest, RootStartsTheBrowserOnlyWithTheSandboxTurnedOff) {
  // Not being root is enough for the browser to start. As root it starts only with a non-empty
  // disable value or --no-sandbox among the flags; other flags do not help.
  struct Case {
    bool root;
    const char* disable;
    const char* flags;
    bool starts;
  };
  const Case cases[] = {
      {false, "", "", true},
      {false, "", "--disable-gpu", true},
      {true, "", "", false},
      {true, "", "--disable-gpu --disable-lcd-text", false},
      {true, "1", "", true},
      {true, "", "--disable-gpu --no-sandbox", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webSandboxCanStart(c.root, c.disable, c.flags), c.starts) << c.root << " '" << c.disable << "' '" << c.flags << "'";
  }
}

}  // namespace
}  // namespace halvex
