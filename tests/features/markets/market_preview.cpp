// Not a test: the skill market of a signed-in workspace against the demo scenario, saved as a
// picture. Arguments: --width N --height N, what to open (--experts, --expert-detail, --installed,
// --detail, --skills for the narrow square, --search TEXT) and --shot FILE.

#include <QApplication>
#include <QPainter>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/features/markets/expert_marketplace_page.h"
#include "app/features/markets/skill_marketplace_page.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/skill_installations.h"
#include "app/session/workspace_state.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_window.h"

using namespace halvex;

// Builds a signed-in workspace against the demo scenario loaded into the in-process test service,
// places the skill marketplace page in a window, drives it into the view the arguments ask for and
// saves one screenshot. The controller's start must finish before its workspace state is read, and
// the install changes come before the page is built, so the catalogue opens with three enabled
// skills and one disabled one. Fixed waits let loading and layout settle before the grab, and an
// open dialog is drawn centred over a dimmed copy of the window.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const QStringList arguments = application.arguments();
  // Returns the word after the named flag, or the fallback when the flag is missing or is the last
  // argument; for example a trailing "--width" with nothing after it still gives "1200".
  const auto value = [&](const char* name, const QString& fallback) {
    const int at = arguments.indexOf(QString::fromUtf8(name));
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
  };
  const auto wants = [&](const char* name) { return arguments.contains(QString::fromUtf8(name)); };
  testing::TestService service;
  QFile scenario(QStringLiteral(HALVEX_SCENARIOS_DIR "/demo.json"));
  scenario.open(QIODevice::ReadOnly);
  service.loadScenario(Json::parse(scenario.readAll().toStdString()));
  testing::scriptSignedInWindow(service, "周报", Json::array());
  ApiClient api(QUrl(QString::fromStdString(service.baseUrl())));
  auto store = std::make_shared<testing::MemorySecureStore>();
  // A stored access token lets the controller start signed in, and the signIn part below always
  // completes with false, so no interactive sign-in can take its place.
  store->entries[QStringLiteral("access_token")] = QStringLiteral("tok");
  QWidget window;
  // "--dark" selects the dark client theme; setting the palette and auto-fill makes the window
  // background follow that theme in the grabbed image.
  AppTheme::install(&window, clientTheme({}, wants("--dark")));
  window.setPalette(AppTheme::of(&window).palette());
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  // Zero margins let the page fill the whole picture.
  column->setContentsMargins(0, 0, 0, 0);
  WorkspaceControllerParts parts;
  parts.store = store;
  parts.signIn = [](ApiClient*, QWidget*) -> QCoro::Task<bool> { co_return false; };
  WorkspaceController controller(HomeRequest{.api = &api, .conversationId = QStringLiteral("c1")}, std::move(parts), &window);
  // runTask blocks until started() completes, which must happen before workspace() is read below.
  testing::runTask(controller.started());
  WorkspaceState& state = controller.workspace();
  for (const char* id : {"skill-weekly", "skill-data", "skill-03"}) {
    testing::runTask(state.skills().changeSkillInstallation(QString::fromUtf8(id), SkillInstallState::Enabled));
  }
  testing::runTask(state.skills().changeSkillInstallation(QStringLiteral("skill-05"), SkillInstallState::Disabled));
  // The Skills section is selected before the page is constructed.
  state.navigation().setSection(WorkspaceSection::Skills);
  auto* page = new SkillMarketplacePage(controller, &window);
  column->addWidget(page);
  window.resize(value("--width", QStringLiteral("1200")).toInt(), value("--height", QStringLiteral("800")).toInt());
  window.show();
  // Waits until the first catalogue load has produced an entry; the "--detail" branch below takes
  // catalogue().front(), which relies on this wait.
  testing::spinUntil([&] { return !page->state()->catalogue().empty(); });
  if (wants("--skills")) page->state()->showSkills();
  if (wants("--experts")) page->state()->showExperts();
  if (wants("--installed")) page->state()->showInstalledView(true);
  // "--search" with no word after it sets an empty search.
  if (arguments.contains(QStringLiteral("--search"))) page->state()->setSearchText(value("--search", QString()));
  // The predicate is never true, so this spins the event loop for the full 800 ms and lets the
  // view changes above take effect before a detail is opened.
  testing::spinUntil([] { return false; }, std::chrono::milliseconds(800));
  if (wants("--detail")) page->openDetail(page->state()->catalogue().front());
  if (wants("--expert-detail")) {
    // The expert page is looked up among the window's children; if it is missing or has no
    // experts, no expert detail opens.
    auto* experts = page->findChild<ExpertMarketplacePage*>();
    if (experts && !experts->state()->experts().empty()) experts->detail(experts->state()->experts().front());
  }
  testing::spinUntil([] { return false; }, std::chrono::milliseconds(500));
  // The grab covers only the window, so an open dialog is drawn into the image separately below.
  QImage shot = window.grab().toImage();
  // The active modal widget is tried first, then any QDialog child of the window; each is drawn
  // over a black wash with alpha 80 and centred.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    const QImage dialog = modal->grab().toImage();
    QPainter painter(&shot);
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 80));
    painter.drawImage(QPoint((shot.width() - dialog.width()) / 2, (shot.height() - dialog.height()) / 2), dialog);
  } else if (QDialog* open = window.findChild<QDialog*>()) {
    const QImage dialog = open->grab().toImage();
    QPainter painter(&shot);
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 80));
    // Here the top edge is clamped to zero: an 800-pixel shot and a 900-pixel dialog give -50,
    // drawn at 0 instead.
    painter.drawImage(QPoint((shot.width() - dialog.width()) / 2, std::max(0, (shot.height() - dialog.height()) / 2)), dialog);
  }
  // Without "--shot" the picture goes to /tmp/market.png.
  shot.save(value("--shot", QStringLiteral("/tmp/market.png")));
  return 0;
}
