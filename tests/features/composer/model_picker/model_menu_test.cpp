// The desktop model menu and its facts panel for a catalogue, and the button on the real
// workspace state: choices of model, effort and context window go through the state and stay
// remembered per model.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include "app/core/theme/app_theme.h"
#include "app/features/composer/model_picker/model_facts.h"
#include "app/core/widgets/model_logo.h"
#include "app/features/composer/model_picker/model_menu.h"
#include "app/features/composer/model_picker/model_picker_button.h"
#include "app/root/client_theme.h"
#include "tests/features/composer/model_picker/model_picker_catalog.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

void pressKey(QWidget* widget, Qt::Key key) {
  // Sent directly with sendEvent, so the key reaches this widget whether or not it has focus.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// Notes the last widget a press reached: Qt hands an unaccepted press on to the parent, and the
// release then goes to the widget that took the press.
class PressWatch : public QObject {
 public:
  QPointer<QWidget> reached;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) reached = qobject_cast<QWidget*>(watched);
    return false;
  }
};

// Mimics a real click. The press may be passed up through parents, and the release then goes to
// whichever widget finally took the press, in that widget's own coordinates.
void click(QWidget* widget, QPoint at) {
  PressWatch watch;
  // Filters are installed on the widget and all its ancestors, and each returns false. The last
  // object to record the press is therefore where propagation stopped; for example, a row that
  // ignores the press leaves the menu recorded.
  for (QWidget* each = widget; each; each = each->parentWidget()) each->installEventFilter(&watch);
  const QPointF global = widget->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QWidget* grabber = watch.reached;
  // reached is a QPointer, so it is null if the press deleted that widget; no release is sent
  // then.
  if (!grabber) return;
  const QPointF local = grabber->mapFromGlobal(global);
  QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(grabber, &release);
}

// Row texts in display order, so a whole menu level can be compared in one assertion.
std::vector<QString> texts(const std::vector<ModelMenuRow*>& rows) {
  std::vector<QString> result;
  for (auto* row : rows) result.push_back(row->text());
  return result;
}

class ModelMenuTest : public ::testing::Test {
 protected:
  ModelMenuTest() {
    // An 1,200 × 800 window gives the menu room for the facts panel beside its list; the placement
    // test shrinks it to remove that room.
    window.resize(1200, 800);
    AppTheme::install(&window, clientTheme(Preferences{}, false));
    window.show();
  }

  // The default anchor is a 120 × 36 button at (100,700), near the bottom left. onEffort is
  // defaulted only when the caller left it empty, and the default records each call in efforts.
  // onClosed counts closings and keeps the id, which is nullopt when the menu closed with nothing
  // chosen.
  ModelMenu* open(QRectF anchor = QRectF(100, 700, 120, 36), ModelMenuInputs inputs = {}) {
    inputs.anchor = [anchor] { return anchor; };
    if (!inputs.onEffort) inputs.onEffort = [this](const QString& id, ReasoningEffort effort) { efforts.emplace_back(id, effort); };
    auto* menu = new ModelMenu(&window, std::move(inputs));
    menu->onClosed = [this](std::optional<QString> id) {
      ++closes;
      closedWith = id;
    };
    return menu;
  }

  // gpt-5-mini is the default selection, which is why that row shows as chosen and current.
  ModelCatalogChoice catalog(QString selected = QStringLiteral("gpt-5-mini")) {
    return ModelCatalogChoice{rows(previewCatalog()), std::move(selected)};
  }

  QWidget window;
  std::vector<std::pair<QString, ReasoningEffort>> efforts;
  int closes = 0;
  std::optional<QString> closedWith;
};

