// Not a test: shows the MCP settings section with two configured servers, as the settings page
// holds it, for screenshots under Xvfb. "管理" opens the real editor; a refused text shows its
// error line under the section, where the settings frame shows it.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/async/detached.h"
#include "app/features/settings/mcp_settings_page.h"
#include "tests/support/memory_secure_store.h"

// Builds a standalone window holding the MCP settings section, backed by a real ApiClient whose
// secure store lives in memory. It then writes a two-server list into the servers preference and
// refreshes the page so the section shows them. The save hook clears the error line, stores the
// value and refreshes the page. showError writes into a red label placed below the section.
// isShown answers true and isBusy answers false, so a refused text always reaches that label and
// the controls stay enabled.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using halvex::Json;
  halvex::ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:9")));
  api.setSecureStore(std::make_shared<halvex::testing::MemorySecureStore>());

  QWidget window;
  window.setWindowTitle(QStringLiteral("MCP 连接器"));
  window.resize(760, 420);
  window.setStyleSheet(QStringLiteral("QWidget#previewRoot { background: white; }"));
  window.setObjectName(QStringLiteral("previewRoot"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(32, 28, 32, 28);
  auto* heading = new QLabel(QStringLiteral("MCP 连接器"));
  heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
  layout->addWidget(heading);
  auto* error = new QLabel;
  error->setStyleSheet(QStringLiteral("color: #d93025; font-size: 13px;"));
  error->setWordWrap(true);

  halvex::McpSettingsHooks hooks;
  // Captured by reference in the save hook, so the hook sees the page assigned further down; being
  // a QPointer, it turns null if the page is destroyed, and refresh is then skipped.
  QPointer<halvex::McpSettingsPage> page;
  hooks.preference = [&api](const QString& name) { return api.preference(name); };
  hooks.save = [&api, &page, error](QString name, Json value) -> QCoro::Task<> {
    error->clear();
    co_await api.setPreference(name, std::move(value));
    if (page) page->refresh();
  };
  hooks.showError = [error](const QString& line) { error->setText(line); };
  hooks.isShown = [] { return true; };
  hooks.isBusy = [] { return false; };
  // The hooks are filled in before the page is built from them.
  page = new halvex::McpSettingsPage(hooks, &window);
  layout->addWidget(page);
  // Added after the page so the error line sits under the section.
  layout->addWidget(error);
  layout->addStretch(1);

  const Json servers = Json::parse(R"([
    {"id":"files","name":"文件服务","transport":"stdio","command":"npx",
     "args":["-y","@modelcontextprotocol/server-filesystem","/home/user/work"]},
    {"id":"tracker","name":"任务跟踪","transport":"http","url":"https://mcp.example.com/mcp",
     "headers":{"Authorization":"Bearer example-token"}}])");
  // The coroutine lambda takes the client, the list and the page as parameters, not captures.
  // Parameters live in the coroutine frame, while captures die with the temporary lambda before
  // the detached task resumes.
  halvex::startDetached([](halvex::ApiClient& client, Json value, QPointer<halvex::McpSettingsPage> shown) -> QCoro::Task<> {
    co_await client.setPreference(halvex::kMcpServersPreference, std::move(value));
    if (shown) shown->refresh();
  }(api, servers, page));
  window.show();
  return application.exec();
}
