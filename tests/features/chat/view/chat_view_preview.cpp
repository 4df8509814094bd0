// Preview of the chat view for screenshots under Xvfb: a conversation of 1,000 loaded messages
// with real message rows and the composer below them.
//   --scrolled   scrolled up from the newest message (the "回到最新" button shows)
//   --drop       files are dragged over the pane (the "松开即可添加" layer shows)
//   --dark       dark theme
//   --search TEXT [--hit N]   the in-conversation search for TEXT, at hit N (0 by default)
//   --long       one long reply with headings, lists and code blocks instead

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/chat/view/history_viewport.h"
#include "app/features/composer/composer_view.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_state.h"
#include "tests/support/scripted_workspace_state.h"

using namespace halvex;

namespace {

// Forwards only the workspace state, the running flag and the visible conversation to the real
// state; everything else the view reads comes from the scripted base, including the search fields
// set below.
class PreviewScreenState : public testing::ScriptedWorkspaceState {
 public:
  // Follows the state's changes without a turn engine.
  PreviewScreenState(ApiClient* api, WorkspaceState* state) : ScriptedWorkspaceState(api), state(state) { followChanges(*state, nullptr); }
  WorkspaceState* state;
  WorkspaceState* workspaceState() const override { return state; }
  bool operationRunning() const override { return state->performing; }
  QString visibleConversationId() const override { return state->visibleConversation; }
};

// Even indexes are the user's questions and odd ones the replies. index / 2 + 1 numbers each pair,
// so index 5 is the third reply.
Json message(int index) {
  const bool user = index % 2 == 0;
  if (user) {
    return Json{{"id", "u" + std::to_string(index)}, {"role", "user"},
                {"content", "第 " + std::to_string(index / 2 + 1) + " 个问题：帮我把上周的销售数据整理成表格，并指出变化最大的三项。"},
                {"created_at", "2026-12-15T09:30:00Z"}};
  }
  // Each reply is markdown with a heading, bold text, a numbered list and a table, so the rows lay
  // out rich content.
  std::string content = "## 第 " + std::to_string(index / 2 + 1) +
                        " 份整理结果\n\n上周销售额整体**上升 12%**，主要来自线上渠道。变化最大的三项：\n\n"
                        "1. 华东区线上订单增加 31%\n2. 门店客单价下降 4%\n3. 会员复购率提高到 38%\n\n"
                        "| 项目 | 上周 | 本周 |\n|---|---|---|\n| 订单 | 1,204 | 1,578 |\n| 客单价 | 86 | 82 |\n";
  // Replies at index 1, 5, 9 and so on get one more sentence, so neighbouring replies differ in
  // height.
  if (index % 4 == 1) content += "\n需要的话，我可以继续按门店拆分，或生成 `csv` 文件。";
  return Json{{"id", "a" + std::to_string(index)}, {"role", "assistant"}, {"content", content},
              {"created_at", "2026-12-15T09:31:00Z"}, {"model_name", "模型一"}, {"charged", "3"}};
}

// A long reply of SECTIONS sections, each with a paragraph, a list and a code block.
std::string longReply(int sections) {
  std::string text = "下面是完整的部署步骤，每一步都附上了要运行的代码。\n\n";
  for (int section = 1; section <= sections; ++section) {
    const std::string n = std::to_string(section);
    text += "## 第 " + n + " 步：配置服务 " + n + "\n\n";
    text += "先检查 `config/service" + n + ".yaml` 里的端口和超时设置，确认**没有**和其他服务冲突，然后运行下面的代码：\n\n";
    text += "- 端口：`80" + n + "0`\n- 超时：30 秒\n- 重试：3 次\n\n";
    // Odd sections get a Python block and even ones a C++ block, so both languages appear.
    if (section % 2 == 1) {
      text += "```python\nimport yaml\n\ndef load(path):\n    # 读取配置并检查端口\n    with open(path) as f:\n"
              "        config = yaml.safe_load(f)\n    assert config[\"port\"] > 1024, \"端口太小\"\n    return config\n```\n\n";
    } else {
      text += "```cpp\nint main(int argc, char** argv) {\n  Service service(\"service" + n + "\");\n"
              "  service.setTimeout(std::chrono::seconds(30));  // 超时\n  return service.run(argc, argv);\n}\n```\n\n";
    }
  }
  text += "全部完成后，访问健康检查地址确认每个服务都返回 `ok`。";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));
  const bool scrolled = application.arguments().contains(QStringLiteral("--scrolled"));
  installComposer();

  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:9")));
  WorkspaceState state(&api, QString());
  // operationRunning reads this flag, so clearing it keeps the view from treating the workspace as
  // busy.
  state.performing = false;
  state.visibleConversation = QStringLiteral("c1");
  std::vector<Json> rows;
  // --long replaces the 1,000 generated messages with one question and a 40-section reply.
  if (application.arguments().contains(QStringLiteral("--long"))) {
    rows.push_back(Json{{"id", "u0"}, {"role", "user"}, {"content", "请写一份完整的部署说明，附上代码。"},
                        {"created_at", "2026-12-15T09:30:00Z"}});
    rows.push_back(Json{{"id", "a1"}, {"role", "assistant"}, {"content", longReply(40)},
                        {"created_at", "2026-12-15T09:31:00Z"}, {"model_name", "模型一"}, {"charged", "12"}});
  } else {
    for (int index = 0; index < 1000; ++index) rows.push_back(message(index));
  }
  // The history is filled before the screen state is built, so the first layout already holds
  // every message.
  state.history().replaceMessages(std::move(rows));
  PreviewScreenState screen(&api, &state);

  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1100, 900);
  window.move(0, 0);
  AppTheme theme = clientTheme(Preferences{}, dark);
  AppTheme::install(&window, theme);
  window.setAutoFillBackground(true);
  window.setPalette(theme.palette());
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view fills the frameless 1100 × 900 window with no margins.
  auto* view = new ChatView(screen, false, 0.0, &window);
  layout->addWidget(view);
  window.show();

  // Each option is applied 300 ms after the window is shown, once the first layout has run.
  if (application.arguments().contains(QStringLiteral("--drop"))) {
    QTimer::singleShot(300, [view] { view->setDropHovering(true); });
  }
  if (scrolled) {
    QTimer::singleShot(300, [view] {
      QScrollBar* bar = view->history()->verticalScrollBar();
      // The list opens at its end, so moving 900 px up from there brings up the latest button.
      bar->setValue(bar->value() - 900);
    });
  }
  const QStringList arguments = application.arguments();
  const qsizetype searchAt = arguments.indexOf(QStringLiteral("--search"));
  // --search takes effect only when an argument follows it. A missing --hit, or one with no value,
  // means hit 0, and a value that is not a number also gives 0 through toInt.
  if (searchAt >= 0 && searchAt + 1 < arguments.size()) {
    const qsizetype hitAt = arguments.indexOf(QStringLiteral("--hit"));
    const int hit = hitAt >= 0 && hitAt + 1 < arguments.size() ? arguments[hitAt + 1].toInt() : 0;
    QTimer::singleShot(300, [&screen, query = arguments[searchAt + 1], hit] {
      screen.searchOpen = true;
      screen.query = query;
      screen.hit = hit;
      // Following the latest message is turned off, so the view moves to the hit instead of
      // staying at the end.
      screen.followLatest = false;
      screen.notifyChanged();
    });
  }
  return application.exec();
}
