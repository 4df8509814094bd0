// Preview of the model button with its menu open, for screenshots under Xvfb.
//   --dark            dark theme
//   --level brands    stay at the brand level (default: open the first brand, highlight a model)
//   --submenu         also open the effort submenu of the facts panel
//   --right           the button in the right half (the facts panel goes left of the list)

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/features/composer/model_picker/model_facts.h"
#include "app/features/composer/model_picker/model_menu.h"
#include "app/features/composer/model_picker/model_picker_button.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/workspace_state.h"
#include "tests/features/composer/model_picker/model_picker_catalog.h"
#include "tests/service/test_service.h"

using namespace halvex;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const QStringList arguments = application.arguments();
  const bool dark = arguments.contains(QStringLiteral("--dark"));
  const bool brandsOnly = arguments.contains(QStringLiteral("brands"));
  const bool submenu = arguments.contains(QStringLiteral("--submenu"));
  const bool right = arguments.contains(QStringLiteral("--right"));

  testing::TestService service;
  service.on("GET", "/api/v1/catalog/models").data(testing::previewCatalog());
  service.on("GET", "/api/v1/model-logos/openai.png").body(testing::pngBytes(testing::darkGlyph()), "image/png");
  service.on("GET", "/api/v1/model-logos/anthropic.png")
      .body(testing::pngBytes(testing::colouredMark(QColor(0xD9, 0x77, 0x57))), "image/png");

  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  WorkspaceState state(&api, QString());
  state.models().setCatalog(rows(testing::previewCatalog()));
  state.models().selectModel(QStringLiteral("gpt-5"), ReasoningEffort::XHigh);

  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1000, 640);
  window.move(0, 0);
  AppTheme theme = clientTheme(Preferences{}, dark);
  AppTheme::install(&window, theme);
  window.setAutoFillBackground(true);
  window.setPalette(theme.palette());
  auto* column = new QVBoxLayout(&window);
  column->addStretch(1);
  auto* row = new QHBoxLayout();
  row->addSpacing(right ? 760 : 260);
  auto* button = new ModelPickerButton(state, &window);
  button->setPlaceAbove(true);
  row->addWidget(button);
  row->addStretch(1);
  column->addLayout(row);
  column->addSpacing(40);
  window.show();

  QTimer::singleShot(300, &window, [&] { button->openMenu(); });
  QTimer::singleShot(1200, &window, [&] {
    ModelMenu* menu = button->openedMenu();
    if (!menu || brandsOnly || menu->brands().empty()) return;
    menu->openBrandKey(menu->brands().front().key);
    menu->highlight(QStringLiteral("gpt-5"));
    if (submenu && menu->facts()) {
      if (right) {
        menu->facts()->openContextMenu();
      } else {
        menu->facts()->openEffortMenu();
      }
    }
  });
  return application.exec();
}