TEST_F(ModelMenuTest, BrandLevelThenModels_WithMetaAndTint) {
  ModelMenu* menu = open();
  EXPECT_TRUE(menu->isLoading());
  menu->showCatalog(catalog());
  // qwen has a brand_name but no brand_id, and local has neither. The fourth brand, 其他, collects
  // what has no brand.
  EXPECT_EQ(texts(menu->rows()), (std::vector<QString>{"OpenAI", "Anthropic", "阿里云", "其他"}));
  EXPECT_EQ(menu->facts(), nullptr);

  menu->openBrandKey(QStringLiteral("openai"));
  const auto rows = menu->rows();
  ASSERT_EQ(rows.size(), 3u);
  // An opened brand starts with a back row carrying the brand name, then one row per model of that
  // brand.
  EXPECT_EQ(rows[0]->kind(), ModelMenuRow::Kind::Back);
  EXPECT_EQ(rows[0]->text(), QStringLiteral("OpenAI"));
  EXPECT_EQ(rows[1]->text(), QStringLiteral("GPT-5"));
  // Nothing highlighted: the chosen model is tinted and marked current.
  EXPECT_FALSE(rows[1]->tinted);
  EXPECT_TRUE(rows[2]->chosen);
  EXPECT_TRUE(rows[2]->tinted);
  auto* meta = qobject_cast<ModelRowMeta*>(rows[1]->meta());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->tagText(), QStringLiteral("推荐"));
  // The expected tag text is white on the dark green picker_tag_color of gpt-5.
  EXPECT_EQ(meta->tagForeground(), QColor(Qt::white));
  EXPECT_EQ(meta->statusLabel(), QStringLiteral("空闲"));
  EXPECT_FALSE(meta->isCurrent());
  EXPECT_TRUE(qobject_cast<ModelRowMeta*>(rows[2]->meta())->isCurrent());
  // 12 is gpt-5-mini's sample_count from the catalogue.
  EXPECT_EQ(rows[2]->meta()->toolTip(), QStringLiteral("已统计 12/60 次"));

  // Back to the brand level clears the highlight and the facts panel.
  menu->highlight(QStringLiteral("gpt-5"));
  EXPECT_NE(menu->facts(), nullptr);
  EXPECT_TRUE(menu->rows()[1]->tinted);
  EXPECT_FALSE(menu->rows()[2]->tinted);
  menu->returnToBrands();
  EXPECT_EQ(menu->rows().size(), 4u);
  EXPECT_FALSE(menu->highlighted());
  EXPECT_EQ(menu->facts(), nullptr);
}

TEST_F(ModelMenuTest, FactsOfTheHighlightedModel) {
  ModelMenuInputs inputs;
  inputs.efforts[QStringLiteral("gpt-5-mini")] = ReasoningEffort::Low;
  // Setting onContext is what makes a context row exist. contextTokens of 700000 must read 600K
  // for every model, whatever each model's own context_tokens is.
  inputs.contextTokens = 700000;
  inputs.onContext = [](const QString&, qint64) {};
  ModelMenu* menu = open(QRectF(100, 700, 120, 36), inputs);
  menu->showCatalog(catalog());
  struct Case {
    const char* brand;
    const char* id;
    const char* status;
    const char* effort;
  };
  // Status texts come from api_status: idle, congested, busy and offline map to the four labels in
  // turn. Effort comes from the user's choice, then reasoning_level, then a prompt to choose.
  const std::vector<Case> cases = {
      {"openai", "gpt-5", "空闲", "高"},          // the model's default (reasoning_level "high")
      {"openai", "gpt-5-mini", "拥挤", "低"},     // the user's earlier choice wins
      {"anthropic", "claude", "繁忙", "请选择"},  // no default, no choice
      {"阿里云", "qwen", "暂无数据", "极致"},     // a default named by its label
  };
  for (const auto& each : cases) {
    menu->openBrandKey(QString::fromUtf8(each.brand));
    menu->highlight(QString::fromUtf8(each.id));
    ModelFacts* facts = menu->facts();
    ASSERT_NE(facts, nullptr) << each.id;
    EXPECT_EQ(facts->modelId(), QString::fromUtf8(each.id));
    EXPECT_EQ(facts->statusText(), QString::fromUtf8(each.status)) << each.id;
    EXPECT_EQ(facts->effortText(), QString::fromUtf8(each.effort)) << each.id;
    EXPECT_EQ(facts->contextText(), QStringLiteral("600K")) << each.id;
  }
}

TEST_F(ModelMenuTest, HoveringAnotherModelGivesItsOwnEffortState) {
  ModelMenuInputs inputs;
  inputs.onEffort = [](const QString&, ReasoningEffort) {};
  ModelMenu* menu = open(QRectF(100, 700, 120, 36), inputs);
  menu->showCatalog(catalog());
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5"));
  // A QPointer, so the comparison below still works if the first panel had been deleted.
  QPointer<ModelFacts> first = menu->facts();
  menu->highlight(QStringLiteral("gpt-5"));  // the same entry again keeps the panel
  EXPECT_EQ(menu->facts(), first.data());
  menu->highlight(QStringLiteral("gpt-5-mini"));
  ASSERT_NE(menu->facts(), nullptr);
  EXPECT_EQ(menu->facts()->modelId(), QStringLiteral("gpt-5-mini"));
  // gpt-5-mini has no reasoning_level and no stored choice, so it prompts to choose, even though
  // gpt-5 was shown just before.
  EXPECT_EQ(menu->facts()->effortText(), QStringLiteral("请选择"));
  EXPECT_FALSE(menu->facts()->hasContextRow());  // no context action: no context row
}

