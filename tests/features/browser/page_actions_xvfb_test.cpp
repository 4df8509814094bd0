// The assistant's page steps in a real embedded browser on a private X server, against fixture
// pages of the scripted test service: numbered reads within their limits, clicks, fills,
// scrolls, drags and uploads through the page's DevTools protocol, and the texts a step fails
// with when the page, the reference or the user gets in the way.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <functional>

#include "app/core/api/local_failure.h"
#include "app/features/browser/browser_agent.h"
#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/chat/reply/reply_browser.h"
#include "tests/features/browser/page_fixtures.h"
#include "tests/support/browser_test_main.h"
#include "tests/support/coro_test.h"

// Lets gtest print QString operands of failed expectations as quoted UTF-8 text instead of raw
// bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::browser {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

// Starts false and is passed to runBrowserTests by main. Each test calls NEED_DISPLAY and skips
// while it is false.
bool haveDisplay = false;

#define NEED_DISPLAY() \
  if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available"

// One run id is used for beginAgent and for every step. Steps name the run they belong to.
const QString kRun = QStringLiteral("run-1");

// Each test gets its own profile, window, fixture pages, panel and agent. The agent is declared
// last, so it is destroyed first, before the window deletes the panel the agent was handed.
class PageActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::serveBrowserFixtures(service);
    window.resize(1000, 760);
    BrowserPanelConfig config;
    config.profileFolder = profile.path();
    panel = new BrowserPanel(std::move(config), &window);
    // The panel is sized before show and again after the window is exposed, so it fills the window
    // as finally shown.
    panel->setGeometry(window.rect());
    window.show();
    QTest::qWaitForWindowExposed(&window);
    panel->setGeometry(window.rect());
    agent.setPanel(panel);
    // The first callback counts how often the run loses the panel; one tab close makes it 1. The
    // second records the flag of each user-control change, in order.
    agent.beginAgent(kRun, [this] { ++stops; }, [this](bool user) { userControl.push_back(user); });
  }

  QString address(const std::string& path) const { return QString::fromStdString(service.baseUrl() + path); }

  // The step's result, or its failure's sentence behind "失败 · " as the run records it.
  QString step(const char* tool, Json args = Json::object(), bool laikeAnalysis = false) {
    try {
      return runTask(agent.agentAction(kRun, QString::fromLatin1(tool), std::move(args), [] { return true; }, laikeAnalysis));
    } catch (const LocalFailure& failure) {
      return QStringLiteral("失败 · ") + failure.message();
    }
  }
  // The whole address goes in the "text" argument.
  QString open(const std::string& path) { return step("browser_open", Json{{"text", address(path).toStdString()}}); }
  QString read() { return step("browser_read"); }
  // The reference of the first control line of REPORT that names NAME.
  static std::string ref(const QString& report, const QString& name) {
    for (const QString& line : report.split(QLatin1Char('\n'))) {
      const QString first = line.section(QLatin1Char(' '), 0, 0);
      if (QRegularExpression(QStringLiteral("^e\\d+-\\d+$")).match(first).hasMatch() && line.contains(name)) {
        return first.toStdString();
      }
    }
    return "missing:" + name.toStdString();
  }
  // Requires a space after the reference, so only reference lines with a description count.
  static QStringList controlLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
      if (QRegularExpression(QStringLiteral("^e\\d+-\\d+ ")).match(line).hasMatch()) lines << line;
    }
    return lines;
  }
  QWebEngineView* view() const {
    // While a run holds the panel, steps act on the agent's tab, so that tab is used rather than
    // whichever tab is selected.
    QWidget* content = panel->content(panel->agent() ? panel->agent()->tab : panel->tabs().selected());
    return content ? content->findChild<QWebEngineView*>() : nullptr;
  }
  // Evaluates SCRIPT in the page's own world.
  QVariant inPage(const QString& script) {
    QVariant result;
    bool answered = false;
    view()->page()->runJavaScript(script, [&](const QVariant& value) {
      result = value;
      answered = true;
    });
    testing::spinUntil([&] { return answered; }, 10s);
    return result;
  }

  QTemporaryDir profile;
  QWidget window;
  testing::TestService service;
  BrowserPanel* panel = nullptr;
  PanelBrowserAgent agent;
  int stops = 0;
  std::vector<bool> userControl;
};

