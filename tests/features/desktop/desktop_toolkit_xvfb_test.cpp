// The desktop tools against a real desktop: Xvfb, a private session bus with the accessibility
// bus and its registry, and a Qt window of the tests' own that exposes its controls.

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/features/desktop/desktop_toolkit.h"
#include "app/features/runs/desktop_runs.h"
#include "tests/service/test_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/coro_test.h"
#include "tests/support/refusal.h"
#include "tests/support/scripted_run_prompts.h"
#include "tests/support/signed_in_api.h"
#include "tests/support/keyring_fixture.h"
#include "tests/support/xvfb_fixture.h"

// Lets gtest print QString values in failure output as quoted UTF-8 text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::desktop {
namespace {

using halvex::testing::runTask;

// Awaits the submit callback straight away, so each tool's input is delivered before the tool
// returns.
QCoro::Task<> runNow(DesktopSurface::Submit submit) { co_await submit(); }

class DesktopToolkitTest : public ::testing::Test {
 protected:
  // The window's output line "shown" marks it as mapped. Accessibility is forced on and the xcb
  // platform chosen so its controls are reachable over the accessibility bus under Xvfb.
  void SetUp() override {
    std::string failure;
    ASSERT_TRUE(xvfb_.start(&failure)) << failure;
    accessibility_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    accessibility_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(accessibility_.waitForStarted());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    window_.setProcessEnvironment(environment);
    window_.start(QStringLiteral(HALVEX_ACCESSIBLE_TEST_WINDOW), {});
    ASSERT_TRUE(waitForLine("shown"));
  }
  void TearDown() override {
    // The window is stopped before the accessibility bus. Each process gets three seconds after
    // terminate before it is killed, and the final wait collects it.
    for (QProcess* process : {&window_, &accessibility_}) {
      process->terminate();
      if (!process->waitForFinished(3000)) process->kill();
      process->waitForFinished();
    }
  }
  // All output is kept in output_ and searched as whole lines, so a line printed before this call
  // still counts. It polls in 50 ms steps until the deadline.
  bool waitForLine(const QString& line, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
      window_.waitForReadyRead(50);
      output_ += QString::fromUtf8(window_.readAllStandardOutput());
      if (output_.split(QLatin1Char('\n')).contains(line)) return true;
    }
    return false;
  }
  QString step(const char* tool, Json args = Json::object()) {
    return runTask(toolkit_.execute(QString::fromLatin1(tool), std::move(args), runNow));
  }
  QString refusal(const char* tool, Json args = Json::object()) {
    return halvex::testing::refusalOf([&] { step(tool, std::move(args)); });
  }
  // The id of the first line whose label holds TEXT.
  static std::string idOf(const QString& listing, const char* key, const QString& text) {
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
      if (!line.startsWith(QLatin1Char('{')) || !line.contains(text)) continue;
      return Json::parse(line.toStdString())[key].get<std::string>();
    }
    return {};
  }
  QString windowList() {
    // The window appears once it is mapped; the accessible tree a moment later.
    QString listing;
    // Up to 50 tries 100 ms apart, about five seconds, before giving up and returning the last
    // listing.
    for (int attempt = 0; attempt < 50 && !listing.contains(QStringLiteral("Halvex 测试窗口")); ++attempt) {
      listing = step("list_windows");
      QThread::msleep(100);
    }
    return listing;
  }

  halvex::testing::XvfbServer xvfb_{"1280x800x24"};
  halvex::testing::KeyringSession session_{halvex::testing::KeyringSession::Keyring::None};
  QProcess accessibility_;
  QProcess window_;
  QString output_;
  DesktopToolkit toolkit_{platformWindowAutomation(), QStringLiteral(HALVEX_DESKTOP_TOOLS_PROGRAM)};
};