TEST_F(ModelMenuTest, PanelsBesideTheButton_FactsOnlyWhenThereIsRoom) {
  // Anchor from x 1,000 to 1,120, in the right half, so the facts panel must sit left of the list.
  ModelMenu* menu = open(QRectF(1000, 700, 120, 36));  // right half
  menu->showCatalog(catalog());
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5"));
  ASSERT_NE(menu->facts(), nullptr);
  EXPECT_LE(menu->factsRect().right(), menu->menuRect().left());
  // The list's right edge lines up with the button's right edge at 1,120. Its bottom is at 692, 8
  // px above the button's top at 700.
  EXPECT_EQ(menu->menuRect().right() + 1, 1120);
  EXPECT_EQ(menu->menuRect().bottom() + 1, 692);  // above the button, 8 px off
  EXPECT_LE(menu->factsRect().bottom() + 1, 692);

  window.resize(440, 800);  // facts width 156 < 160
  QCoreApplication::processEvents();
  EXPECT_EQ(menu->facts(), nullptr);
  // Losing the panel for lack of room keeps the highlight, so it comes back once the window is
  // wide again.
  EXPECT_TRUE(menu->highlighted());
  window.resize(1200, 800);
  QCoreApplication::processEvents();
  EXPECT_NE(menu->facts(), nullptr);
}

TEST_F(ModelMenuTest, EffortSubmenuChoosesAndClosesWithTheModel) {
  ModelMenu* menu = open();
  menu->showCatalog(catalog());
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5"));
  ModelFacts* facts = menu->facts();
  facts->openEffortMenu();
  ASSERT_NE(facts->openSubmenu(), nullptr);
  EXPECT_EQ(facts->openSubmenu()->labels(), (QStringList{"低", "高", "极致"}));
  // Index 1 is 高, gpt-5's default from reasoning_level high.
  EXPECT_EQ(facts->openSubmenu()->current(), 1);
  // Picking 极致 reports XHigh once, through the fixture's default onEffort. It also closes the menu
  // with gpt-5, so choosing an effort chooses the model too.
  facts->openSubmenu()->pick(2);
  EXPECT_EQ(efforts, (std::vector<std::pair<QString, ReasoningEffort>>{{"gpt-5", ReasoningEffort::XHigh}}));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closedWith, QStringLiteral("gpt-5"));
}

TEST_F(ModelMenuTest, ContextSubmenuTitledByTheModelsLimit) {
  ModelMenuInputs inputs;
  std::vector<std::pair<QString, qint64>> windows;
  inputs.onContext = [&](const QString& id, qint64 tokens) { windows.emplace_back(id, tokens); };
  ModelMenu* menu = open(QRectF(100, 700, 120, 36), inputs);
  menu->showCatalog(catalog());
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5-mini"));
  menu->facts()->openContextMenu();
  FactsSubmenu* submenu = menu->facts()->openSubmenu();
  ASSERT_NE(submenu, nullptr);
  // 200K in the title is gpt-5-mini's context_tokens of 200,000. No contextTokens input was given,
  // and the current index is 0.
  EXPECT_EQ(submenu->title(), QStringLiteral("上下文窗口 · 平台配置上限 200K"));
  EXPECT_EQ(submenu->labels(), (QStringList{"300K", "600K", "1M"}));
  EXPECT_EQ(submenu->current(), 0);
  // Opening the effort submenu closes this one first.
  menu->facts()->openEffortMenu();
  EXPECT_NE(menu->facts()->openSubmenu(), submenu);
  // The choice is reported with the model's id and also closes the menu with that model.
  menu->facts()->chooseContext(1000000);
  EXPECT_EQ(windows, (std::vector<std::pair<QString, qint64>>{{"gpt-5-mini", 1000000}}));
  EXPECT_EQ(closedWith, QStringLiteral("gpt-5-mini"));
}

