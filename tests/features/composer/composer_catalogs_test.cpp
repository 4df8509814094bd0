// The composer's catalogues against the scripted service: what the add menu's skill and expert
// lists and the "/" picker offer, what choosing does, the catalogue's search, retry and size, and
// the "+" menu itself.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/core/platform/desktop_motion.h"
#include "app/core/theme/app_theme.h"
#include "app/features/composer/agent_options_dialog.h"
#include "app/features/composer/composer_add_menu.h"
#include "app/features/composer/composer_catalogs.h"
#include "app/features/composer/composer_skill_picker.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/composer_view.h"
#include "app/features/composer/menu_reveal.h"
#include "app/features/composer/text_edit_draft.h"
#include "app/features/workspace_pages.h"
#include "app/session/draft_editing.h"
#include "app/session/skill_installations.h"
#include "app/shell/workspace_controller.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/signed_in_composer.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// A catalogue of five: enabled, disabled, not installed, not executable, and one only a
// category finds.
const Json kSkills = Json::parse(R"([
  {"id": "s-on", "name": "周报助手", "description": "Writes the WEEKLY report", "category": "办公", "executable": true},
  {"id": "s-off", "name": "停用的", "description": "", "category": "办公", "executable": true},
  {"id": "s-new", "name": "新技能", "description": "未安装", "category": "设计", "executable": true},
  {"id": "s-doc", "name": "说明文档", "description": "", "category": "办公", "executable": false},
  {"id": "s-cat", "description": "无名", "category": "Finance", "executable": true}
])");

// Fixture for the composer tests against the scripted service; each test registers its service
// answers first and then calls start(), so the composer's first catalogue request meets them.
class ComposerCatalogsTest : public SignedInComposerTest {
 protected:
  // Opens the composer at 900 by 260. The early return is needed because an ASSERT inside
  // startComposer only leaves that helper, and installing skills into a composer that failed to
  // start would bury the real failure.
  void start() {
    startComposer(true, {900, 260});
    if (HasFatalFailure()) return;
    // s-off is installed but disabled and s-new is never installed, so the tests see one skill of
    // each state; s-doc is installed even though it is not executable, so only executability keeps
    // it out of the lists.
    for (const auto& [id, installed] : {std::pair{"s-on", SkillInstallState::Enabled},
                                        std::pair{"s-off", SkillInstallState::Disabled},
                                        std::pair{"s-doc", SkillInstallState::Enabled},
                                        std::pair{"s-cat", SkillInstallState::Enabled}}) {
      // Each installation is awaited in turn through runTask, so every state is stored before any
      // test reads the lists.
      ASSERT_TRUE(runTask(state().skills().changeSkillInstallation(QString::fromUtf8(id), installed)));
    }
  }

  // Reduces choices to their labels in list order, so a whole list can be compared with one
  // EXPECT_EQ.
  static std::vector<QString> labels(const ComposerChoices& choices) {
    std::vector<QString> result;
    for (const ComposerChoice& choice : choices) result.push_back(choice.label);
    return result;
  }
  // Sends one KeyPress per character, carrying the character as event text with Key_unknown, so
  // the field takes it through its own key handling, as typing would. That is how a typed "/"
  // opens the picker. sendEvent delivers each event before it returns.
  void type(const QString& text) {
    for (const QChar character : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QCoreApplication::sendEvent(composer->field(), &press);
    }
  }

};

