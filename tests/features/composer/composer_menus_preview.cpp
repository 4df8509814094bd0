// Not a test: the composer's drop-downs, menus and dialogs in a signed-in workspace against the
// scripted service, for screenshots under Xvfb. One argument picks what is opened:
// --picker, --add, --experts, --permission, --group, --name, --full-access or --approval (add
// --dark).

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/full_access_dialog.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_desktop_menus.h"
#include "app/features/composer/composer_menu.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/composer_view.h"
#include "app/features/composer/name_dialog.h"
#include "app/features/runs/desktop_approval_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_window.h"

using namespace halvex;

namespace {

// Catalogue of four skills. main enables s1, s2 and s4 and leaves s3 unchanged, so the menus show
// installed and uninstalled skills together.
Json skills() {
  return Json::parse(R"([
    {"id": "s1", "name": "周报撰写", "description": "按团队模板整理本周进展、风险和下周计划", "category": "办公", "executable": true},
    {"id": "s2", "name": "汇报幻灯片", "description": "把要点整理成 10 页以内的汇报大纲", "category": "办公", "executable": true},
    {"id": "s3", "name": "周期复盘", "description": "按月汇总任务完成情况", "category": "办公", "executable": true},
    {"id": "s4", "name": "表格分析", "description": "读取 CSV 或 Excel，给出趋势与异常", "category": "数据", "executable": true}
  ])");
}

// Paints a 520 by 300 window-like picture (a blue title bar and two lines of text) and returns it
// as base64 JPEG, the form the approval record's screenshot field carries.
QString screenshotBase64() {
  QImage picture(520, 300, QImage::Format_RGB32);
  picture.fill(QColor(0xF3, 0xF5, 0xF8));
  QPainter painter(&picture);
  painter.fillRect(0, 0, 520, 34, QColor(0x2F, 0x6F, 0xEB));
  painter.setPen(Qt::white);
  painter.drawText(12, 22, QStringLiteral("记事本 - 会议纪要.txt"));
  painter.setPen(QColor(0x33, 0x33, 0x33));
  painter.drawText(20, 70, QStringLiteral("1. 确认第三季度预算"));
  painter.drawText(20, 100, QStringLiteral("2. 安排下周评审"));
  painter.end();
  // The QBuffer writes straight into jpeg. Base64 output is pure ASCII, so fromLatin1 loses
  // nothing.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG");
  return QString::fromLatin1(jpeg.toBase64());
}

}  // namespace

