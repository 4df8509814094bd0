/*
 * Drives WindowTools through its run entry point against ScriptedAutomation, which replays queued
 * (code, value) answers and records every request it receives. Each test queues answers with
 * answer() before calling step() or refusal(), so the order of answer calls must match the order
 * of tool calls that reach the automation. The tests cover several behaviours: how short window
 * and control numbers are issued and kept across listings, which arguments are refused before any
 * request is made, how answer codes 2 and 3 become a refusal or a thrown WindowUnavailable, and
 * how a long listing is cut.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/core/api/local_failure.h"
#include "app/features/desktop/window_tools.h"
#include "app/features/desktop/window_unavailable.h"
#include "tests/support/coro_test.h"
#include "tests/support/refusal.h"

// Lets gtest print QString values as quoted text in failure messages instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::desktop {
namespace {

using halvex::testing::runTask;

// Answers each request with the next scripted answer and keeps the requests.
class ScriptedAutomation : public WindowAutomation {
 public:
  std::deque<AutomationAnswer> answers;
  std::vector<Json> requests;
  QCoro::Task<AutomationAnswer> run(Json request) override {
    requests.push_back(request);
    // With no queued answer the request is still recorded and gets code 1 with a null value, so an
    // unplanned call shows up in requests.
    AutomationAnswer answer = answers.empty() ? AutomationAnswer{1, Json()} : answers.front();
    if (!answers.empty()) answers.pop_front();
    co_return answer;
  }
};

Json window(int handle, const char* title) {
  // The process id is 40 plus the handle, so window(1, ...) reports process 41; the listing label
  // is the app and the title joined by a middle dot.
  return Json{{"handle", handle}, {"process", 40 + handle}, {"title", title}, {"app", "editor"}, {"windowClass", "Editor"}};
}
Json control(const char* id, const char* name, bool writable, std::optional<const char*> draft = std::nullopt) {
  // Writable controls get the role "text" and others "push button"; a draft is added only when one
  // is passed, and the listing shows it in brackets after the name.
  Json record{{"id", id}, {"role", writable ? "text" : "push button"}, {"name", name}, {"enabled", true},
              {"writable", writable}};
  if (draft) record["draft"] = *draft;
  return record;
}

class WindowToolsTest : public ::testing::Test {
 protected:
  // Runs one tool call to completion through runTask and returns the text the tool produced.
  QString step(const char* tool, Json args = Json::object()) {
    return runTask(tools_.run(QString::fromLatin1(tool), std::move(args)));
  }
  // Returns the message of the refusal the call raises, as refusalOf extracts it; the args are
  // moved into the call, so each refusal consumes its own copy.
  QString refusal(const char* tool, Json args = Json::object()) {
    return halvex::testing::refusalOf([&] { step(tool, std::move(args)); });
  }
  // Answers are consumed first in, first out, one per request that reaches the automation.
  void answer(int code, Json value) { automation_->answers.push_back({code, std::move(value)}); }

  // automation_ must be declared before tools_ because tools_ is initialized from it; sharing it
  // lets tests queue answers and read requests after the tools were built.
  std::shared_ptr<ScriptedAutomation> automation_ = std::make_shared<ScriptedAutomation>();
  WindowTools tools_{automation_};
};

TEST_F(WindowToolsTest, UnchangedWindowsAndControlsKeepTheirIdsAndChangedOnesGetNewNumbers) {
  answer(0, Json::array({window(1, "a.txt"), window(2, "b.txt")}));
  EXPECT_EQ(step("list_windows"),
            QStringLiteral("可见窗口（2）\n{\"window\":\"w1\",\"label\":\"editor · a.txt\",\"class\":\"Editor\"}\n"
                           "{\"window\":\"w2\",\"label\":\"editor · b.txt\",\"class\":\"Editor\"}\n"));
  // Only b's title changes: w1 keeps its number while the changed window gets the next unused
  // number w3 instead of reusing w2.
  answer(0, Json::array({window(1, "a.txt"), window(2, "b.txt *")}));
  const QString again = step("list_windows");
  EXPECT_TRUE(again.contains(QStringLiteral("\"window\":\"w1\",\"label\":\"editor · a.txt\"")));
  EXPECT_TRUE(again.contains(QStringLiteral("\"window\":\"w3\",\"label\":\"editor · b.txt *\"")));

  // Controls are numbered c1 and c2 in the order answered; only the writable control's line
  // carries writable and search_field.
  answer(0, Json::array({control("b", "Search", true, "x"), control("k", "OK", false)}));
  const QString controls = step("inspect_window", {{"window", "w1"}});
  EXPECT_EQ(controls, QStringLiteral("窗口控件（2）\n"
                                     "{\"control\":\"c1\",\"label\":\"text · Search [输入框内容：x]\",\"search_field\":true,\"writable\":true}\n"
                                     "{\"control\":\"c2\",\"label\":\"push button · OK\"}\n"));
  // The request carries the record as the automation gave it, and this process.
  EXPECT_EQ(automation_->requests.back()["window"], window(1, "a.txt"));
  EXPECT_EQ(automation_->requests.back()["client"], QCoreApplication::applicationPid());
  answer(0, Json::array({control("k", "OK", false)}));
  // Inspecting w1 again with only the unchanged "k" control keeps its number c2.
  EXPECT_TRUE(step("inspect_window", {{"window", "w1"}}).contains(QStringLiteral("\"control\":\"c2\"")));
  answer(0, Json::array({control("k", "OK", false)}));
  // The same control record under window w3 counts as a different control and gets the next number
  // c3, so control numbers continue across windows.
  EXPECT_TRUE(step("inspect_window", {{"window", "w3"}}).contains(QStringLiteral("\"control\":\"c3\"")));
}

TEST_F(WindowToolsTest, RefusesUnknownIdsAndTextsWithTheirMessagesAndNeverAsks) {
  EXPECT_EQ(refusal("inspect_window", {{"window", "w1"}}), QStringLiteral("请先查找窗口"));
  Json many = Json::array();
  // Seventeen windows are answered, but the refusal below names only w1 to w16 as valid numbers.
  for (int i = 1; i <= 17; ++i) many.push_back(window(i, "t"));
  answer(0, many);
  step("list_windows");
  EXPECT_EQ(refusal("close_window", {{"window", "w99"}}),
            QStringLiteral("需要 window 字段中的窗口编号。当前有效编号：w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, "
                           "w12, w13, w14, w15, w16"));
  // No window has been inspected yet, so there are no control numbers at all and a different
  // message is given.
  EXPECT_EQ(refusal("invoke_control", {{"control", "c1"}}), QStringLiteral("没有可用的控件编号，请重新读取目标窗口"));

  Json fields = Json::array();
  // Ten controls f0 to f9, writable only at even indices; the set_control_text refusal offers just
  // the writable ones, c1, c3, c5, c7 and c9, each with its name.
  for (int i = 0; i < 10; ++i) fields.push_back(control(std::to_string(i).c_str(), ("f" + std::to_string(i)).c_str(), i % 2 == 0));
  answer(0, fields);
  step("inspect_window", {{"window", "w1"}});
  EXPECT_EQ(refusal("set_control_text", {{"control", "c99"}, {"text", "x"}}),
            QStringLiteral("需要 control 字段中的控件编号。当前候选：c1（f0）、c3（f2）、c5（f4）、c7（f6）、c9（f8）"));
  // Counts the requests so far, to show that the over-long text is refused before the automation
  // is asked.
  const std::size_t asked = automation_->requests.size();
  // 4001 characters are refused and the 4000 below are accepted, so 4000 is the largest text
  // allowed.
  EXPECT_EQ(refusal("set_control_text", {{"control", "c1"}, {"text", std::string(4001, 'a')}}),
            QStringLiteral("输入内容过长或格式无效"));
  EXPECT_EQ(automation_->requests.size(), asked);
  answer(0, Json("set"));
  EXPECT_EQ(step("set_control_text", {{"control", "c1"}, {"text", std::string(4000, 'a')}}),
            QStringLiteral("已向控件提交操作。请重新读取窗口，核对实际变化。"));
}

TEST_F(WindowToolsTest, GoneWindowsAndFailuresAreTheirOwnAnswers) {
  answer(0, Json::array({window(1, "a")}));
  step("list_windows");
  // Code 3 is not a refusal: close_window throws WindowUnavailable, whose message the catch
  // checks.
  answer(3, Json());
  try {
    step("close_window", {{"window", "w1"}});
    ADD_FAILURE() << "a gone window was closed";
  } catch (const WindowUnavailable& gone) {
    EXPECT_EQ(gone.message(), QStringLiteral("窗口已变化，请重新查找窗口"));
  }
  // Code 0 with the value "hidden" is a plain answer saying the window closed or hid while its
  // process still runs.
  answer(0, Json("hidden"));
  EXPECT_EQ(step("close_window", {{"window", "w1"}}), QStringLiteral("目标窗口已关闭或隐藏，原窗口所属进程仍在运行。"));
  // Code 2 turns into a refusal with the generic changed, unresponsive or unsupported message.
  answer(2, Json());
  EXPECT_EQ(refusal("inspect_window", {{"window", "w1"}}),
            QStringLiteral("窗口或控件发生变化、无响应或不支持操作。请检查界面确认结果，再决定下一步"));
  // An application without an accessible tree shows no controls rather than pretending.
  answer(0, Json::array());
  EXPECT_EQ(step("inspect_window", {{"window", "w1"}}), QStringLiteral("未找到可访问的窗口或控件"));
  // A listing stops before the line that would pass 12000 characters; nothing past it is kept.
  Json wide = Json::array();
  // 200 windows with 100-character titles come to far more than 12000 characters, so the listing
  // has to be cut.
  for (int i = 0; i < 200; ++i) wide.push_back(window(i, std::string(100, 't').c_str()));
  answer(0, wide);
  const QString listed = step("list_windows");
  // section from 1 drops the header line, so only the entry lines are measured against the 12000
  // limit.
  EXPECT_LE(listed.section(QLatin1Char('\n'), 1).size(), 12000);
  // The header and every entry line end in a newline, so newlines minus one is the number of
  // entries shown; the tools keep exactly as many windows as were shown.
  EXPECT_EQ(static_cast<qsizetype>(tools_.windows().size()), listed.count(QLatin1Char('\n')) - 1);
  EXPECT_LT(tools_.windows().size(), 200u);
}

}  // namespace
}  // namespace halvex::desktop