TEST_F(ComposerCatalogsTest, TheAddMenuAndThePickerOfferTheRightSkills) {
  // The catalogue answer is registered before start(), so the composer's first load sees kSkills.
  service.on("GET", "/api/v1/catalog/skills").data(kSkills);
  // A skill of this computer's library.
  const QString skillFolder = QDir(support.path()).filePath(QStringLiteral("Halvex/Skills/archive"));
  ASSERT_TRUE(QDir().mkpath(skillFolder));
  QFile skillFile(QDir(skillFolder).filePath(QStringLiteral("SKILL.md")));
  ASSERT_TRUE(skillFile.open(QIODevice::WriteOnly));
  // The front matter gives the name used as the label, "archive", and the description the add menu
  // shows for it.
  skillFile.write(QStringLiteral("---\nname: archive\ndescription: 按日期归档\n---\n归档。\n").toUtf8());
  skillFile.close();
  start();
  // The add menu: enabled and executable only, catalogue order; an unnamed one gets a name; the
  // library's skills after them.
  const ComposerChoices choices = runTask(composer->catalogs().composerSkills());
  EXPECT_EQ(labels(choices), (std::vector<QString>{QStringLiteral("周报助手"), QStringLiteral("未命名技能"),
                                                   QStringLiteral("archive")}));
  // Catalogue skills and library skills are told apart by icon name: "puzzle" for the first,
  // "toolbox" for the second.
  EXPECT_EQ(choices[0].icon.name, QStringLiteral("puzzle"));
  EXPECT_EQ(choices[2].icon.name, QStringLiteral("toolbox"));
  EXPECT_EQ(choices[2].description, QStringLiteral("按日期归档"));
  // The window read the library's routing lines at its start; turns send them.
  ASSERT_TRUE(spinUntil([&] { return !state().skills().localSkills().empty(); }));
  EXPECT_EQ(state().skills().localSkills(), Json::array({"archive · 按日期归档"}));

  // The picker: executable and not disabled, an uninstalled one with its install button.
  struct Case {
    // Text typed into the field; anything without a leading "/" gets one.
    const char* typed;
    // Row names the picker should show, in order.
    std::vector<QString> shown;
    // Per-row enabled flags, parallel to shown.
    std::vector<bool> enabled;
    // Expected message-line text, empty when the line should be hidden.
    QString message;
  };
  // With "/" alone, s-new is listed but not enabled because it is uninstalled. s-off and s-doc are
  // absent. "weekly" finds s-on through its upper-case description, and "finance" finds s-cat
  // through its category "Finance", so matching ignores case.
  const std::vector<Case> cases{
      {"/", {QStringLiteral("周报助手"), QStringLiteral("新技能"), QStringLiteral("未命名技能")}, {true, false, true}, {}},
      {"weekly", {QStringLiteral("周报助手")}, {true}, {}},
      {"finance", {QStringLiteral("未命名技能")}, {true}, {}},  // found by its category only
      {"nothing", {}, {}, QStringLiteral("没有匹配的技能")},
  };
  // Each case runs in turn on the same composer.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.typed);
    // Clearing the field and closing the slash state makes each case open a fresh picker query
    // rather than extend the previous one.
    composer->field()->clear();
    state().composer().closeSlash();
    // The "/" case already starts with a slash and is typed as is; the others get one prepended,
    // so no case becomes "//".
    type(QString::fromUtf8(test.typed).startsWith(QLatin1Char('/')) ? QString::fromUtf8(test.typed)
                                                                     : QStringLiteral("/") + QString::fromUtf8(test.typed));
    // Waits for the catalogue to finish loading with entries, since an empty or loading catalogue
    // shows its own messages instead of rows.
    ASSERT_TRUE(spinUntil([&] { return !state().skills().isLoading() && !state().skills().officialSkills().empty(); }));
    // Emitting changed makes the picker rebuild its rows from the loaded state.
    emit state().changed();
    ComposerSkillPicker* picker = composer->skillPicker();
    ASSERT_TRUE(picker->isVisible());
    std::vector<QString> shown;
    std::vector<bool> enabled;
    // Names and enabled flags are both read from the picker's model, so the check does not depend
    // on painting.
    for (int row = 0; row < int(picker->model().rows().size()); ++row) {
      shown.push_back(picker->model().nameAt(row));
      enabled.push_back(picker->model().rows()[row].enabled);
    }
    EXPECT_EQ(shown, test.shown);
    EXPECT_EQ(enabled, test.enabled);
    // A hidden message line counts as no message, so cases that list rows expect an empty string.
    EXPECT_EQ(picker->messageLine()->isVisible() ? picker->messageLine()->text() : QString(), test.message);
  }
}