TEST_F(PageActionTest, ReadsAFormFillsItAndClicksThroughNumberedReferences) {
  NEED_DISPLAY();
  // Before any open, a read answers with the empty-tab prompt instead of a report.
  EXPECT_EQ(step("browser_read"), QStringLiteral("新标签页为空，请打开网址或搜索关键词"));
  EXPECT_EQ(open("/pages/form"), QStringLiteral("网页已打开，请读取页面"));
  const QString report = read();
  // A report is the title, the address, a profile line, the page's visible text, and then one line
  // per control.
  const QStringList lines = report.split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 5) << report.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("报名表"));
  EXPECT_EQ(lines[1], address("/pages/form"));
  EXPECT_EQ(lines[2], QStringLiteral("profile=null"));
  EXPECT_TRUE(lines[3].contains(QStringLiteral("活动报名 请填写报名信息"))) << lines[3].toStdString();
  // The snapshot counts from the panel's first read; the password input and the frame's
  // contents are never listed.
  EXPECT_EQ(ref(report, QStringLiteral("姓名")), "e1-1");
  EXPECT_FALSE(report.contains(QStringLiteral("密码")));
  EXPECT_FALSE(report.contains(QStringLiteral("框内")));
  EXPECT_TRUE(controlLines(report).contains(QStringLiteral("e1-1 input 姓名"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral(" input 邮箱地址")));
  EXPECT_TRUE(report.contains(QStringLiteral(" textarea 备注")));

  EXPECT_EQ(step("browser_fill", Json{{"element", ref(report, "姓名")}, {"text", "张三"}}),
            QStringLiteral("操作已执行，请重新读取网页核对结果"));
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('name').value")).toString(), QStringLiteral("张三"));
  // The fill fires one input event carrying the whole value and then a change event. Only name and
  // note record events.
  EXPECT_EQ(inPage(QStringLiteral("seen.join('|')")).toString(), QStringLiteral("name:input:张三|name:change"));
  // The fill voided the read: the next element step must read first.
  EXPECT_EQ(step("browser_fill", Json{{"element", ref(report, "备注")}, {"text", "x"}}), QStringLiteral("失败 · 请先读取当前网页"));

  const QString second = read();
  // The first read numbered its controls e1; by this read the prefix is e3.
  EXPECT_EQ(ref(second, "姓名"), "e3-1");
  // A reference of the earlier read names no control of this one.
  EXPECT_EQ(step("browser_click", Json{{"element", "e1-1"}}), QStringLiteral("失败 · 请先读取当前网页"));
  // Each case reads afresh first, since any step, refused or not, voids the read. Without that,
  // every case after the first would fail with the read-first message instead of its own.
  const struct {
    const char* name;
    Json args;
    const char* tool;
    QString expected;
  } refusals[] = {
      {"同意条款", Json{{"text", "x"}}, "browser_fill", QStringLiteral("失败 · 当前元素不支持文字输入")},
      {"固定值", Json{{"text", "x"}}, "browser_fill", QStringLiteral("失败 · 输入无效")},
      {"备注", Json{{"text", std::string(4001, 'a')}}, "browser_fill", QStringLiteral("失败 · 输入无效")},
      {"写信", Json::object(), "browser_click", QStringLiteral("失败 · 请用户接管此链接")},
      {"下载", Json::object(), "browser_click", QStringLiteral("失败 · 请用户接管此链接")},
      // The script's own error reads as its sentence, without the "Error: " of its description.
      {"备注", Json::object(), "browser_hover", QStringLiteral("失败 · 未知网页操作")},
  };
  for (const auto& refusal : refusals) {
    const QString report2 = read();
    Json args = refusal.args;
    args["element"] = ref(report2, QString::fromUtf8(refusal.name));
    EXPECT_EQ(step(refusal.tool, args), refusal.expected) << refusal.name << " " << refusal.tool;
  }
  // The Laike analysis mode only browses and queries its own two sites.
  const QString laike = read();
  // With the laikeAnalysis flag set, a fill, an open of another page and a read are each refused
  // or answered with a prompt.
  EXPECT_EQ(step("browser_fill", Json{{"element", ref(laike, "备注")}, {"text", "x"}}, true),
            QStringLiteral("失败 · 来客分析只支持浏览和查询"));
  EXPECT_EQ(step("browser_open", Json{{"text", address("/pages/other").toStdString()}}, true),
            QStringLiteral("失败 · 请选择抖音来客或生意经的经营页面"));
  EXPECT_EQ(step("browser_read", Json::object(), true), QStringLiteral("请打开抖音来客 https://life.douyin.com/"));
  // None of these touched the note field or left the form page.
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('note').value")).toString(), QString());
  EXPECT_EQ(view()->url(), QUrl(address("/pages/form")));

  const QString third = read();
  // A contenteditable div takes a fill like an input, as its textContent shows. The unlisted
  // password field stays empty.
  EXPECT_EQ(step("browser_fill", Json{{"element", ref(third, "说明")}, {"text", "第一行"}}),
            QStringLiteral("操作已执行，请重新读取网页核对结果"));
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('editor').textContent")).toString(), QStringLiteral("第一行"));
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('secret').value")).toString(), QString());

  // A link to another window opens in this tab.
  const QString fourth = read();
  EXPECT_EQ(step("browser_click", Json{{"element", ref(fourth, "新窗口链接")}}), QStringLiteral("已在当前标签页打开链接"));
  ASSERT_TRUE(testing::spinUntil([&] { return view()->url() == QUrl(address("/pages/other")); }, 10s));
  // The target=_blank link reused the agent's tab, so the panel still has one tab.
  EXPECT_EQ(panel->tabs().tabs().size(), 1u);
}

