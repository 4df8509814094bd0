// The sidebar browser with a real embedded browser on a private X server, against pages the
// scripted test service serves over loopback: the tab takes the page's title, only http, https
// and about navigations proceed, a missing page says so, find and zoom act in the page, and an
// HTML project file previews on its one document without reading any other local file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/browser/project_file_preview.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/core/widgets/app_notice.h"
#include "tests/service/test_service.h"
#include "tests/support/browser_test_main.h"

namespace halvex::browser {
namespace {

// Starts false, and main passes it to runBrowserTests. Each test here begins with NEED_DISPLAY, so
// when it stays false the whole suite is skipped rather than failed.
bool haveDisplay = false;

// Expands to a bare if-statement, so it must stand alone as the first statement of a test body.
// GTEST_SKIP returns from the test, so nothing after it runs.
#define NEED_DISPLAY() \
  if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available"

// Polls done every 25 ms. QTest::qWait keeps the event loop turning meanwhile, so loads, script
// answers and timers still progress. done is checked before the clock, so a condition that is
// already true returns true at once. Otherwise the function returns false once more than the limit
// (20 s by default) has passed.
bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QTest::qWait(25);
  }
  return true;
}

// runJavaScript answers later through the callback, which fills the two locals. The wait of up to
// 10 s keeps the call synchronous for the tests. If no answer comes, a default QVariant is
// returned, which reads as empty, false or 0.
QVariant evaluate(QWebEngineView* view, const QString& script) {
  QVariant result;
  bool answered = false;
  view->page()->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    answered = true;
  });
  waitFor([&] { return answered; }, 10000);
  return result;
}

// Takes the first QWebEngineView found anywhere under content. Null content, or content with no
// view yet, gives null, which the polling conditions treat as not ready.
QWebEngineView* engineView(QWidget* content) { return content ? content->findChild<QWebEngineView*>() : nullptr; }

// Holds an SVG icon link, one mailto, one file, one custom-scheme and one same-site link. Each
// link has an id, so the tests can click it by script.
const char kTitledPage[] =
    "<!doctype html><html><head><title>标题页</title><link rel=\"icon\" href=\"/icon.svg\" type=\"image/svg+xml\">"
    "</head><body><p>findme here</p><a id=\"mail\" href=\"mailto:a@b.example\">mail</a>"
    "<a id=\"file\" href=\"file:///etc/hostname\">file</a><a id=\"custom\" href=\"halvex-test://x\">custom</a>"
    "<a id=\"next\" href=\"/second\">next</a></body></html>";

// Each test gets a fresh profile folder, window, scripted service and panel. The panel is a child
// of window, so the window deletes it. window is declared after profile, so the panel is gone
// before the profile folder is removed.
class BrowserPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes are registered before the panel exists. /missing answers 404 with a body, and the
    // page must still count that as a failed load.
    service.on("GET", "/titled").body(kTitledPage, "text/html; charset=utf-8");
    service.on("GET", "/second").body("<html><head><title>第二页</title></head><body>2</body></html>", "text/html");
    service.on("GET", "/missing").status(404).body("<html><body>gone</body></html>", "text/html");
    service.on("GET", "/icon.svg")
        .body("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/></svg>",
              "image/svg+xml");
    window.resize(900, 700);
    BrowserPanelConfig config;
    config.profileFolder = profile.path();
    config.visible = true;
    // The config is moved into the panel, so later changes to it go through panel->config() and
    // setConfig, as the picker test does.
    panel = new BrowserPanel(std::move(config), &window);
    window.setCentralWidgetless(panel);
  }

  // The path is appended as is, so it must begin with '/'.
  QString address(const char* path) const { return QString::fromStdString(service.baseUrl()) + QLatin1String(path); }
  BrowserPage* page() const { return panel->page(panel->tabs().selected()); }
  QWebEngineView* view() const { return engineView(page()); }
  // True only once the selected tab has both a page and an engine view, and that page has stopped
  // loading.
  bool loaded() const { return page() && view() && !page()->isLoading(); }

  // Opens PATH in the selected tab and waits for its load to end.
  void open(const char* path) {
    // An ASSERT inside a helper returns only from open. The calling test is marked failed but
    // keeps running.
    ASSERT_TRUE(panel->navigate(address(path)));
    ASSERT_TRUE(waitFor([this] { return loaded(); }));
  }

  QTemporaryDir profile;
  // Sizes the child to the window before showing it, then again once the window is exposed. This
  // way the child matches whatever size the shown window ended up with.
  struct Window : QWidget {
    void setCentralWidgetless(QWidget* child) {
      child->setGeometry(rect());
      show();
      QTest::qWaitForWindowExposed(this);
      child->setGeometry(rect());
      child->show();
    }
  } window;
  testing::TestService service;
  BrowserPanel* panel = nullptr;
};