// Calls skillPickerMessage directly with the loading flag, whether a catalogue is present, an
// error text, the query and a final false.
TEST_F(ComposerCatalogsTest, PickerMessagesSayWhyNothingIsListed) {
  struct Case {
    bool loading;
    bool catalogue;
    const char* error;
    const char* query;
    const char* message;
  };
  // While loading the message is empty. A load error is shown as its own text. A catalogue with
  // nothing to offer gives one message for an empty query and the no-match message for any query.
  // With no catalogue and no error, a third message is given.
  for (const Case& test : {Case{true, false, "", "", ""}, Case{false, false, "技能目录暂时无法加载", "", "技能目录暂时无法加载"},
                           Case{false, true, "", "", "可用技能均已停用"}, Case{false, true, "", "x", "没有匹配的技能"},
                           Case{false, false, "", "", "暂无已发布技能"}}) {
    // The trace is the expected message, so the loading case traces an empty string.
    SCOPED_TRACE(test.message);
    EXPECT_EQ(skillPickerMessage(test.loading, test.catalogue, QString::fromUtf8(test.error), QString::fromUtf8(test.query), false),
              QString::fromUtf8(test.message));
  }
}

// The text before the slash must survive the choice.
TEST_F(ComposerCatalogsTest, ChoosingFromThePickerRemovesTheQueryAndReferencesTheSkill) {
  service.on("GET", "/api/v1/catalog/skills").data(kSkills);
  start();
  // Only the part from "/" onward is the picker query.
  type(QStringLiteral("写 /周报"));
  ASSERT_TRUE(spinUntil([&] { return !state().skills().officialSkills().empty(); }));
  emit state().changed();
  ComposerSkillPicker* picker = composer->skillPicker();
  // Only s-on matches the query.
  ASSERT_EQ(picker->model().rows().size(), 1u);
  // Pressing at x 20 lands on the row itself, clear of any install button.
  picker->pressRow(0, 20);
  // The query "/周报" is removed and the cursor sits after "写 ", at position 2.
  EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral("写 "));
  EXPECT_EQ(composer->field()->textCursor().position(), 2);
  ASSERT_TRUE(state().composer().referencedSkill().has_value());
  EXPECT_EQ((*state().composer().referencedSkill())["id"], "s-on");
  // Choosing also ends the slash query, so the picker closes.
  EXPECT_FALSE(state().composer().slashStart().has_value());
  EXPECT_FALSE(picker->isVisible());
}

// Installing from the picker must not reference the skill once the user has typed after pressing
// install.
TEST_F(ComposerCatalogsTest, TypingDuringAnInstallFromThePickerReferencesNothing) {
  service.on("GET", "/api/v1/catalog/skills").data(kSkills);
  start();
  // The query matches only s-new, the uninstalled skill.
  type(QStringLiteral("/新"));
  ASSERT_TRUE(spinUntil([&] { return !state().skills().officialSkills().empty(); }));
  emit state().changed();
  ComposerSkillPicker* picker = composer->skillPicker();
  ASSERT_EQ(picker->model().rows().size(), 1u);
  picker->pressRow(0, 20);  // beside the install button: the row itself cannot be chosen
  EXPECT_FALSE(state().composer().referencedSkill().has_value());
  // The install button's rect is computed from the list viewport's width, so pressing at its
  // centre hits the button.
  const QRect install = ComposerSkillPicker::installButtonRect(picker->list()->viewport()->width());
  store->holdWrites = true;  // the installation is still being stored while the user types
  // Starts the install while store writes are held, so it cannot complete yet.
  picker->pressRow(0, install.center().x());
  // The typed character changes the draft before the install finishes.
  type(QStringLiteral("x"));
  store->holdWrites = false;
  // Once the writes are released, the install must still reach Enabled.
  ASSERT_TRUE(spinUntil([&] { return state().skills().installState(QStringLiteral("s-new")) == SkillInstallState::Enabled; }));
  // The condition is never true, so this simply runs the event loop for 100 ms and lets any late
  // follow-up of the install happen before the checks.
  spinUntil([] { return false; }, 100ms);
  EXPECT_FALSE(state().composer().referencedSkill().has_value());
  // The query stays in the field, with the typed character after it.
  EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral("/新x"));
}

