// Shows the workspace window in a frameless window like the host's, for looking at it
// (screenshots under Xvfb). The pages other areas build are stood in for by labelled boxes.
//
//   halvex_workspace_preview [--section chat|image|materials|remote|schedules|skills]
//                            [--size WxH] [--pane] [--browser] [--error TEXT] [--menu LABEL]
//                            [--drawer] [--messages N] [--heading] [--search] [--theme-mode NAME]
//                            [--touch] [--about] [--signed-in] [--sidebar-width N]

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/composer/text_edit_draft.h"
#include "app/core/theme/app_theme.h"
#include "app/root/client_theme.h"
#include "app/root/command_line.h"
#include "app/root/interface_font.h"
#include "app/core/platform/launch_chat_window.h"
#include "app/root/quendaris_app.h"
#include "app/root/window_frame.h"
#include "app/session/draft_editing.h"
#include "app/shell/workspace_caption_row.h"
#include "app/shell/workspace_home.h"
#include "app/shell/workspace_layout.h"
#include "app/shell/workspace_main_panel.h"
#include "app/shell/workspace_menu.h"
#include "app/shell/workspace_menu_bar.h"
#include "app/session/workspace_navigation.h"
#include "app/features/workspace_pages.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_section.h"
#include "app/core/widgets/workspace_shortcuts.h"
#include "app/shell/workspace_window.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/preview_arguments.h"
#include "tests/support/scripted_workspace_state.h"

namespace {

using namespace halvex;

// A placeholder page: centred plain-text label with a dashed rounded outline drawn in the theme's
// `outlineVariant` colour.
class StandIn : public QLabel {
 public:
  StandIn(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    // Plain text, so label strings are never read as rich text.
    setTextFormat(Qt::PlainText);
  }

