// Not a test: shows the workspace sidebar with pinned, unread and running rows for screenshots
// under Xvfb. With "--menu" the row menu of the second row is opened as well.

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPalette>
#include <QMenu>
#include <QTimer>

#include "app/core/api/api_client.h"
#include "app/session/conversation_list.h"
#include "app/session/conversation_operations.h"
#include "app/shell/sidebar/recent_task_list.h"
#include "app/shell/sidebar/workspace_sidebar.h"
#include "app/session/workspace_state.h"
#include "app/core/async/detached.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_workspace_state.h"

namespace {

// Hands the sidebar the real workspace state. The constructor calls followChanges on that state,
// so the sidebar sees each change made to it, including the grouped rows that the "--groups"
// branch publishes later.
class PreviewScreen : public halvex::testing::ScriptedWorkspaceState {
 public:
  PreviewScreen(halvex::ApiClient* api, halvex::WorkspaceState* state) : ScriptedWorkspaceState(api), state_(state) { followChanges(*state, nullptr); }
  halvex::WorkspaceState* workspaceState() const override { return state_; }
  // The sidebar's selection follows the state's visible conversation directly, so setting
  // visibleConversation to "c1" below is what marks that row as selected.
  QString visibleConversationId() const override { return state_->visibleConversation; }

 private:
  halvex::WorkspaceState* state_;
};

// Returns an ISO timestamp in UTC that lies the given number of seconds in the past. For example,
// ago(3 * 3600) is the current UTC time minus three hours, which the rows show as an hours-ago
// text.
std::string ago(qint64 seconds) {
  return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using halvex::Json;
  // The client gets a local address and a token. All the rows below are set directly on the state
  // rather than loaded through it.
  halvex::ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:9")));
  api.setToken(QStringLiteral("preview"));
  halvex::WorkspaceState state(&api, QString());
  state.userId = QStringLiteral("u1");
  state.nickname = QStringLiteral("小明");
  state.planName = QStringLiteral("专业版");
  state.creditBalance = QStringLiteral("1200");
  state.performing = false;
  state.starting = false;
  // The ages run from thirty seconds to forty-five days, so the rows show every part of the
  // relative-time table. c5 has only created_at, which is used when updated_at is missing. c6 has
  // no time at all and shows an empty time text. c4's long title is there to show the ellipsis.
  state.conversations().replaceTasks({
      Json{{"id", "p1"}, {"title", "季度销售数据汇总"}, {"pinned", true}, {"updated_at", ago(30)}},
      Json{{"id", "p2"}, {"title", "竞品调研报告（置顶）"}, {"pinned", true}, {"updated_at", ago(3 * 3600)}},
      Json{{"id", "c1"}, {"title", "整理下载文件夹里的发票"}, {"updated_at", ago(12 * 60)}},
      Json{{"id", "c2"}, {"title", "把会议纪要翻译成英文并发给团队"}, {"updated_at", ago(26 * 3600)}},
      Json{{"id", "c3"}, {"title", "生成产品发布会的海报"}, {"updated_at", ago(5 * 86400)}},
      Json{{"id", "c4"}, {"title", "写一份很长很长的标题用来看省略号是否正确显示在行尾"}, {"updated_at", ago(12 * 86400)}},
      Json{{"id", "c5"}, {"title", "旧的周报"}, {"created_at", ago(45 * 86400)}},
      Json{{"id", "c6"}, {"title", "没有时间的任务"}},
  });
  state.visibleConversation = QStringLiteral("c1");
  // c2 and p2 become unread. c1 is the visible conversation, so it is shown selected rather than
  // unread.
  for (const char* id : {"c2", "p2"}) state.conversations().markUnread(QString::fromLatin1(id));
  auto& operations = halvex::ConversationOperations::of(state);
  // c3 and p2 report as running. This makes p2 pinned, unread and running at once.
  operations.taskRunning = [](const QString& id) { return id == QLatin1String("c3") || id == QLatin1String("p2"); };
  // A project folder adds the "打开文件夹" entry to c2's row menu.
  state.projectFolders[QStringLiteral("c2")] = QStringLiteral("/tmp");

  // The screen is declared before the window, so it is destroyed after the window and its child
  // sidebar, which holds a reference to it.
  PreviewScreen screen(&api, &state);
  QWidget window;
  // A grey backdrop behind the fixed-width sidebar makes its edge visible in the screenshot.
  QPalette backdrop = window.palette();
  backdrop.setColor(QPalette::Window, QColor(0xE6, 0xE8, 0xEC));
  window.setPalette(backdrop);
  window.setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sidebar = new halvex::WorkspaceSidebar(screen, false, &window);
  sidebar->setFixedWidth(260);
  layout->addWidget(sidebar);
  layout->addStretch(1);
  window.resize(520, 640);
  // The window is placed at the origin so the capture finds it at a known spot.
  window.move(0, 0);
  window.show();
  // "--groups": two task groups, one holding two tasks, the other none; with "--group-menu" the
  // row menu of a grouped task opens with its "分组" submenu.
  if (application.arguments().contains(QStringLiteral("--groups"))) {
    // The client gets an in-memory secure store before the preferences below are written.
    api.setSecureStore(std::make_shared<halvex::testing::MemorySecureStore>());
    // The destination is part of every preference key written below.
    state.destination = QStringLiteral("+8613800000000");
    const bool groupMenu = application.arguments().contains(QStringLiteral("--group-menu"));
    // The coroutine takes its inputs as parameters, not lambda captures. Parameters are copied
    // into the coroutine frame, while captures would dangle once the temporary lambda is destroyed
    // after its first suspension.
    halvex::startDetached([](halvex::WorkspaceState* state, halvex::WorkspaceSidebar* sidebar, bool groupMenu) -> QCoro::Task<> {
      // Written as stored preferences: this state never starts, so its group operations would not write.
      halvex::ApiClient& api = *state->api();
      const QString destination = state->destination;
      auto labels = api.setPreference(QStringLiteral("group-labels-") + destination,
                                      Json{{"g1", "季度报告"}, {"g2", "个人事务"}});
      co_await std::move(labels);
      // p1 and c2 go to g1 and nothing goes to g2, which gives one group with two tasks and one
      // empty group.
      for (const char* id : {"p1", "c2"}) {
        auto put = api.setPreference(QStringLiteral("chat-group-") + destination + QLatin1Char('-') + QString::fromLatin1(id), Json("g1"));
        co_await std::move(put);
      }
      // Announcing the change makes the followed screen and the sidebar rebuild their rows from
      // the stored groups.
      emit state->changed();
      if (!groupMenu) co_return;
      halvex::RecentTaskList* list = sidebar->taskList();
      // With group headings in the list, c2's row index depends on the layout, so it is looked up
      // by id.
      const int row = sidebar->taskModel()->rowOf(QStringLiteral("c2"));
      const QRect rect = list->visualRect(list->model()->index(row, 0));
      // The menu opens at the bottom-right corner of the row's more button, mapped to screen
      // coordinates, as a click on that button would place it.
      QMenu* menu = sidebar->openTaskMenu(row, list->viewport()->mapToGlobal(list->moreButtonRect(rect).bottomRight()));
      if (!menu) co_return;
      // Each action that has a submenu, such as the "分组" entry, is made active. Its submenu then
      // pops up 300 ms later beside the menu, level with the action. The timer's context object is
      // the submenu, so the pop-up is dropped if the submenu is destroyed first.
      for (QAction* action : menu->actions()) {
        if (action->menu()) {
          menu->setActiveAction(action);
          QTimer::singleShot(300, action->menu(), [menu, action] {
            action->menu()->popup(menu->geometry().topRight() + QPoint(0, menu->actionGeometry(action).top()));
          });
        }
      }
    }(&state, sidebar, groupMenu), QStringLiteral("preview groups"));
  }
  if (application.arguments().contains(QStringLiteral("--menu"))) {
    // The 600 ms delay lets the shown window lay out its rows so visualRect is valid. The sidebar
    // is the context object, so nothing runs once it is gone.
    QTimer::singleShot(600, sidebar, [sidebar] {
      halvex::RecentTaskList* list = sidebar->taskList();
      const QRect row = list->visualRect(list->model()->index(3, 0));
      sidebar->openTaskMenu(3, list->viewport()->mapToGlobal(list->moreButtonRect(row).bottomRight()));
    });
  }
  return application.exec();
}