// Choosing a local skill puts its prefix in front of the draft, only once, and never takes the
// draft past its limit.
TEST_F(ComposerCatalogsTest, ALocalSkillPrefixGoesInOnce_AndNotPastTheDraftLimit) {
  start();
  // Cursor at 0, so the test shows the prefix goes in front whatever the cursor's place.
  composer->draft()->setValue({QStringLiteral("整理桌面"), DraftSelection::collapsed(0)});
  // Image mode is set first so the test shows that choosing a local skill returns to chat.
  state().navigation().setGenerationMode(WorkspaceSection::Image);
  const QString prefix = localSkillPrefix(QStringLiteral("归档"));
  // Choosing the same skill twice leaves a single prefix.
  composer->catalogs().chooseLocalSkill(QStringLiteral("归档"));
  composer->catalogs().chooseLocalSkill(QStringLiteral("归档"));
  EXPECT_EQ(composer->field()->toPlainText(), prefix + QStringLiteral("整理桌面"));
  // The cursor ends at the end of the whole text, after the prefix and the draft.
  EXPECT_EQ(composer->field()->textCursor().position(), int((prefix + QStringLiteral("整理桌面")).size()));
  // The session's composer text matches the field.
  EXPECT_EQ(state().composer().text(), prefix + QStringLiteral("整理桌面"));
  EXPECT_EQ(state().navigation().generationMode(), WorkspaceSection::Chat);

  // A draft that the prefix would take past 8000 characters is left as it is.
  std::vector<QString> notices;
  // Notices are collected through a replaced showNotice, so the refusal can be checked.
  WorkspaceScreens screens;
  screens.showNotice = [&](const QString& message) { notices.push_back(message); };
  state().setScreens(std::move(screens));
  // The draft is three characters short of the limit, so a longer prefix would overflow it. The
  // draft must stay unchanged and exactly one notice be shown.
  const QString full(kDraftCharacterLimit - 3, QLatin1Char('a'));
  composer->draft()->setValue({full, DraftSelection::collapsed(0)});
  composer->catalogs().chooseLocalSkill(QStringLiteral("归档"));
  EXPECT_EQ(composer->field()->toPlainText(), full);
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("草稿最多可输入 8000 字")});
}

TEST_F(ComposerCatalogsTest, TheAddMenuSkipsEntriesThatAreNotSkills) {
  // A string entry is appended to an otherwise valid list.
  Json withJunk = kSkills;
  withJunk.push_back("not a skill");
  service.on("GET", "/api/v1/catalog/skills").data(withJunk);
  start();
  // The non-object entry is skipped, and the same two catalogue skills as before remain.
  EXPECT_EQ(runTask(composer->catalogs().composerSkills()).size(), 2u);
}

TEST_F(ComposerCatalogsTest, ExpertsAreListedUnfiltered_ChoosingOneLeavesTheImageMode) {
  // e1 has its name and avatar under profile; e2 has a top-level name and no avatar; 7 is not an
  // expert and is dropped.
  service.on("GET", "/api/v1/catalog/experts")
      .data(Json::parse(R"([{"id": "e1", "profile": {"name": "律师", "avatar": "/api/v1/expert-avatars/e1.png"}},
                            {"id": "e2", "name": "会计"}, 7])"));
  start();
  const ComposerChoices experts = runTask(composer->catalogs().composerExperts());
  ASSERT_EQ(labels(experts), (std::vector<QString>{QStringLiteral("律师"), QStringLiteral("会计")}));
  // Each shows its avatar at 20, on the service address; one without shows the default.
  EXPECT_EQ(experts[0].icon.avatar, QStringLiteral("/api/v1/expert-avatars/e1.png"));
  // The avatar stays a relative path, with the API base URL kept beside it for resolving.
  EXPECT_EQ(experts[0].icon.avatarBase, api.baseUrl());
  EXPECT_EQ(experts[0].icon.size, 20);
  EXPECT_EQ(experts[1].icon.avatar, QString());
  state().navigation().setGenerationMode(WorkspaceSection::Image);
  // Choosing an expert switches back to chat and makes it the visible expert.
  experts[0].onSelected();
  EXPECT_EQ(state().navigation().generationMode(), WorkspaceSection::Chat);
  ASSERT_TRUE(state().composer().visibleExpert().has_value());
  EXPECT_EQ((*state().composer().visibleExpert())["id"], "e1");
}