TEST_F(PageActionTest, ListsFortyEightOfSixtyControlsDialogFirstThenFilesControlsAndLinks) {
  NEED_DISPLAY();
  open("/pages/controls");
  const QStringList lines = controlLines(read());
  // The page has 60 controls: 6 in the dialog and 18 rounds of a link, a button and a file input.
  // The list stops at 48: the dialog's 6 first, sorted as file inputs, buttons and links. Then
  // come the page's 18 file inputs, 18 buttons and 6 links, so the last 12 page links are dropped.
  ASSERT_EQ(lines.size(), 48);
  QStringList expected{QStringLiteral("file input d-file-1 image/*"), QStringLiteral("file input d-file-2"),
                       QStringLiteral("button d-button-1"), QStringLiteral("button d-button-2"),
                       QStringLiteral("a d-link-1"), QStringLiteral("a d-link-2")};
  for (int i = 1; i <= 18; ++i) expected << QStringLiteral("file input p-file-%1").arg(i);
  for (int i = 1; i <= 18; ++i) expected << QStringLiteral("button p-button-%1").arg(i);
  for (int i = 1; i <= 6; ++i) expected << QStringLiteral("a p-link-%1").arg(i);
  // File inputs show their name, then their accept filter when they have one.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(lines[i], QStringLiteral("e1-%1 ").arg(i + 1) + expected[i]) << i;
}

TEST_F(PageActionTest, LeavesCoveredControlsOutAndRefusesAClickOnOneCoveredSince) {
  NEED_DISPLAY();
  open("/pages/covered");
  const QString report = read();
  // The banner covers the first button at read time, so that button is not listed.
  EXPECT_FALSE(controlLines(report).join(QLatin1Char('\n')).contains(QStringLiteral("被遮住的按钮"))) << report.toStdString();
  const std::string visible = ref(report, "可见按钮");
  // Shows the second overlay after the read. The listed button is covered now, and the click is
  // refused instead of landing on the overlay.
  inPage(QStringLiteral("document.getElementById('later').style.display='block'"));
  EXPECT_EQ(step("browser_click", Json{{"element", visible}}), QStringLiteral("失败 · 控件已被遮挡，请重新读取前景弹窗或滚动页面"));
}

TEST_F(PageActionTest, ReadsAndScrollsAModalDialogAndClampsTheWindowScroll) {
  NEED_DISPLAY();
  open("/pages/modal");
  const QString report = read();
  // While the dialog is modal, only its own button is listed. The background button is not.
  EXPECT_EQ(controlLines(report), QStringList{QStringLiteral("e1-1 button 确定")}) << report.toStdString();
  // With a modal open, the scroll goes to the dialog's scrollable list; the window stays at 0.
  EXPECT_EQ(step("browser_scroll", Json{{"y", 300}}), QStringLiteral("已滚动网页"));
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('list').scrollTop")).toInt(), 300);
  EXPECT_EQ(inPage(QStringLiteral("window.scrollY")).toInt(), 0);

  open("/pages/long");
  EXPECT_EQ(step("browser_scroll", Json{{"y", 5000}}), QStringLiteral("已滚动网页"));
  // A request of 5000 moves the window only 2000, though the 9000 px spacer leaves room for more.
  EXPECT_EQ(inPage(QStringLiteral("window.scrollY")).toInt(), 2000);
  // Scroll distances must be JSON integers. A fraction and a numeric string are both refused.
  for (const Json& bad : {Json(1.5), Json("100")}) {
    EXPECT_EQ(step("browser_scroll", Json{{"y", bad}}), QStringLiteral("失败 · 滚动距离无效")) << bad.dump();
  }
}