TEST_F(DesktopToolkitTest, ListsInspectsAndOperatesARealWindowThroughItsAccessibleTree) {
  const QString listing = windowList();
  const std::string window = idOf(listing, "window", QStringLiteral("Halvex 测试窗口"));
  ASSERT_FALSE(window.empty()) << listing.toStdString();
  EXPECT_TRUE(listing.startsWith(QStringLiteral("可见窗口（"))) << listing.toStdString();
  // The same desktop lists the same ids.
  EXPECT_EQ(idOf(step("list_windows"), "window", QStringLiteral("Halvex 测试窗口")), window);

  QString controls;
  // The accessible tree may lag the window, so inspection is retried until the button label
  // appears.
  for (int attempt = 0; attempt < 50 && !controls.contains(QStringLiteral("确定")); ++attempt) {
    controls = step("inspect_window", {{"window", window}});
    QThread::msleep(100);
  }
  const std::string button = idOf(controls, "control", QStringLiteral("确定"));
  const std::string field = idOf(controls, "control", QStringLiteral("名称"));
  ASSERT_FALSE(button.empty()) << controls.toStdString();
  ASSERT_FALSE(field.empty()) << controls.toStdString();

  // The reply carries a fresh control listing after the acknowledgment. The field's id is read
  // again from that listing below instead of reusing the earlier one.
  const QString invoked = step("invoke_control", {{"control", button}});
  EXPECT_TRUE(invoked.startsWith(QStringLiteral("已向控件提交操作。"))) << invoked.toStdString();
  EXPECT_TRUE(invoked.contains(QStringLiteral("\n当前界面\n窗口控件（")));
  EXPECT_TRUE(waitForLine(QStringLiteral("clicked")));

  const std::string fieldNow = idOf(invoked, "control", QStringLiteral("名称"));
  ASSERT_FALSE(fieldNow.empty());
  const QString set = step("set_control_text", {{"control", fieldNow}, {"text", "你好 Halvex"}});
  EXPECT_TRUE(waitForLine(QStringLiteral("text:你好 Halvex")));
  // Read back through the accessibility bus: the field's text is its draft.
  EXPECT_TRUE(set.contains(QStringLiteral("[输入框内容：你好 Halvex]"))) << set.toStdString();
  const std::string fieldAgain = idOf(set, "control", QStringLiteral("名称"));
  // Setting the same text again is detected by reading the field back and is skipped; only the
  // reply's first line is compared.
  EXPECT_EQ(step("set_control_text", {{"control", fieldAgain}, {"text", "你好 Halvex"}}).section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("已核对输入框，当前文字与请求完全一致，已跳过重复填写。"));

  // An unknown control id names the candidates instead of acting.
  EXPECT_TRUE(refusal("invoke_control", {{"control", "c999"}}).startsWith(QStringLiteral("需要 control 字段中的控件编号。")));

  // Closed as its close button would close it; the application ends with its last window.
  EXPECT_EQ(step("close_window", {{"window", window}}), QStringLiteral("目标窗口已关闭，原窗口所属进程已退出。"));
}

TEST_F(DesktopToolkitTest, ObservesTheWindowAndClicksAndTypesIntoTheLatestFrame) {
  const std::string window = idOf(windowList(), "window", QStringLiteral("Halvex 测试窗口"));
  ASSERT_FALSE(window.empty());
  // Each observation issues the next frame name and keeps the capture; a leading FF D8 is the JPEG
  // start-of-image marker.
  const QString observed = step("observe_app", {{"window", window}});
  EXPECT_TRUE(observed.endsWith(QStringLiteral(" · Halvex 测试窗口；截图 frame-1，宽 400 高 300，坐标从左上角起算。")))
      << observed.toStdString();
  ASSERT_TRUE(toolkit_.surface().frameImage().has_value());
  EXPECT_TRUE(QByteArray::fromBase64(toolkit_.surface().frameImage()->toLatin1()).startsWith("\xFF\xD8"));

  // The button fills the upper part of the window.
  EXPECT_EQ(step("click_point", {{"frame", "frame-1"}, {"x", 200}, {"y", 60}}),
            QStringLiteral("已提交操作，请查看目标窗口核实结果。"));
  EXPECT_TRUE(waitForLine(QStringLiteral("clicked")));
  // The frame is used up: a second input needs a new picture.
  EXPECT_EQ(refusal("click_point", {{"frame", "frame-1"}, {"x", 200}, {"y", 60}}), QStringLiteral("请先读取最新应用画面"));

  step("observe_app", {{"window", window}});
  // The capture is 400 pixels wide, so x = 400 is one past the last column and is refused.
  EXPECT_EQ(refusal("click_point", {{"frame", "frame-2"}, {"x", 400}, {"y", 10}}), QStringLiteral("坐标超出截图"));
  step("observe_app", {{"window", window}});
  step("type_text", {{"frame", "frame-3"}, {"text", "abc"}});  // the field holds the focus
  EXPECT_TRUE(waitForLine(QStringLiteral("text:abc")));
  step("observe_app", {{"window", window}});
  // The text with a newline is refused with an unverified result carrying the invalid_text code.
  EXPECT_EQ(refusal("type_text", {{"frame", "frame-4"}, {"text", "a\nb"}}),
            QStringLiteral("本机操作未能核实（invalid_text），请重新读取状态"));

  // A closed window is refused, never another window's input.
  step("observe_app", {{"window", window}});
  // The window is gone after frame-5 was taken, so the click is refused instead of landing on
  // whatever now sits at that point.
  window_.terminate();
  window_.waitForFinished();
  EXPECT_EQ(refusal("click_point", {{"frame", "frame-5"}, {"x", 200}, {"y", 60}}),
            QStringLiteral("窗口已变化，请重新查看画面"));
  EXPECT_EQ(refusal("inspect_window", {{"window", window}}), QStringLiteral("窗口已变化，请重新查找窗口"));
}