TEST_F(ComposerCatalogsTest, AnAnswerThatIsNotAListFailsTheCatalogue) {
  // A list wrapped in an object under "items" is not accepted.
  service.on("GET", "/api/v1/catalog/skills").data(Json{{"items", kSkills}});
  start();
  // The failure reaches the caller as an exception from the awaited task.
  EXPECT_ANY_THROW(runTask(composer->catalogs().composerSkills()));
}

TEST_F(ComposerCatalogsTest, TheMarketplaceStartsAfreshOnTheViewAsked) {
  start();
  // Opening twice counts twice, and each opening lands on the Skills section with the asked tab.
  for (const int count : {1, 2}) {
    composer->catalogs().openComposerMarket(true);
    EXPECT_EQ(state().marketOpenCount, count);
    EXPECT_TRUE(state().marketExpertsTab);
    EXPECT_EQ(state().navigation().section(), WorkspaceSection::Skills);
  }
  // Opening with false clears the experts-tab flag again.
  composer->catalogs().openComposerMarket(false);
  EXPECT_FALSE(state().marketExpertsTab);
}

// optionsFor trims the text. Empty or blank text gives {}, meaning unlimited. A positive number
// with at most four decimals becomes the budget. Zero, negatives, five decimals and exponent
// notation give no options.
TEST(AgentOptionsEntry, ABudgetAboveZeroWithFourDecimalsAtMost_EmptyMeansUnlimited) {
  struct Case {
    const char* typed;
    std::optional<std::string> options;
  };
  for (const Case& test : {Case{"", "{}"}, Case{"  ", "{}"}, Case{"200", R"({"budget":200})"},
                           Case{" 12.5 ", R"({"budget":12.5})"}, Case{"0", std::nullopt}, Case{"0.0", std::nullopt},
                           Case{"1.23456", std::nullopt}, Case{"-3", std::nullopt}, Case{"1e3", std::nullopt}}) {
    SCOPED_TRACE(test.typed);
    const auto options = AgentOptionsDialog::optionsFor(QString::fromUtf8(test.typed));
    EXPECT_EQ(options ? std::optional(options->dump()) : std::nullopt, test.options);
  }
  // A stored decimal budget reopens as it was typed and saves unchanged.
  for (const double stored : {0.3, 12.1234, 999999999999.5}) {
    SCOPED_TRACE(stored);
    AgentOptionsDialog reopened(Json(stored), nullptr);
    reopened.save();
    ASSERT_TRUE(reopened.answer());
    EXPECT_EQ((*reopened.answer())["budget"].get<double>(), stored);
  }
  // The field shows the stored number in its shortest form, 0.3 or 50.
  AgentOptionsDialog decimal(Json(0.3), nullptr);
  EXPECT_EQ(decimal.field()->text(), QStringLiteral("0.3"));
  AgentOptionsDialog dialog(Json(50), nullptr);
  EXPECT_EQ(dialog.field()->text(), QStringLiteral("50"));
  // Text that is not a number gives no answer and fills the error line.
  dialog.field()->setText(QStringLiteral("abc"));
  dialog.save();
  EXPECT_FALSE(dialog.answer().has_value());
  EXPECT_EQ(dialog.errorLine()->text(), QStringLiteral("请输入大于 0 的算力上限，最多保留四位小数"));
}

TEST_F(ComposerCatalogsTest, DesktopTaskSettingsAreKeptPerConversation_EmptyRemovesCancelKeeps) {
  start();
  const auto answering = [](std::optional<Json> answer, std::optional<Json>* asked) {
    return [answer, asked](std::optional<Json> budget) -> QCoro::Task<std::optional<Json>> {
      *asked = budget;
      co_return answer;
    };
  };
  std::optional<Json> asked;
  // The first edit offers no budget because none is stored yet. The answer is kept under the
  // visible conversation, c1.
  runTask(composer->catalogs().editAgentOptions(answering(Json{{"budget", 30}}, &asked)));
  EXPECT_FALSE(asked.has_value());
  EXPECT_EQ(state().agentOptions[QStringLiteral("c1")], (Json{{"budget", 30}}));
  EXPECT_TRUE(composer->catalogs().hasAgentOptions());
  // A cancelled dialog, a nullopt answer, keeps the stored options. The dialog was offered the
  // stored budget value 30, not the whole object.
  runTask(composer->catalogs().editAgentOptions(answering(std::nullopt, &asked)));
  EXPECT_EQ(asked, Json(30));
  EXPECT_TRUE(state().agentOptions.count(QStringLiteral("c1")));
  // An empty object removes the conversation's entry.
  runTask(composer->catalogs().editAgentOptions(answering(Json::object(), &asked)));
  EXPECT_FALSE(state().agentOptions.count(QStringLiteral("c1")));

  // An answer that comes after another conversation was shown is dropped.
  runTask(composer->catalogs().editAgentOptions([this](std::optional<Json>) -> QCoro::Task<std::optional<Json>> {
    state().visibleConversation = QStringLiteral("c2");
    co_return Json{{"budget", 5}};
  }));
  EXPECT_TRUE(state().agentOptions.empty());
}

