// Shows the settings dialog over the application root, for looking at it (screenshots under Xvfb).
//
//   halvex_settings_preview [--page NAME] [--width N] [--theme-mode NAME] [--dark-system]
//                           [--wallpaper FILE] [--models]

#include <QApplication>
#include <QFile>
#include <QTimer>

#include "app/core/async/detached.h"
#include "app/features/settings/settings_dialog.h"
#include "app/root/interface_font.h"
#include "tests/support/offline_root_window.h"
#include "tests/support/preview_arguments.h"

// Opens an offline root window with a light or dark system look, loads an optional wallpaper and
// theme mode, and after 300 ms shows a SettingsDialog over it. Closing the dialog quits the
// application.
int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  const testing::PreviewArguments arguments;

  registerInterfaceFont();
  testing::OfflineRootWindow host(arguments.flag(QStringLiteral("--dark-system")) ? Brightness::Dark
                                                                                   : Brightness::Light);
  QWidget& window = host.window;
  ApiClient& api = host.api;
  QuendarisApp* root = host.root;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.move(100, 60);
  // The wallpaper is set only if the file opens. A file that cannot be opened is skipped without a
  // message.
  if (auto file = arguments.option(QStringLiteral("--wallpaper"))) {
    QFile picture(*file);
    if (picture.open(QIODevice::ReadOnly)) api.setWallpaper(picture.readAll());
  }
  // setPreference is started detached, and nothing waits for it before the window is shown.
  if (auto mode = arguments.option(QStringLiteral("--theme-mode"))) startDetached(api.setPreference(QStringLiteral("themeMode"), mode->toStdString()));
  window.show();

  SettingsContext context;
  context.api = &api;
  // Without --page the general page opens. --models adds two catalogue entries without logos.
  context.initialPage = arguments.option(QStringLiteral("--page")).value_or(QStringLiteral("通用"));
  context.version = QStringLiteral("0.1.66");
  context.personalization = Json{{"assistantName", "小H"}, {"style", "简洁"}, {"memory", "喜欢简短的回答。\n项目放在 ~/work 下。"}};
  if (arguments.flag(QStringLiteral("--models"))) {
    context.models = {Json{{"id", "m1"}, {"display_name", "Halvex 标准"}, {"logo_url", nullptr}},
                      Json{{"id", "m2"}, {"display_name", "Halvex 深度思考"}, {"logo_url", nullptr}}};
  }
  // A width that is not a number gives 0, through toInt.
  const int width = arguments.option(QStringLiteral("--width")).value_or(QStringLiteral("900")).toInt();
  // The dialog is created on a timer so the window shows first. The lambda captures context and
  // width by reference, which stay alive while main sits in exec. The dialog's parent is root.
  QTimer::singleShot(300, &window, [&] {
    auto* dialog = new SettingsDialog(context, root);
    dialog->resize(width, 660);
    // The dialog is centred horizontally, at (window width - dialog width) / 2, 50 pixels below
    // the window's top, and mapped to screen coordinates.
    dialog->move(window.mapToGlobal(QPoint((window.width() - width) / 2, 50)));
    dialog->show();
    QObject::connect(dialog, &QDialog::finished, &application, &QApplication::quit);
  });
  return application.exec();
}
