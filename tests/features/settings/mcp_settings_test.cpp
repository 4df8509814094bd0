/*
 * Tests the MCP server settings at three levels. The first is the text rules: how a stored list is
 * shown in the editor and which texts parseMcpServersText refuses, and why. The second is
 * editMcpServers and McpSettingsPage over a fixture whose hooks keep the page's error line, busy
 * flag, save count and editor answer as plain fields. The third is McpServersDialog's own save and
 * cancel result.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/settings/mcp_server_settings.h"
#include "app/features/settings/mcp_settings_page.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {
namespace {

// The reason parseMcpServersText gives, or "" when it accepts TEXT.
QString refusal(const QString& text) {
  // Only LocalFailure is turned into a reason; any other exception escapes and fails the test.
  try {
    parseMcpServersText(text);
    return {};
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
}

// A JSON array of COUNT empty objects: objects(2) gives "[{},{}]" and objects(0) gives "[]".
QString objects(int count) {
  QStringList entries;
  for (int n = 0; n < count; ++n) entries.append(QStringLiteral("{}"));
  return QLatin1Char('[') + entries.join(QLatin1Char(',')) + QLatin1Char(']');
}

TEST(McpServerSettings, EditorText_IsTheStoredListIndentedByTwoSpaces) {
  // Nothing stored gives "[]", the text the editor opens with.
  EXPECT_EQ(mcpServersEditorText(std::nullopt), QStringLiteral("[]"));
  // "name" comes before "id" here, and the expected text keeps that order.
  const Json stored = Json::parse(R"([{"name":"文件","id":"f","args":["a"]}])");
  EXPECT_EQ(mcpServersEditorText(stored),
            QStringLiteral("[\n  {\n    \"name\": \"文件\",\n    \"id\": \"f\",\n    \"args\": [\n      \"a\"\n    ]\n  }\n]"));
}

TEST(McpServerSettings, OuterShape_IsCheckedLengthFirst) {
  const QString shape = QStringLiteral("需要最多包含 16 个对象的 JSON 数组");
  EXPECT_EQ(refusal("[]"), QString());
  EXPECT_EQ(refusal(objects(16)), QString());  // entries are the readers' business
  // Accepted although it has no id or transport: entry contents are not checked here.
  EXPECT_EQ(refusal(R"([{"enabled":false}])"), QString());
  EXPECT_EQ(refusal(objects(17)), shape);
  EXPECT_EQ(refusal(R"({"id":"a"})"), shape);
  // One non-object entry is enough to refuse the whole array with the shape message.
  EXPECT_EQ(refusal(R"([{}, "x"])"), shape);
  // A trailing comma fails as JSON, with its own message rather than the shape one.
  EXPECT_FALSE(refusal(R"([{},])").isEmpty());
  EXPECT_NE(refusal(R"([{},])"), shape);

  // Exactly 64 KiB of valid JSON is taken; one character more is refused unparsed.
  QString exact = QStringLiteral("[{\"pad\":\"") + QString(kMaximumMcpConfigChars - 12, QLatin1Char('p')) + QStringLiteral("\"}]");
  // The wrapper [{"pad":"…"}] is 9 characters before the padding and 3 after, hence the 12.
  ASSERT_EQ(exact.size(), kMaximumMcpConfigChars);
  EXPECT_EQ(refusal(exact), QString());
  // Still valid JSON, so only the length can refuse it.
  EXPECT_EQ(refusal(exact + QLatin1Char(' ')), QStringLiteral("配置不能超过 64 KB"));
  // Invalid JSON that still gets the size message, which shows the length is checked before any
  // parsing.
  EXPECT_EQ(refusal(QString(kMaximumMcpConfigChars + 1, QLatin1Char('{'))), QStringLiteral("配置不能超过 64 KB"));
  // Key order follows the typed text.
  EXPECT_EQ(parseMcpServersText(R"([{"z":1,"a":2}])").dump(), R"([{"z":1,"a":2}])");
}

// The page on a real preference store (the secure store in memory), with the frame's error line
// and busy flag as plain fields and the editor answering what a test sets.
class McpSettingsPageTest : public ::testing::Test {
 protected:
  McpSettingsPageTest() {
    api.setSecureStore(store);
    hooks.preference = [this](const QString& name) { return api.preference(name); };
    hooks.save = [this](QString name, Json value) -> QCoro::Task<> {
      ++saves;
      co_await api.setPreference(name, std::move(value));
    };
    hooks.showError = [this](const QString& line) { error = line; };
    hooks.isShown = [this] { return shown; };
    hooks.isBusy = [this] { return busy; };
    // Records what the editor opened with and answers whatever the test put in typed; nullopt
    // stands for a cancelled dialog.
    hooks.editText = [this](QWidget*, QString text) -> QCoro::Task<std::optional<QString>> {
      editorOpenedWith = text;
      std::optional<QString> answer = typed;  // a member would be moved out of
      co_return answer;
    };
  }

  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  McpSettingsHooks hooks;
  // Starts as a marker, so a test can tell whether showError ran at all.
  QString error = QStringLiteral("earlier");
  bool shown = true;
  bool busy = false;
  int saves = 0;
  QString editorOpenedWith;
  std::optional<QString> typed;
};

TEST_F(McpSettingsPageTest, Editor_StoresTheParsedListOrShowsWhyNot) {
  typed = QStringLiteral(R"([{"id":"a","name":"甲","transport":"stdio","command":"x"},{"enabled":false}])");
  runTask(editMcpServers(hooks, nullptr));
  // Nothing stored yet, so the editor opens with "[]".
  EXPECT_EQ(editorOpenedWith, QStringLiteral("[]"));
  // The stored value dumps back to exactly the typed text, so entries and key order survive the
  // save.
  EXPECT_EQ(api.preference("mcpServers")->dump(), typed->toStdString());
  // The preference reaches the secure store, not just the client's memory.
  EXPECT_TRUE(store->entries.contains(QStringLiteral("halvex_pref_mcpServers")));
  EXPECT_EQ(error, QStringLiteral("earlier"));

  struct Case {
    std::optional<QString> typed;
    QString error;
  };
  const Case refused[] = {
      {std::nullopt, "earlier"},  // 取消 or closed: nothing changes
      {objects(17), "MCP 配置格式错误：需要最多包含 16 个对象的 JSON 数组"},
      {R"({"id":"a"})", "MCP 配置格式错误：需要最多包含 16 个对象的 JSON 数组"},
      {QString(kMaximumMcpConfigChars + 1, QLatin1Char(' ')), "MCP 配置格式错误：配置不能超过 64 KB"},
  };
  for (const auto& c : refused) {
    // Reset for each case, so a message left by the previous case cannot satisfy the check.
    error = QStringLiteral("earlier");
    typed = c.typed;
    runTask(editMcpServers(hooks, nullptr));
    EXPECT_EQ(error, c.error);
  }
  typed = QStringLiteral("[{},]");
  runTask(editMcpServers(hooks, nullptr));
  EXPECT_EQ(error, QStringLiteral("MCP 配置格式错误：第 1 行第 5 列不是有效的 JSON"));
  // Only the first, accepted text reached the save hook; every refused one stopped before it.
  EXPECT_EQ(saves, 1);
  // The next editor shows what is stored, re-indented.
  typed = std::nullopt;
  runTask(editMcpServers(hooks, nullptr));
  // The stored list comes back two-space indented, "id" still first as typed.
  EXPECT_TRUE(editorOpenedWith.startsWith(QStringLiteral("[\n  {\n    \"id\": \"a\",")));

  // A dialog closed after the settings were: no error line to set.
  shown = false;
  // With isShown false, the refusal is dropped instead of written to the line.
  error = QStringLiteral("earlier");
  typed = objects(17);
  runTask(editMcpServers(hooks, nullptr));
  EXPECT_EQ(error, QStringLiteral("earlier"));
}

TEST_F(McpSettingsPageTest, Page_ShowsTheSwitchAndCountAndWritesTheSwitch) {
  McpSettingsPage page(hooks);
  EXPECT_TRUE(page.enabledSwitch()->value());  // absent means on
  EXPECT_EQ(page.countLabel()->text(), QStringLiteral("0 个已配置服务"));

  // Three entries, one disabled and one empty: the label counts every entry, whatever it holds.
  runTask(api.setPreference("mcpServers", Json::parse(R"([{"enabled":false},{"id":"a"},{}])")));
  page.refresh();
  EXPECT_EQ(page.countLabel()->text(), QStringLiteral("3 个已配置服务"));

  // The click writes mcpEnabled asynchronously, so the test spins until the stored value changes.
  page.enabledSwitch()->click();
  ASSERT_TRUE(spinUntil([&] { return api.preference("mcpEnabled") == Json(false); }));
  EXPECT_EQ(api.preference("mcpServers")->size(), 3u);  // the configuration stays
  // After a refresh, the switch reads back the stored false.
  page.refresh();
  EXPECT_FALSE(page.enabledSwitch()->value());
  page.enabledSwitch()->click();
  ASSERT_TRUE(spinUntil([&] { return api.preference("mcpEnabled") == Json(true); }));

  // A busy frame disables both the switch and the manage button once the page refreshes.
  busy = true;
  page.refresh();
  EXPECT_FALSE(page.enabledSwitch()->isEnabled());
  EXPECT_FALSE(page.manageButton()->isEnabled());
}

TEST(McpServersDialog, SaveGivesTheTextAndCancelGivesNone) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save);
    QWidget host;
    // The dialog exists as a child of host as soon as edit is called, before its task is awaited.
    auto task = McpServersDialog::edit(&host, QStringLiteral("[]"));
    McpServersDialog* dialog = host.findChild<McpServersDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("MCP 服务"));
    EXPECT_EQ(dialog->width(), 620);
    EXPECT_EQ(dialog->field()->toPlainText(), QStringLiteral("[]"));
    EXPECT_TRUE(dialog->field()->placeholderText().startsWith(QStringLiteral(R"([{"id":"files","name":"文件服务")")));
    dialog->field()->setPlainText(QStringLiteral("[{}]"));
    (save ? dialog->saveButton() : dialog->cancelButton())->click();
    // The task finishes once the click has closed the dialog.
    const auto result = runTask(std::move(task));
    EXPECT_EQ(result, save ? std::optional<QString>(QStringLiteral("[{}]")) : std::nullopt);
  }
}

}  // namespace
}  // namespace halvex::testing