TEST_F(PageActionTest, FindsTheHiddenInputBehindACustomUploadButtonAndFillsIt) {
  NEED_DISPLAY();
  QTemporaryDir files;
  const QString picture = files.filePath(QStringLiteral("封面.png"));
  QFile out(picture);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // Eight fixed bytes are enough; the page's change handler reads only the file's name.
  out.write(QByteArray::fromHex("89504e470d0a1a0a"));
  out.close();

  open("/pages/upload");
  const QString first = read();
  EXPECT_TRUE(first.contains(QStringLiteral(" button 选择图片"))) << first.toStdString();
  // Clicking the custom button finds the hidden input it forwards to and asks for a new read and
  // an upload step.
  EXPECT_EQ(step("browser_click", Json{{"element", ref(first, "选择图片")}}),
            QStringLiteral("已定位文件上传框，请重新读取网页并用 browser_upload 选择对话附件"));
  const QString second = read();
  // After that, the read lists the hidden input as a file control under the button's text, with
  // its accept filter.
  EXPECT_TRUE(second.contains(QStringLiteral(" file input 选择图片 image/png"))) << second.toStdString();
  const std::string button = ref(second, "选择图片");
  // A file control is not clicked.
  EXPECT_EQ(step("browser_click", Json{{"element", button}}), QStringLiteral("失败 · 这是文件上传框，请重新读取后用 browser_upload 选择对话附件"));

  const QString origin = *PanelBrowserAgent::originOf(address("/"));
  // The run's origin matches the origin of the service's address.
  EXPECT_EQ(runTask(agent.agentOrigin(kRun)), std::optional<QString>(origin));
  const QString third = read();
  // An upload naming another origin is refused even though the element and the file are valid.
  EXPECT_EQ(step("browser_upload", Json{{"element", ref(third, "选择图片")}, {"origin", "http://elsewhere.example"}, {"file", picture.toStdString()}}),
            QStringLiteral("失败 · 请选择当前网站的文件上传框"));
  const QString fourth = read();
  EXPECT_EQ(step("browser_upload", Json{{"element", ref(fourth, "选择图片")}, {"origin", origin.toStdString()}, {"file", picture.toStdString()}}),
            QStringLiteral("网页上传框已选择文件：封面.png。请核对上传及发布结果。"));
  // The page's own change handler saw the chosen file.
  EXPECT_EQ(inPage(QStringLiteral("document.getElementById('chosen').textContent")).toString(), QStringLiteral("封面.png"));
}

TEST_F(PageActionTest, DragsOnACanvasWithTrustedInputFromCornerToLastPixel) {
  NEED_DISPLAY();
  open("/pages/canvas");
  const QString report = read();
  // ref matches "canvas" anywhere in the line, so this takes the canvas control's reference.
  const std::string pad = ref(report, "canvas");
  // Coordinates run from 0 to 100 across the canvas, so an end_x of 101 is refused.
  EXPECT_EQ(step("browser_drag", Json{{"element", pad}, {"x", 0}, {"y", 0}, {"end_x", 101}, {"end_y", 100}}),
            QStringLiteral("失败 · 请选择画布及有效坐标"));
  // The failed drag voided the read as well.
  EXPECT_EQ(step("browser_drag", Json{{"element", pad}, {"x", 0}, {"y", 0}, {"end_x", 100}, {"end_y", 100}}),
            QStringLiteral("失败 · 请先读取当前网页"));
  // Neither refused drag reached the canvas.
  EXPECT_TRUE(inPage(QStringLiteral("events.length")).toInt() == 0);
  const QString third = read();
  EXPECT_EQ(step("browser_drag", Json{{"element", ref(third, "canvas")}, {"x", 0}, {"y", 0}, {"end_x", 100}, {"end_y", 100}}),
            QStringLiteral("已在网页内拖动"));
  // Each event is [type, offsetX, offsetY, buttons, isTrusted]. isTrusted on the mousedown shows
  // the drag came as real input, not from page script.
  const QVariantList events = inPage(QStringLiteral("events")).toList();
  ASSERT_GE(events.size(), 3);
  const QVariantList down = events.front().toList(), up = events.back().toList();
  EXPECT_EQ(down[0].toString(), QStringLiteral("mousedown"));
  EXPECT_EQ(down[1].toInt(), 0);
  EXPECT_EQ(down[2].toInt(), 0);
  EXPECT_TRUE(down[4].toBool());
  EXPECT_EQ(up[0].toString(), QStringLiteral("mouseup"));
  // The last pixel column and row, not beyond them.
  EXPECT_EQ(up[1].toInt(), 299);
  EXPECT_EQ(up[2].toInt(), 199);
  // No button is held once the mouseup arrives.
  EXPECT_EQ(up[3].toInt(), 0);
}