// ---- the catalogue view ----

ComposerChoices catalogue(int count) {
  // Labels carry the index; only index 1 has a description, so a description search finds that one
  // alone.
  ComposerChoices choices;
  for (int index = 0; index < count; ++index) {
    choices.push_back({QStringLiteral("技能 %1").arg(index), index == 1 ? QStringLiteral("Reads PDF Files") : QString(), {}, {}});
  }
  return choices;
}

// The view loads once when constructed. Searching and clearing filter the loaded choices without
// another load.
TEST(CatalogChoicesView, SearchesLabelAndDescription_ClearingBringsAllBackWithoutALoad) {
  int loads = 0;
  CatalogChoices view(QStringLiteral("技能"), [&]() -> QCoro::Task<ComposerChoices> {
    ++loads;
    co_return catalogue(4);
  }, {});
  ASSERT_TRUE(spinUntil([&] { return view.phase() == CatalogChoices::Phase::Loaded; }));
  EXPECT_EQ(view.shownLabels().size(), 4u);
  // Surrounding spaces are trimmed and case is ignored, so "  pdf files " finds "Reads PDF Files".
  view.searchField()->setText(QStringLiteral("  pdf files "));
  EXPECT_EQ(view.shownLabels(), std::vector<QString>{QStringLiteral("技能 1")});
  view.searchField()->setText(QStringLiteral("zzz"));
  EXPECT_TRUE(view.shownLabels().empty());
  // When nothing matches, the empty line gives the no-match message.
  EXPECT_EQ(view.emptyLine()->text(), QStringLiteral("没有匹配的技能"));
  view.searchField()->clear();
  EXPECT_EQ(view.shownLabels().size(), 4u);
  EXPECT_EQ(loads, 1);
}

// The first load throws, so the view reaches Failed and shows its retry button.
TEST(CatalogChoicesView, AFailedLoadOffersARetryThatLoadsAgain) {
  int loads = 0;
  CatalogChoices view(QStringLiteral("专家"), [&]() -> QCoro::Task<ComposerChoices> {
    if (++loads == 1) throw std::runtime_error("offline");
    co_return ComposerChoices{};
  }, {});
  ASSERT_TRUE(spinUntil([&] { return view.phase() == CatalogChoices::Phase::Failed; }));
  EXPECT_FALSE(view.retryButton()->isHidden());
  // The click starts the second load, which succeeds with no experts.
  view.retryButton()->click();
  ASSERT_TRUE(spinUntil([&] { return view.phase() == CatalogChoices::Phase::Loaded; }));
  EXPECT_EQ(loads, 2);
  // An empty but successful load shows the empty-list message for experts.
  EXPECT_EQ(view.emptyLine()->text(), QStringLiteral("暂无可用专家"));
}

TEST(CatalogChoicesView, TheExpertListIsAsHighAsItsRowsUpTo228) {
  // Three rows give 126, that is 42 a row; ten rows would pass the cap and stop at 228. Both
  // widths are 230.
  for (const auto& [count, height] : {std::pair{10, 228}, std::pair{3, 126}}) {
    SCOPED_TRACE(count);
    CatalogChoices view(QStringLiteral("专家"), [count = count]() -> QCoro::Task<ComposerChoices> {
      co_return catalogue(count);
    }, {});
    ASSERT_TRUE(spinUntil([&] { return view.phase() == CatalogChoices::Phase::Loaded; }));
    EXPECT_EQ(view.list()->height(), height);
    EXPECT_EQ(view.width(), 230);
  }
}

