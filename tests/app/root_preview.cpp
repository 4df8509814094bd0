// Shows the application root in a window like the host's, for looking at it (screenshots under
// Xvfb): a theme mode, the system's brightness, the chat font size and a toast to show.
//
//   halvex_root_preview [--theme-mode NAME] [--dark-system] [--font-size N] [--toast TEXT]
//                       [--installed SKILL] [--touch]

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/widgets/app_notice.h"
#include "app/root/client_theme.h"
#include "app/root/command_line.h"
#include "app/root/interface_font.h"
#include "app/core/platform/launch_chat_window.h"
#include "app/root/quendaris_app.h"
#include "app/root/window_frame.h"
#include "tests/support/preview_arguments.h"

int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  const testing::PreviewArguments arguments;

  registerInterfaceFont();
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1130, 711);
  window.move(235, 144);
  new WindowResizeFrame(&window);

  auto preferences = std::make_shared<Preferences>();
  if (auto mode = arguments.option(QStringLiteral("--theme-mode"))) (*preferences)[QStringLiteral("themeMode")] = mode->toStdString();
  auto system = std::make_unique<FixedSystemBrightness>(arguments.flag(QStringLiteral("--dark-system"))
                                                            ? Brightness::Dark
                                                            : Brightness::Light);
  auto* root = new QuendarisApp(nullptr, WindowLaunch{}, nullptr, std::move(system), &window);
  root->setPreferences(preferences);
  if (auto size = arguments.option(QStringLiteral("--font-size"))) root->setChatFontSize(size->toInt());
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  window.show();

  QTimer::singleShot(300, root, [&, root] {
    if (auto text = arguments.option(QStringLiteral("--toast"))) AppNotice::show(root->home(), *text);
    if (auto skill = arguments.option(QStringLiteral("--installed"))) AppNotice::showInstalled(root->home(), *skill, [] {});
  });
  return application.exec();
}
