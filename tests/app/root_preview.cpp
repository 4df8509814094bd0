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

int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  auto option = [&](const QString& name) -> std::optional<QString> {
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments[at + 1];
  };

  registerInterfaceFont();
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1130, 711);
  window.move(235, 144);
  new WindowResizeFrame(&window);

  auto preferences = std::make_shared<Preferences>();
  if (auto mode = option(QStringLiteral("--theme-mode"))) (*preferences)[QStringLiteral("themeMode")] = mode->toStdString();
  auto system = std::make_unique<FixedSystemBrightness>(arguments.contains(QStringLiteral("--dark-system"))
                                                            ? Brightness::Dark
                                                            : Brightness::Light);
  auto* root = new QuendarisApp(nullptr, WindowLaunch{}, nullptr, std::move(system), &window);
  root->setPreferences(preferences);
  if (auto size = option(QStringLiteral("--font-size"))) root->setChatFontSize(size->toInt());
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  window.show();

  QTimer::singleShot(300, root, [&, root] {
    if (auto text = option(QStringLiteral("--toast"))) AppNotice::show(root->home(), *text);
    if (auto skill = option(QStringLiteral("--installed"))) AppNotice::showInstalled(root->home(), *skill, [] {});
  });
  return application.exec();
}