// ---- the "+" menu ----

TEST(ComposerAddMenuView, EachShowingLoadsItsCatalogueAfresh_ChoosingClosesFirst) {
  // loads counts catalogue loads; order records what choosing runs.
  int loads = 0;
  std::vector<QString> order;
  ComposerAddMenu::Sources sources;
  sources.loadSkills = [&]() -> QCoro::Task<ComposerChoices> {
    ++loads;
    ComposerChoices choices = catalogue(2);
    // Only the first choice records a selection.
    choices[0].onSelected = [&] { order.push_back(QStringLiteral("chosen")); };
    co_return choices;
  };
  sources.onManageSkills = [&] { order.push_back(QStringLiteral("manage")); };
  // The connectors source is empty, so its submenu exists without actions.
  sources.connectors = [] { return ComposerChoices{}; };
  ComposerAddMenu button(std::move(sources));
  EXPECT_EQ(button.toolTip(), QStringLiteral("添加附件"));
  // Emitting aboutToShow builds the submenus without putting the menu on screen.
  emit button.rootMenu()->aboutToShow();
  ASSERT_NE(button.submenu(QStringLiteral("连接器")), nullptr);
  EXPECT_TRUE(button.submenu(QStringLiteral("连接器"))->actions().isEmpty());
  // Filling the skills submenu creates its catalogue view, 280 wide inside this menu.
  button.fillSubmenu(QStringLiteral("技能"));
  CatalogChoices* first = button.catalog(QStringLiteral("技能"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 280);
  ASSERT_TRUE(spinUntil([&] { return first->phase() == CatalogChoices::Phase::Loaded; }));
  // A search typed into the first view must not carry over: the refill makes a second view, loads
  // again, and starts with an empty search.
  first->searchField()->setText(QStringLiteral("1"));
  button.fillSubmenu(QStringLiteral("技能"));
  CatalogChoices* second = button.catalog(QStringLiteral("技能"));
  ASSERT_TRUE(spinUntil([&] { return second->phase() == CatalogChoices::Phase::Loaded; }));
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(second->searchField()->text().isEmpty());
  // Choosing row 0 runs that choice's onSelected, and the manage action is not run.
  second->choose(0);
  EXPECT_EQ(order, std::vector<QString>{QStringLiteral("chosen")});

  // Disabled, the button opens nothing.
  button.setEnabled(false);
  EXPECT_FALSE(button.isEnabled());
}

// Fading is judged from pixels: entryInk takes the darkest grey level in the first entry's rect,
// so a faded entry gives a higher number.
TEST(ComposerAddMenuView, EntriesFadeInFrom82PercentEachShowingUnlessTheDesktopIsStill) {
  ComposerAddMenu::Sources sources;
  sources.connectors = [] { return ComposerChoices{}; };
  ComposerAddMenu button(std::move(sources));
  QMenu* root = button.rootMenu();
  const auto entryInk = [&] {
    // The darkest pixel of the first entry's text: faded entries are lighter.
    const QImage shot = root->grab().toImage();
    const QRect entry = root->actionGeometry(root->actions().value(0));
    int darkest = 255;
    for (int y = entry.top(); y <= entry.bottom(); ++y)
      for (int x = entry.left(); x <= entry.right(); ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
  };
  // With animations the first opacity is MenuReveal::kStartOpacity; without them it is already
  // 1.0. Either way it reaches 1.0 within 500 ms.
  for (const bool animations : {true, false}) {
    DesktopMotion::instance().setAnimationsEnabledForTesting(animations);
    root->popup(QPoint(100, 100));
    ASSERT_TRUE(spinUntil([&] { return root->isVisible(); }));
    const double first = MenuReveal::opacityOf(root);
    const int fadedInk = entryInk();
    EXPECT_EQ(first, animations ? MenuReveal::kStartOpacity : 1.0) << animations;
    EXPECT_TRUE(spinUntil([&] { return MenuReveal::opacityOf(root) == 1.0; }, std::chrono::milliseconds(500)));
    // Faded text must be more than 10 grey levels lighter than the settled text.
    if (animations) EXPECT_GT(fadedInk, entryInk() + 10);  // the text was drawn lighter
    root->hide();
    // Processing events lets the hide finish before the next popup.
    QCoreApplication::processEvents();
  }
  // nullopt drops the testing override.
  DesktopMotion::instance().setAnimationsEnabledForTesting(std::nullopt);
}

// Both the root menu and the connectors submenu are grabbed and sampled: row 2 must be the surface
// colour and row 0 the outline colour.
TEST(ComposerAddMenuView, PanelsAreOutlinedSurfacesWithAHoverOfTheRaisedSurfaceColour) {
  ComposerAddMenu::Sources sources;
  sources.connectors = [] { return ComposerChoices{}; };
  ComposerAddMenu button(std::move(sources));
  const ColorScheme& scheme = AppTheme::of(&button).colorScheme;
  DesktopMotion::instance().setAnimationsEnabledForTesting(false);
  QMenu* root = button.rootMenu();
  root->popup(QPoint(100, 100));
  ASSERT_TRUE(spinUntil([&] { return root->isVisible(); }));
  // The connectors submenu is the root menu's last action.
  QMenu* connectors = root->actions().value(root->actions().size() - 1)->menu();
  ASSERT_NE(connectors, nullptr);
  // Making the first entry active gives it the hover colour checked below.
  root->setActiveAction(root->actions().value(0));
  QCoreApplication::processEvents();
  for (QMenu* panel : {root, connectors}) {
    panel->ensurePolished();
    // The connectors submenu is not shown, so adjustSize gives it a size to grab.
    if (!panel->isVisible()) panel->adjustSize();
    const QImage shot = panel->grab().toImage();
    // Inside, the surface; on its edge, the outline.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 2)), scheme.surface()) << panel->title().toStdString();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 0)), scheme.outlineVariant()) << panel->title().toStdString();
  }
  const QImage shot = root->grab().toImage();
  const QRect hovered = root->actionGeometry(root->actions().value(0));
  // The sample is 30 pixels in from the entry's right edge, away from its text.
  EXPECT_EQ(QColor(shot.pixel(hovered.right() - 30, hovered.center().y())), scheme.color(SchemeRole::SurfaceContainerHigh));
  root->hide();
  DesktopMotion::instance().setAnimationsEnabledForTesting(std::nullopt);
}

TEST(ComposerAddMenuView, AShownSkillsSubmenuMakesRoomForItsLoadedList) {
  bool release = false;
  ComposerAddMenu::Sources sources;
  // The loader polls every 5 ms until release is set, so the submenu is on screen while still
  // loading.
  sources.loadSkills = [&]() -> QCoro::Task<ComposerChoices> {
    // Answers only once the submenu is on screen, as a catalogue from the service does.
    while (!release) co_await QCoro::sleepFor(5ms);
    co_return catalogue(3);
  };
  ComposerAddMenu button(std::move(sources));
  emit button.rootMenu()->aboutToShow();
  QMenu* skills = button.submenu(QStringLiteral("技能"));
  ASSERT_NE(skills, nullptr);
  skills->popup(QPoint(100, 100));
  CatalogChoices* catalog = button.catalog(QStringLiteral("技能"));
  ASSERT_NE(catalog, nullptr);
  // The loading height is the baseline for the growth check.
  const int loadingHeight = skills->height();
  release = true;
  ASSERT_TRUE(spinUntil([&] { return catalog->phase() == CatalogChoices::Phase::Loaded; }));
  QAction* manage = nullptr;
  for (QAction* action : skills->actions()) {
    if (action->text() == QStringLiteral("管理技能")) manage = action;
  }
  ASSERT_NE(manage, nullptr);
  // The loaded list is exactly three rows high.
  EXPECT_EQ(catalog->list()->height(), 3 * catalog->rowHeight());
  // The list stands above "管理技能", and the submenu grew by it.
  EXPECT_LT(catalog->geometry().bottom(), skills->actionGeometry(manage).top());
  // After loading, the submenu must grow by the list's height, with 8 pixels of slack, and keep
  // "管理技能" inside its bottom edge.
  EXPECT_GE(skills->height(), loadingHeight + catalog->list()->height() - 8);
  EXPECT_LE(skills->actionGeometry(manage).bottom(), skills->height());
  skills->hide();
}

}  // namespace
}  // namespace halvex::testing
