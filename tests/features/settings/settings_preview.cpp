// Shows the settings dialog over the application root, for looking at it (screenshots under Xvfb).
//
//   halvex_settings_preview [--page NAME] [--width N] [--theme-mode NAME] [--dark-system]
//                           [--wallpaper FILE] [--models]

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/settings/settings_dialog.h"
#include "app/root/command_line.h"
#include "app/root/interface_font.h"
#include "app/root/quendaris_app.h"
#include "tests/support/memory_secure_store.h"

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
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  api.setSecureStore(std::make_shared<testing::MemorySecureStore>());
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1130, 760);
  window.move(100, 60);
  auto system = std::make_unique<FixedSystemBrightness>(arguments.contains(QStringLiteral("--dark-system"))
                                                            ? Brightness::Dark
                                                            : Brightness::Light);
  auto* root = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::move(system), &window);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  if (auto file = option(QStringLiteral("--wallpaper"))) {
    QFile picture(*file);
    if (picture.open(QIODevice::ReadOnly)) api.setWallpaper(picture.readAll());
  }
  if (auto mode = option(QStringLiteral("--theme-mode"))) startDetached(api.setPreference(QStringLiteral("themeMode"), mode->toStdString()));
  window.show();

  SettingsContext context;
  context.api = &api;
  context.initialPage = option(QStringLiteral("--page")).value_or(QStringLiteral("通用"));
  context.version = QStringLiteral("0.1.66");
  context.personalization = Json{{"assistantName", "小H"}, {"style", "简洁"}, {"memory", "喜欢简短的回答。\n项目放在 ~/work 下。"}};
  if (arguments.contains(QStringLiteral("--models"))) {
    context.models = {Json{{"id", "m1"}, {"display_name", "Halvex 标准"}, {"logo_url", nullptr}},
                      Json{{"id", "m2"}, {"display_name", "Halvex 深度思考"}, {"logo_url", nullptr}}};
  }
  const int width = option(QStringLiteral("--width")).value_or(QStringLiteral("900")).toInt();
  QTimer::singleShot(300, &window, [&] {
    auto* dialog = new SettingsDialog(context, root);
    dialog->resize(width, 660);
    dialog->move(window.mapToGlobal(QPoint((window.width() - width) / 2, 50)));
    dialog->show();
    QObject::connect(dialog, &QDialog::finished, &application, &QApplication::quit);
  });
  return application.exec();
}