TEST_F(DesktopToolkitTest, RunFindsObservesAndClicksTheWindowAskingOncePerApplication) {
  ASSERT_FALSE(idOf(windowList(), "window", QStringLiteral("Halvex 测试窗口")).empty());
  QTemporaryDir folder;
  QTemporaryDir appData;
  halvex::testing::ScopedEnvironment localAppData("LOCALAPPDATA", appData.path());
  halvex::testing::ScopedEnvironment desktopTool("HALVEX_DESKTOP_TOOLS", QStringLiteral(HALVEX_DESKTOP_TOOLS_PROGRAM));
  halvex::testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  halvex::testing::signInApi(service, api);
  const std::string action = "/api/v1/conversations/conv-1/desktop-actions/msg-1";
  halvex::testing::ProjectRunPlan plan;
  const auto call = [](const char* name, Json args) { return Json{{"name", name}, {"args", std::move(args)}}; };
  // The service plays five tool calls: list, observe, click, observe, click. Each click names the
  // frame the observation before it produced.
  plan.steps = {call("list_windows", Json::object()), call("observe_app", {{"window", "w1"}}),
                call("click_point", {{"frame", "frame-1"}, {"x", 200}, {"y", 60}}),
                call("observe_app", {{"window", "w1"}}),
                call("click_point", {{"frame", "frame-2"}, {"x", 200}, {"y", 60}})};
  service.playProjectRun(action, plan);
  // No answers scripted: every question is answered "once", and remembered.
  halvex::testing::ScriptedPrompts prompts;
  auto turn = std::make_shared<ChatTurn>(QStringLiteral("conv-1"), QStringLiteral("turn-key-1"),
                                         QStringLiteral("点一下确定"), noDraftFiles(), QStringLiteral("halvex-pro"));
  const QString root = QDir(folder.path()).canonicalPath();
  turn->projectRoot = root;
  runs::DesktopRuns desktopRuns{api,
                                runs::RunWorkspace{.isShown = [] { return true; },
                                                   .visibleConversation = [] { return QStringLiteral("conv-1"); },
                                                   .isActive = [](const TurnHandle&) { return true; },
                                                   .refresh = [](const TurnHandle&) {}},
                                prompts};
  const Json message{{"id", "msg-1"}, {"desktop_action", {{"kind", "project"}, {"target", root.toStdString()}}}};
  // Drives the whole run: DesktopRuns posts each step to the service and asks prompts for each
  // permission.
  runTask(desktopRuns.handleDesktopAction(message, turn));

  EXPECT_TRUE(waitForLine(QStringLiteral("clicked")));
  std::vector<Json> bodies;
  for (const auto& request : service.requests("POST", action + "/project-step")) bodies.push_back(request.json());
  // Six posts for five steps, with the last body carrying all five step results.
  ASSERT_EQ(bodies.size(), 6u);
  const Json& steps = bodies.back()["steps"];
  ASSERT_EQ(steps.size(), 5u) << steps.dump();
  EXPECT_EQ(steps[2]["result"], "已提交操作，请查看目标窗口核实结果。");
  EXPECT_EQ(steps[4]["result"], "已提交操作，请查看目标窗口核实结果。");
  // The capture rides on the request after it, and only there.
  EXPECT_TRUE(bodies[2].contains("screenshot"));
  EXPECT_FALSE(bodies[3].contains("screenshot"));
  // The window list and each capture are asked; the clicks into the one application once, and
  // the conversation's first real pointer input asks once for the system mouse and keyboard.
  ASSERT_EQ(prompts.titles.size(), 5u) << prompts.titles.size();
  EXPECT_EQ(prompts.titles[0], QStringLiteral("查找窗口"));
  EXPECT_EQ(prompts.titles[1], QStringLiteral("查看应用画面并发送给当前模型"));
  const std::vector<QString> firstClick{prompts.titles[2], prompts.titles[3]};
  EXPECT_EQ(std::count_if(firstClick.begin(), firstClick.end(),
                          [](const QString& title) { return title.startsWith(QStringLiteral("允许 Halvex 操作 ")); }),
            1);
  EXPECT_EQ(std::count(firstClick.begin(), firstClick.end(), QStringLiteral("切换到系统键鼠接管？")), 1);
  EXPECT_EQ(prompts.titles[4], QStringLiteral("查看应用画面并发送给当前模型"));
}

}  // namespace
}  // namespace halvex::desktop