TEST_F(ModelMenuTest, KeyboardMovesThroughRowsAndOpensTheFocusedOne) {
  ModelMenu* menu = open();
  menu->showCatalog(catalog());
  pressKey(menu, Qt::Key_Down);
  // Each key is sent straight to a widget, and arrows from a row go up to the menu. Return on row
  // 0 at the brand level opens OpenAI.
  pressKey(menu->rows()[0], Qt::Key_Down);  // from a row the arrows reach the menu, not the scroll area
  pressKey(menu->rows()[0], Qt::Key_Return);
  EXPECT_EQ(menu->openBrand(), QStringLiteral("openai"));
  // Left on a model row goes back to the brand level.
  pressKey(menu->rows()[1], Qt::Key_Left);
  EXPECT_FALSE(menu->openBrand());
  // At the brand level, row 1 is Anthropic. After opening it, row 1 is claude (row 0 is the back
  // row), so Return picks it.
  pressKey(menu->rows()[1], Qt::Key_Return);
  EXPECT_EQ(menu->openBrand(), QStringLiteral("anthropic"));
  pressKey(menu->rows()[1], Qt::Key_Return);
  EXPECT_EQ(closedWith, QStringLiteral("claude"));
}

TEST_F(ModelMenuTest, FailureAndEmptyCatalogue_ShowAnAlertThatClosesWithNothing) {
  ModelMenu* failed = open();
  failed->showFailure(QStringLiteral("模型列表加载失败，请重新打开重试"));
  EXPECT_EQ(failed->failure(), QStringLiteral("模型列表加载失败，请重新打开重试"));
  pressKey(failed, Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
  // Escape on the failure alert closes with no model.
  EXPECT_FALSE(closedWith);

  ModelMenu* empty = open();
  empty->showCatalog(ModelCatalogChoice{{}, QString()});
  EXPECT_EQ(empty->failure(), QStringLiteral("暂无可用模型"));
  // A press outside the alert dismisses it as well.
  click(empty, QPoint(5, 5));
  // closes is cumulative across both menus, hence 2.
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(closedWith);
}

// ---- the button on the real workspace state ----

class ModelPickerButtonTest : public WorkspaceStateTest {
 protected:
  // Held by the fixture, declared before the window, so the button never outlives its state.
  std::unique_ptr<WorkspaceState>& signedIn(Json catalog = previewCatalog()) {
    // Serves every request a signed-in start makes, then starts the state. The fixture holds the
    // state so its lifetime covers the window's.
    storeToken();
    service.on("GET", "/api/v1/me").data(profile());
    service.on("GET", "/api/v1/catalog/models").data(catalog);
    service.on("GET", "/api/v1/conversations").data(Json::array());
    service.on("GET", "/api/v1/announcements/unread").data(false);
    held = startedState();
    return held;
  }

  ModelMenu* openedMenu(ModelPickerButton& button) {
    button.openMenu();
    ModelMenu* menu = button.openedMenu();
    if (!menu) return nullptr;
    // The button reloads the catalogue on each opening, so this waits until the menu stops loading
    // or closes. The menu is fetched again because it may have closed during the wait, which gives
    // nullptr.
    spinUntil([&] { return !button.openedMenu() || !button.openedMenu()->isLoading(); });
    return button.openedMenu();
  }

  QString stored(const QString& name) {
    auto found = store->entries.find(QStringLiteral("halvex_pref_") + name);
    // The marker lets a missing key show up in a failure message instead of as an empty string.
    // Stored values are JSON text, which is why strings come back quoted.
    return found == store->entries.end() ? QStringLiteral("<absent>") : found->second;
  }

  void makeWindow(WorkspaceState& state) {
    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    AppTheme::install(window.get(), clientTheme(Preferences{}, false));
    // The button is a child of the window, so replacing the window deletes it.
    button = new ModelPickerButton(state, window.get());
    button->move(100, 700);
    button->resize(button->sizeHint());
    window->show();
  }

  std::unique_ptr<WorkspaceState> held;
  std::unique_ptr<QWidget> window;
  ModelPickerButton* button = nullptr;
};

TEST_F(ModelPickerButtonTest, ShowsTheSelectedModelOrThePlaceholder) {
  auto& state = signedIn();
  makeWindow(*state);
  state->models().selectModel(QStringLiteral("claude"));
  EXPECT_EQ(button->text(), QStringLiteral("Claude Opus 长名字的模型用来检查两行的显示效果"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("选择模型 · Claude Opus 长名字的模型用来检查两行的显示效果"));
  EXPECT_TRUE(button->showsLogo());
  // local has no logo_url, so no logo is shown.
  state->models().selectModel(QStringLiteral("local"));  // no logo_url: the built-in style shows no logo
  EXPECT_FALSE(button->showsLogo());
  state->models().setCatalog({});
  // setCatalog alone is followed by an explicit changed() before the placeholder is checked.
  emit state->changed();
  EXPECT_EQ(button->text(), QStringLiteral("暂无模型"));
}

TEST_F(ModelPickerButtonTest, EffortAndContextAreRememberedPerModelThroughTheState) {
  auto& state = signedIn();
  // With c1 visible, a context choice is stored for that task.
  state->visibleConversation = QStringLiteral("c1");
  makeWindow(*state);
  // Taken before opening, so the next check proves exactly one reload per opening.
  const std::size_t loadsBefore = count("GET", "/api/v1/catalog/models");

  ModelMenu* menu = openedMenu(*button);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(count("GET", "/api/v1/catalog/models"), loadsBefore + 1);  // reloaded on opening
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5-mini"));
  // Choosing an effort closes the menu and also selects gpt-5-mini.
  menu->facts()->chooseEffort(ReasoningEffort::XHigh);
  EXPECT_EQ(button->openedMenu(), nullptr);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("gpt-5-mini"));
  EXPECT_EQ(state->models().effort(QStringLiteral("gpt-5-mini")).value(), ReasoningEffort::XHigh);

  menu = openedMenu(*button);
  ASSERT_NE(menu, nullptr);
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5"));
  EXPECT_EQ(menu->facts()->effortText(), QStringLiteral("高"));  // its own default, not the other's choice
  // A context choice selects gpt-5 and stores 600000 as the context of task c1.
  menu->facts()->chooseContext(600000);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("gpt-5"));
  EXPECT_EQ(state->models().taskContext(QStringLiteral("c1")), 600000);

  menu = openedMenu(*button);
  menu->openBrandKey(QStringLiteral("openai"));
  menu->highlight(QStringLiteral("gpt-5-mini"));
  // gpt-5-mini keeps its own XHigh, while the context shown is c1's, shared by every model.
  EXPECT_EQ(menu->facts()->effortText(), QStringLiteral("极致"));
  EXPECT_EQ(menu->facts()->contextText(), QStringLiteral("600K"));
  pressKey(menu, Qt::Key_Escape);  // dismissed: nothing changes
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("gpt-5"));

  // Stored keys are checked only after pending writes finish. Task keys combine the user id u1
  // with c1.
  runTask(state->models().writesDone());
  EXPECT_EQ(stored(QStringLiteral("defaultModel")), QStringLiteral("\"gpt-5\""));
  EXPECT_EQ(stored(QStringLiteral("task-model-u1:c1")), QStringLiteral("\"gpt-5\""));
  EXPECT_EQ(stored(QStringLiteral("task-context-u1:c1")), QStringLiteral("600000"));
}