TEST_F(PageActionTest, RefusesChangedPagesSlowPagesAndLongAddresses) {
  NEED_DISPLAY();
  // A 20-character base plus 2029 letters gives an address of 2049 characters, which open refuses.
  // So is a non-string "text".
  EXPECT_EQ(step("browser_open", Json{{"text", "https://example.com/" + std::string(2029, 'a')}}),
            QStringLiteral("失败 · 无法打开指定网页"));
  EXPECT_EQ(step("browser_open", Json{{"text", 5}}), QStringLiteral("失败 · 无法打开指定网页"));

  open("/pages/changing");
  const QString report = read();
  const std::string first = ref(report, "第一步");
  // The page swaps its button 1500 ms after loading, so after 2000 ms the reference from the read
  // is stale.
  QTest::qWait(2000);
  EXPECT_EQ(step("browser_click", Json{{"element", first}}), QStringLiteral("失败 · 页面已变化，请重新读取网页"));

  QElapsedTimer clock;
  clock.start();
  // The service holds this page for 9500 ms. Open gives up before then, after at least 7.9 s, with
  // the not-yet-loaded message.
  EXPECT_EQ(open("/pages/slow"), QStringLiteral("失败 · 网页尚未加载完成，请稍后读取"));
  EXPECT_GE(clock.elapsed(), 7900);
}

TEST_F(PageActionTest, GivesUpOnACallThatNeverAnswersAfterItsLimit) {
  NEED_DISPLAY();
  // Only callTimeout is set; the other timings keep their defaults. The page's click handler
  // blocks for 14 s, well past the 3 s limit.
  agent.setTimings({.callTimeout = 3s});
  open("/pages/busy");
  const QString report = read();
  EXPECT_EQ(step("browser_click", Json{{"element", ref(report, "卡住")}}), QStringLiteral("失败 · 网页操作未返回，请先读取页面核对结果"));
}

TEST_F(PageActionTest, RunsPagesThatStopInTheDebuggerOnceDevToolsIsAttached) {
  NEED_DISPLAY();
  agent.setTimings({.callTimeout = 4s});
  open("/pages/trap");
  // Gives the page's interval time to run a few ticks before the read.
  QTest::qWait(500);
  const QString report = read();
  EXPECT_TRUE(report.startsWith(QStringLiteral("陷阱\n"))) << report.toStdString();
  // The click handler also passes a debugger statement before it sets the title. The new title in
  // the next read shows it ran to the end.
  EXPECT_EQ(step("browser_click", Json{{"element", ref(report, "继续")}}), QStringLiteral("操作已执行，请重新读取网页核对结果"));
  const QString after = read();
  EXPECT_TRUE(after.startsWith(QStringLiteral("已继续\n"))) << after.toStdString();
  // Ticks every 100 ms each pass a debugger statement. A count above 3 shows the interval kept
  // running.
  EXPECT_GT(inPage(QStringLiteral("+document.getElementById('count').textContent")).toInt(), 3);
}

TEST_F(PageActionTest, StopsAStepWhenTheUserTakesOverOrClosesTheAgentTab) {
  NEED_DISPLAY();
  // Taking over during the wait for a slow page.
  QTimer::singleShot(500, panel, [this] { panel->toggleUserControl(); });
  EXPECT_EQ(open("/pages/slow"), QStringLiteral("失败 · 浏览器操作已停止"));
  EXPECT_EQ(userControl, std::vector<bool>{true});
  // While the user holds control, even a read is stopped.
  EXPECT_EQ(read(), QStringLiteral("失败 · 浏览器操作已停止"));
  panel->toggleUserControl();
  EXPECT_EQ(userControl, (std::vector<bool>{true, false}));

  // Closing the agent tab ends the run's hold on the panel.
  QTimer::singleShot(500, panel, [this] { panel->closeTab(panel->agent()->tab); });
  EXPECT_EQ(open("/pages/slow"), QStringLiteral("失败 · 浏览器操作已停止"));
  // Closing the tab ends the run's hold, which calls the stop callback once and leaves the panel
  // with no agent.
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(panel->agent().has_value());
}

}  // namespace
}  // namespace halvex::browser

int main(int argc, char** argv) {
  // Passes haveDisplay and a setup step that points the reply browser at the library path fixed at
  // build time.
  return halvex::testing::runBrowserTests(argc, argv, "halvex-page-action-tests", halvex::browser::haveDisplay,
                                          [] { halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY)); });
}