 protected:
  // The outline is drawn first and the label text on top. The 8.5 inset puts the 1-pixel pen on
  // half-pixel centres so the dashed line lands crisply on whole pixels.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    QPen pen(AppTheme::of(this).colorScheme.outlineVariant(), 1, Qt::DashLine);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(8.5, 8.5, -8.5, -8.5), 10, 10);
    // Ends this painter before `QLabel` opens its own on the same widget, so the two are never
    // active at once.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// Maps the `--section` value to a section. Anything not listed, including "chat" and unknown
// names, gives Chat.
WorkspaceSection sectionNamed(const QString& name) {
  if (name == QStringLiteral("image")) return WorkspaceSection::Image;
  if (name == QStringLiteral("materials")) return WorkspaceSection::Materials;
  if (name == QStringLiteral("remote")) return WorkspaceSection::Remote;
  if (name == QStringLiteral("schedules")) return WorkspaceSection::Schedules;
  if (name == QStringLiteral("skills")) return WorkspaceSection::Skills;
  return WorkspaceSection::Chat;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const testing::PreviewArguments arguments;

  registerInterfaceFont();
  // The client has no parent until the root adopts it further down. Its secrets go to an in-memory
  // store, so nothing persists between runs.
  auto* api = new ApiClient(QUrl(QStringLiteral("http://127.0.0.1:9")));
  api->setSecureStore(std::make_shared<testing::MemorySecureStore>());
  // `runTask` waits for each write to finish, so the theme and sidebar-width preferences are in
  // place before `QuendarisApp` is constructed.
  if (auto mode = arguments.option(QStringLiteral("--theme-mode"))) testing::runTask(api->setPreference(QStringLiteral("themeMode"), mode->toStdString()));
  if (auto width = arguments.option(QStringLiteral("--sidebar-width"))) testing::runTask(api->setPreference(QStringLiteral("sidebarWidth"), width->toDouble()));
  if (arguments.flag(QStringLiteral("--signed-in"))) api->setToken(QStringLiteral("preview"));

  // Replaces each page builder in the shared registry. The workspace window then shows labelled
  // boxes where real pages would be.
  WorkspacePageBuilders& pages = WorkspacePageBuilders::registered();
  pages.sidebar = [](WorkspaceScreenState&, bool drawer, QWidget* parent) -> QWidget* {
    return new StandIn(drawer ? QStringLiteral("侧栏（抽屉）") : QStringLiteral("侧栏"), parent);
  };
  pages.chatView = [](WorkspaceScreenState& state, bool, double, QWidget* parent) -> QWidget* {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 8);
    column->addWidget(new StandIn(QStringLiteral("对话视图"), page), 1);
    auto* composer = new QPlainTextEdit(page);
    composer->setPlaceholderText(QStringLiteral("输入框"));
    composer->setFixedHeight(90);
    column->addWidget(composer);
    static_cast<testing::ScriptedWorkspaceState&>(state).draft = new TextEditDraft(composer);
    return page;
  };
  pages.conversationHeading = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* {
    auto* label = new QLabel(QStringLiteral("整理季度报告"), parent);
    return label;
  };
  pages.imageWorkspace = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("图片生成"), parent); };
  pages.projectMaterials = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("项目素材库"), parent); };
  pages.scheduledTasks = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("定时任务"), parent); };
  pages.skillMarketplace = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("技能市场"), parent); };
  pages.desktopDevices = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("远程设备"), parent); };
  pages.rightPanePage = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("右侧栏"), parent); };
  pages.browserPanel = [](WorkspaceScreenState&, QWidget* parent) -> QWidget* { return new StandIn(QStringLiteral("浏览器"), parent); };

  // Captured by reference in the builder. It stays null until the root asks for its home screen.
  testing::ScriptedWorkspaceState* state = nullptr;
  // Turns the flags into scripted state. `--messages` defaults to 0, an open search reports 3
  // hits, and either `--pane` or `--browser` marks the right pane both open and built. The
  // recorded Image visit gives the navigation an entry besides the starting section.
  QuendarisApp::setWorkspaceBuilder(workspaceHome([&](const HomeRequest& request) -> WorkspaceScreenState* {
    state = new testing::ScriptedWorkspaceState(request.api);
    state->navigation().setSection(sectionNamed(arguments.option(QStringLiteral("--section")).value_or(QStringLiteral("chat"))));
    state->messages = arguments.option(QStringLiteral("--messages")).value_or(QStringLiteral("0")).toInt();
    state->heading = arguments.flag(QStringLiteral("--heading"));
    state->searchOpen = arguments.flag(QStringLiteral("--search"));
    state->hits = state->searchOpen ? 3 : 0;
    state->error = arguments.option(QStringLiteral("--error")).value_or(QString());
    state->rightPaneOpen = state->rightPaneBuilt = arguments.flag(QStringLiteral("--pane")) || arguments.flag(QStringLiteral("--browser"));
    if (arguments.flag(QStringLiteral("--browser"))) state->sidebarView = SidebarView::Browser;
    state->navigation().record({WorkspaceSection::Image, QString()});
    return state;
  }));

  // Default size is 1130x711. A `--size` value that does not split into exactly two parts on 'x'
  // keeps the default, and a part that is not a number becomes 0.
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  QSize size(1130, 711);
  if (auto text = arguments.option(QStringLiteral("--size"))) {
    const QStringList parts = text->split(QLatin1Char('x'));
    if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
  }
  window.resize(size);
  window.move(20, 20);
  new WindowResizeFrame(&window);
  // A fixed light system brightness, so the preview's colours do not follow the host's setting.
  auto system = std::make_unique<FixedSystemBrightness>(Brightness::Light);
  auto* root = new QuendarisApp(api, WindowLaunch{}, nullptr, std::move(system), &window);
  api->setParent(root);
  // `--touch` copies the root's theme with the platform set to Android and installs it on the
  // root, so touch layouts are chosen.
  if (arguments.flag(QStringLiteral("--touch"))) {
    AppTheme theme = AppTheme::of(root);
    theme.platform = TargetPlatform::Android;
    AppTheme::install(root, theme);
  }
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  window.show();

  // Delayed so the root has built its home screen. If the home is not a `WorkspaceWindow`, nothing
  // happens. Capturing `arguments` by reference is valid because `main` stays inside `exec` while
  // the timer can fire.
  QTimer::singleShot(400, root, [&] {
    auto* workspace = qobject_cast<WorkspaceWindow*>(root->home());
    if (!workspace) return;
    if (arguments.flag(QStringLiteral("--drawer"))) workspace->toggleNavigation();
    if (auto menu = arguments.option(QStringLiteral("--menu"))) workspace->menuBar()->openPanel(*menu);
    if (arguments.flag(QStringLiteral("--about"))) {
      workspace->runMenuCommand(MenuCommand::About);
    }
  });
  return application.exec();
}