TEST_F(ModelPickerButtonTest, TappingAModelRowSelectsIt) {
  auto& state = signedIn();
  makeWindow(*state);
  ModelMenu* menu = openedMenu(*button);
  ASSERT_NE(menu, nullptr);
  menu->openBrandKey(QStringLiteral("anthropic"));
  ModelMenuRow* row = menu->rows().at(1);
  // Clicks 20 px in and at mid-height of the claude row, through the press-and-release path of
  // click().
  click(row, QPoint(20, row->height() / 2));
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("claude"));
  EXPECT_EQ(button->openedMenu(), nullptr);
}

TEST_F(ModelPickerButtonTest, FailedReloadShowsTheRetryTextAndReopeningRetries) {
  auto& state = signedIn();
  makeWindow(*state);
  service.clearRoutes();
  // The first catalogue request fails with 500 exactly once, and later ones succeed.
  service.on("GET", "/api/v1/catalog/models").error(500, "INTERNAL").times(1);
  service.on("GET", "/api/v1/catalog/models").data(previewCatalog());
  ModelMenu* menu = openedMenu(*button);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->failure(), QStringLiteral("模型列表加载失败，请重新打开重试"));
  pressKey(menu, Qt::Key_Escape);
  // Reopening after a failure requests the catalogue again and now shows all four brands.
  menu = openedMenu(*button);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->failure().isEmpty());
  EXPECT_EQ(menu->brands().size(), 4u);
}

TEST_F(ModelPickerButtonTest, ButtonGoneBeforeTheCatalogueArrives_NothingIsApplied) {
  auto& state = signedIn();
  makeWindow(*state);
  service.clearRoutes();
  // A 150 ms delay keeps the menu loading while the button is deleted.
  service.on("GET", "/api/v1/catalog/models").data(previewCatalog()).delay(std::chrono::milliseconds(150));
  button->openMenu();
  QPointer<ModelMenu> menu = button->openedMenu();
  ASSERT_TRUE(menu);
  delete button;
  button = nullptr;
  // Waits past the delayed reply, then runs deferred deletions. The menu must be gone, so the late
  // catalogue reaches no button.
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(menu);
}

}  // namespace
}  // namespace halvex::testing