TEST_F(BrowserPanelTest, NamesTheTabAfterTheHostThenThePageTitleAndFindsItsIcon) {
  NEED_DISPLAY();
  ASSERT_TRUE(panel->navigate(address("/titled")));
  // Right after navigate, before the page answers, the tab is named after the address's host. The
  // title replaces that name once the page loads.
  EXPECT_EQ(panel->tabs().selectedTab().name, QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(waitFor([this] { return panel->tabs().selectedTab().name == QStringLiteral("标题页"); }));
  ASSERT_TRUE(waitFor([this] { return !panel->tabs().selectedTab().icons.empty(); }));
  const auto& icons = panel->tabs().selectedTab().icons;
  // The first icon comes from the page's own SVG link. The last is the site-root /favicon.ico,
  // listed even though the service has no such route.
  EXPECT_TRUE(icons.front().svg);
  EXPECT_EQ(icons.back().address.path(), QStringLiteral("/favicon.ico"));
  EXPECT_EQ(panel->currentUrl(panel->tabs().selected()), address("/titled"));
  // This process shows web pages: its browser runs with site isolation.
  EXPECT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-site-isolation-trials"));
  // The renderer process count is not capped either.
  EXPECT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--renderer-process-limit"));
}

TEST_F(BrowserPanelTest, LetsOnlyWebAddressesThroughAndRefusesOtherSchemesTyped) {
  NEED_DISPLAY();
  open("/titled");
  // These three links must all leave the view where it is. A refused navigation sends no signal to
  // poll for, so each click gets a fixed 400 ms before the address is checked.
  for (const char* link : {"mail", "file", "custom"}) {
    evaluate(view(), QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(link)));
    QTest::qWait(400);
    EXPECT_EQ(view()->url().toString(), address("/titled")) << link;
  }
  // The same-site link does navigate, which shows that the refused clicks above were refused by
  // scheme and not because clicks never land.
  evaluate(view(), QStringLiteral("document.getElementById('next').click()"));
  ASSERT_TRUE(waitFor([this] { return view()->url().toString() == address("/second") && !page()->isLoading(); }));

  for (const char* typed : {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.example"}) {
    page()->addressField()->setText(QString::fromLatin1(typed));
    QTest::keyClick(page()->addressField(), Qt::Key_Return);
    // value_or turns a missing error into an empty string, so a mismatch prints instead of
    // dereferencing an empty optional.
    EXPECT_EQ(page()->errorText().value_or(QString()), QStringLiteral("请输入有效的网页地址")) << typed;
    EXPECT_EQ(view()->url().toString(), address("/second"));
  }
  // The panel's own navigate takes addresses only, never search words.
  EXPECT_FALSE(panel->navigate(QStringLiteral("two words")));
}

TEST_F(BrowserPanelTest, SaysWhenAPageFailsToLoadAndClearsItOnTheNextLoad) {
  NEED_DISPLAY();
  // A 404 with an HTML body still counts as a failed load and sets the error text.
  ASSERT_TRUE(panel->navigate(address("/missing")));
  ASSERT_TRUE(waitFor([this] { return page()->errorText().has_value(); }));
  EXPECT_EQ(*page()->errorText(), QStringLiteral("网页加载失败，请检查网址或刷新"));
  open("/titled");
  // The successful load cleared the earlier error.
  EXPECT_FALSE(page()->errorText().has_value());
}

TEST_F(BrowserPanelTest, ZoomsThePageAndRestoresItsOwnZoom) {
  NEED_DISPLAY();
  open("/titled");
  // The page sets its own zoom of 90% first. setZoom(150) overwrites it, and setZoom(100) must
  // bring back 90% rather than clear the zoom.
  evaluate(view(), QStringLiteral("document.documentElement.style.zoom='90%'"));
  page()->setZoom(150);
  ASSERT_TRUE(waitFor([this] { return evaluate(view(), QStringLiteral("document.documentElement.style.zoom")).toString() == "150%"; }));
  page()->setZoom(100);
  ASSERT_TRUE(waitFor([this] { return evaluate(view(), QStringLiteral("document.documentElement.style.zoom")).toString() == "90%"; }));
  // No marker attribute is left on the root element once the page's own zoom is back.
  EXPECT_FALSE(evaluate(view(), QStringLiteral("document.documentElement.hasAttribute('data-halvex-original-zoom')")).toBool());
}

TEST_F(BrowserPanelTest, FindsTextInThePageForwardAndBackAndSaysWhenThereIsNone) {
  NEED_DISPLAY();
  // Registered after SetUp; the service accepts new routes while it is running.
  service.on("GET", "/words").body("<html><body><p id=\"a\">apple one</p><p id=\"b\">pear</p><p id=\"c\">apple two</p></body></html>",
                                   "text/html");
  open("/words");
  // The paragraph holding the present match, read in the page itself.
  const auto selected = [this] {
    // Returns "id:text" for the paragraph where the selection starts, such as "a:apple", or an
    // empty string when nothing is selected.
    return evaluate(view(), QStringLiteral("(function(){var s=window.getSelection();if(!s.rangeCount)return '';"
                                           "var n=s.getRangeAt(0).startContainer;return (n.parentElement||n).id+':'+s;})()"))
        .toString();
  };
  page()->setFindText(QStringLiteral("apple"));
  // false steps forward and true steps back. Forward from nothing reaches a, forward again reaches
  // c, and back from c returns to a.
  page()->findMatch(false);
  ASSERT_TRUE(waitFor([&] { return selected() == QStringLiteral("a:apple"); }));
  page()->findMatch(false);
  ASSERT_TRUE(waitFor([&] { return selected() == QStringLiteral("c:apple"); }));
  page()->findMatch(true);
  ASSERT_TRUE(waitFor([&] { return selected() == QStringLiteral("a:apple"); }));

  page()->setFindText(QStringLiteral("banana"));
  page()->findMatch(false);
  // A miss shows a toast on the page with the not-found message instead of moving the selection.
  ASSERT_TRUE(waitFor([this] {
    const ToastNotice* notice = AppNotice::current(page());
    return notice && notice->message() == QStringLiteral("未找到匹配内容");
  }));
  // The earlier match stays selected after the miss.
  EXPECT_EQ(selected(), QStringLiteral("a:apple"));
}

TEST_F(BrowserPanelTest, ThePickerQuotesTheClickedElementOnceAndTheClickReachesNothingElse) {
  NEED_DISPLAY();
  service.on("GET", "/pick")
      .body("<html><body style=\"margin:0\"><button id=\"go\" style=\"position:absolute;left:40px;top:40px;"
            "width:200px;height:60px\" onclick=\"window.pressed=true\">立即购买</button></body></html>",
            "text/html; charset=utf-8");
  std::vector<QString> quotes;
  BrowserPanelConfig config = panel->config();
  // The callback collects every quote into the test's vector, so a second quote from one click
  // would show up as a size of 2.
  config.pick = [&](const QString& quote) { quotes.push_back(quote); };
  panel->setConfig(std::move(config));
  open("/pick?session=1#top");

  page()->togglePicker();
  // The picker counts as ready once its script's global or its crosshair overlay exists in the
  // page.
  ASSERT_TRUE(waitFor([this] {
    return evaluate(view(), QStringLiteral("!!(window.__halvexPick||document.querySelector('div[style*=crosshair]'))")).toBool();
  }));
  // Mouse input goes to the focus proxy when the view has one. The point is mapped from view
  // coordinates: the button spans x 40 to 240 and y 40 to 100, so (140, 70) is its centre.
  QWidget* input = view()->focusProxy() ? view()->focusProxy() : view();
  const QPoint onButton = input->mapFrom(view(), QPoint(140, 70));
  QTest::mouseMove(input, onButton);
  QTest::mouseClick(input, Qt::LeftButton, {}, onButton);
  ASSERT_TRUE(waitFor([&] { return !quotes.empty(); }));

  ASSERT_EQ(quotes.size(), 1u);
  ASSERT_TRUE(quotes.front().startsWith(QStringLiteral("网页元素 ")));
  // Drops the prefix and parses the rest as a JSON object holding the page address, the element's
  // selector and its text.
  const QJsonObject quote =
      QJsonDocument::fromJson(quotes.front().mid(QStringLiteral("网页元素 ").size()).toUtf8()).object();
  EXPECT_EQ(quote.value(QStringLiteral("网页")).toString(), address("/pick"));
  EXPECT_EQ(quote.value(QStringLiteral("元素")).toString(), QStringLiteral("#go"));
  EXPECT_EQ(quote.value(QStringLiteral("文字")).toString(), QStringLiteral("立即购买"));
  // The picker's layer took the click: the page's own button never saw it, and the layer is gone.
  EXPECT_FALSE(evaluate(view(), QStringLiteral("!!window.pressed")).toBool());
  EXPECT_FALSE(evaluate(view(), QStringLiteral("!!document.querySelector('div[style*=crosshair]')")).toBool());
  // After a further 300 ms, still only one quote, so the single click was quoted once.
  QTest::qWait(300);
  EXPECT_EQ(quotes.size(), 1u);
}

TEST_F(BrowserPanelTest, PreviewsAnHtmlFileOnItsOneDocumentWithoutReadingOtherFiles) {
  NEED_DISPLAY();
  // The project folder holds a secret text file, a second HTML page and the index that tries to
  // reach both.
  QTemporaryDir project;
  QFile secret(project.filePath(QStringLiteral("secret.txt")));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("secret");
  secret.close();
  QFile other(project.filePath(QStringLiteral("other.html")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("<html><head><title>other</title></head></html>");
  other.close();
  QFile index(project.filePath(QStringLiteral("index.html")));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("<html><head><title>preview</title></head><body>"
              "<a id=\"jump\" href=\"#part\">jump</a><a id=\"other\" href=\"other.html\">other</a>"
              "<a id=\"web\" href=\"https://example.com/\">web</a>"
              "<div style=\"height:3000px\"></div><h2 id=\"part\">part</h2>"
              "<script>fetch('secret.txt').then(function(r){return r.text()})"
              ".then(function(t){window.readResult='read:'+t},function(){window.readResult='blocked'});</script>"
              "</body></html>");
  index.close();

  panel->openProjectFile(project.filePath(QStringLiteral("index.html")), ProjectPreviewType::Html);
  QWidget* content = panel->content(panel->tabs().selected());
  // content is fetched once, but its view may appear later, so each poll searches for the view
  // again.
  ASSERT_TRUE(waitFor([&] { return engineView(content) && engineView(content)->title() == QStringLiteral("preview"); }));
  QWebEngineView* preview = engineView(content);
  ASSERT_TRUE(waitFor([&] { return !evaluate(preview, QStringLiteral("window.readResult||''")).toString().isEmpty(); }));
  EXPECT_EQ(evaluate(preview, QStringLiteral("window.readResult")).toString(), QStringLiteral("blocked"));

  const QUrl document = QUrl::fromLocalFile(project.filePath(QStringLiteral("index.html")));
  evaluate(preview, QStringLiteral("document.getElementById('jump').click()"));
  ASSERT_TRUE(waitFor([&] { return preview->url().fragment() == QStringLiteral("part"); }));
  // The 3000 px spacer places #part well past a scroll of 1000.
  EXPECT_GT(evaluate(preview, QStringLiteral("window.scrollY")).toInt(), 1000);
  for (const char* link : {"other", "web"}) {
    evaluate(preview, QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(link)));
    QTest::qWait(500);
    // The fragment is stripped because the earlier jump left #part on the address. Neither the
    // sibling file nor the web link may replace the document.
    EXPECT_EQ(preview->url().adjusted(QUrl::RemoveFragment), document) << link;
    EXPECT_EQ(preview->title(), QStringLiteral("preview")) << link;
  }
}

}  // namespace
}  // namespace halvex::browser

int main(int argc, char** argv) {
  // Passes haveDisplay and a setup step that points the reply browser at the library path fixed at
  // build time.
  return halvex::testing::runBrowserTests(argc, argv, "halvex-browser-tests", halvex::browser::haveDisplay,
                                          [] { halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY)); });
}