// Scripts the service and builds a signed-in workspace, then places the composer at the bottom of
// the window. After a delay it opens the one surface the arguments ask for.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const QStringList arguments = application.arguments();
  const bool dark = arguments.contains(QStringLiteral("--dark"));
  // contains matches whole arguments, so a flag only counts when it is given exactly as spelled.
  const auto wants = [&](const char* name) { return arguments.contains(QString::fromUtf8(name)); };

  // Routes are registered before the ApiClient is made. The approval route answers "pending" for
  // the ap-1 record built under --approval.
  testing::TestService service;
  testing::scriptSignedInWindow(service, "季度报告", Json::array());
  service.on("GET", "/api/v1/catalog/skills").data(skills());
  service.on("GET", "/api/v1/catalog/experts")
      .data(Json::parse(R"([{"id": "e1", "profile": {"name": "财务顾问", "avatar": "shop"}},
                            {"id": "e2", "profile": {"name": "合同审阅律师", "avatar": "writer"}},
                            {"id": "e3", "profile": {"name": "界面设计师", "avatar": "design"}}])"));
  service.on("GET", "/api/v1/devices/approvals/ap-1").data(Json{{"status", "pending"}});
  ApiClient api(QUrl(QString::fromStdString(service.baseUrl())));
  // The controller receives this store through parts, so it finds an access token already saved.
  auto store = std::make_shared<testing::MemorySecureStore>();
  store->entries[QStringLiteral("access_token")] = QStringLiteral("tok");

  QWidget window;
  AppTheme::install(&window, clientTheme({}, dark));
  window.setPalette(AppTheme::of(&window).palette());
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(40, 40, 40, 40);

  WorkspaceControllerParts parts;
  parts.store = store;
  // Any sign-in request finishes at once with false instead of showing anything.
  parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
  // --group and --permission start with an empty conversation id, and every other mode opens c1.
  // The welcome flag below repeats this same test.
  WorkspaceController controller(HomeRequest{.api = &api, .conversationId = wants("--group") || wants("--permission") ? QString() : QStringLiteral("c1")},
                                 std::move(parts), &window);
  // runTask waits for start-up to finish, so the skills and groups below change a state that is
  // already loaded.
  testing::runTask(controller.started());
  WorkspaceState& state = controller.workspace();
  for (const char* id : {"s1", "s2", "s4"}) {
    testing::runTask(state.skills().changeSkillInstallation(QString::fromUtf8(id), SkillInstallState::Enabled));
  }
  // Three groups without a folder, created in the current destination so the group panel has
  // entries.
  for (const char* label : {"季度报告", "市场活动", "个人事务"}) {
    testing::runTask(state.groups().ensureGroup(QString::fromUtf8(label), std::nullopt, state.destination));
  }
  const bool welcome = wants("--group") || wants("--permission");
  // newConversation puts the state into the new-task form, matching the !welcome passed to the
  // builder below.
  if (welcome) state.newConversation();
  // Called before the page builders are asked for the composer.
  installComposer();
  // The stretch above pushes the composer to the bottom. In a conversation a zero stretch is added
  // under it.
  column->addStretch(1);
  // The static_cast relies on the registered builder returning a ComposerView.
  auto* composer = static_cast<ComposerView*>(WorkspacePageBuilders::registered().composer(controller, !welcome, &window));
  column->addWidget(composer);
  if (!welcome) column->addStretch(0);
  window.resize(980, 640);
  window.move(0, 0);
  window.show();

  // The 600 ms wait lets the window show and lay out before any menu or dialog is opened against
  // it.
  QTimer::singleShot(600, &window, [&] {
    if (wants("--picker")) {
      // Each character goes in as a KeyPress carrying text with Key_unknown, so the field receives
      // typed text. The "/" then opens the skill picker with 周 as its query.
      for (const QChar character : QStringLiteral("写 /周")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(composer->field(), &press);
      }
    } else if (wants("--add") || wants("--experts")) {
      ComposerAddMenu* add = composer->addButton();
      QMenu* root = add->rootMenu();
      // The root menu pops up 200 pixels above the add button.
      root->popup(add->mapToGlobal(QPoint(0, -200)));
      const QString shown = wants("--experts") ? QStringLiteral("专家") : QStringLiteral("技能");
      // A second wait lets the root menu open before its submenu is looked up. If no submenu has
      // that title, the callback does nothing.
      QTimer::singleShot(300, &window, [add, root, shown] {
        QMenu* skillsMenu = add->submenu(shown);
        if (!skillsMenu) return;
        // Making the submenu's action active marks it as the open item, and the popup places it 4
        // pixels inside the root's right edge, 20 pixels down.
        root->setActiveAction(skillsMenu->menuAction());
        skillsMenu->popup(root->mapToGlobal(QPoint(root->width() - 4, 20)));
      });
    } else if (wants("--permission")) {
      composer->desktopMenus()->permissionButton()->press();
    } else if (wants("--group")) {
      composer->desktopMenus()->groupButton()->press();
    } else if (wants("--name")) {
      // The coroutine lambda takes the window as a parameter instead of a capture, because
      // parameters live in the coroutine frame while captures would die with the temporary lambda.
      // startDetached lets the timer callback return at once.
      startDetached([](QWidget* parent) -> QCoro::Task<> {
        auto asked = NameDialog::ask(newGroupNameOptions({QStringLiteral("季度报告")},
                                                         []() -> QCoro::Task<std::optional<QString>> {
                                                           // The folder picker hands back a fixed path, so the
                                                           // dialog shows its folder button.
                                                           co_return QStringLiteral("/home/me/文档/季度报告");
                                                         }),
                                     parent);
        co_await std::move(asked);
      }(&window));
      // Typing 季度报告, which is already in the dialog's taken names, shows the duplicate-name error
      // in the screenshot.
      QTimer::singleShot(300, &window, [&window] {
        if (auto* dialog = window.findChild<NameDialog*>()) {
          dialog->field()->setText(QStringLiteral("季度报告"));
        }
      });
    } else if (wants("--full-access")) {
      // Same detached pattern as the name dialog, with only the parent passed in.
      startDetached([](QWidget* parent) -> QCoro::Task<> { co_await FullAccessDialog::ask(parent); }(&window));
    } else if (wants("--approval")) {
      // Approval record with the ap-1 id that the scripted status route answers for.
      Json record{{"id", "ap-1"},
                  {"title", "允许 Halvex 操作“记事本”吗？"},
                  {"device_name", "办公室的电脑"},
                  {"conversation_title", "整理会议纪要"},
                  {"detail", "在“会议纪要.txt”中输入 3 行文字并保存。"},
                  {"accept_label", "允许操作"},
                  {"screenshot", screenshotBase64().toStdString()}};
      // api is passed by reference and the record is moved into the coroutine frame. The predicate
      // always returns true.
      startDetached([](ApiClient& client, Json approval, QWidget* parent) -> QCoro::Task<> {
        co_await runs::DesktopApprovalDialog::ask(client, std::move(approval), [] { return true; }, parent);
      }(api, std::move(record), &window));
    }
  });
  // --quit ends the run after 4 seconds so it can run unattended.
  if (wants("--quit")) QTimer::singleShot(4000, &application, &QApplication::quit);
  return application.exec();
}
