// The default model, the model and context remembered per conversation, and their writes.

#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

class ModelChoiceTest : public WorkspaceStateTest {
 protected:
  // Scripts the sign-in with the given catalogue, no conversations and no unread announcements,
  // then starts the state.
  std::unique_ptr<WorkspaceState> signedInWith(const Json& catalog) {
    storeToken();
    service.on("GET", "/api/v1/me").data(profile());
    service.on("GET", "/api/v1/catalog/models").data(catalog);
    service.on("GET", "/api/v1/conversations").data(Json::array());
    service.on("GET", "/api/v1/announcements/unread").data(false);
    return startedState();
  }
  // Preferences are stored as JSON text under "halvex_pref_" plus the name, so a model id reads
  // back quoted, as "\"c\"". A missing entry gives "<absent>".
  QString stored(const char* name) {
    auto found = store->entries.find(QStringLiteral("halvex_pref_") + QString::fromUtf8(name));
    return found == store->entries.end() ? QStringLiteral("<absent>") : found->second;
  }
};

TEST_F(ModelChoiceTest, DefaultModel_FollowsTheRulesInOrder) {
  struct Case {
    const char* what;
    Json catalog;
    const char* expected;
  };
  // The rules in order: an empty catalogue gives an empty id. Otherwise a row marked
  // platform_default wins over earlier rows. Failing that, the first row whose provider_mode is
  // not mock wins, and if every row is mock, the first row.
  const std::vector<Case> cases = {
      {"empty catalogue", Json::array(), ""},
      {"platform default", Json::array({{{"id", "a"}}, {{"id", "b"}, {"platform_default", true}}}), "b"},
      {"first non-mock", Json::array({{{"id", "a"}, {"provider_mode", "mock"}}, {{"id", "b"}}}), "b"},
      {"all mock: the first", Json::array({{{"id", "a"}, {"provider_mode", "mock"}}}), "a"},
  };
  auto state = makeState();
  for (const auto& each : cases) {
    state->models().setCatalog(rows(each.catalog));
    EXPECT_EQ(state->models().defaultModel(), QString::fromUtf8(each.expected)) << each.what;
  }
}

TEST_F(ModelChoiceTest, RestoreFromHistory_SkipsAmbiguousDisplayNames) {
  auto state = signedInWith(Json::array({{{"id", "a"}, {"display_name", "同名"}}, {{"id", "b"}, {"display_name", "同名"}},
                                         {{"id", "c"}, {"display_name", "丙"}}, {{"id", "d"}, {"platform_default", true}}}));
  // Only 丙 names a single catalogue row from an assistant row. Neither the user row nor the
  // display name 同名, shared by a and b, decides the model, so c is chosen.
  const std::vector<Json> history = {Json{{"role", "assistant"}, {"model_name", "丙"}},
                                     Json{{"role", "user"}, {"model_name", "a"}},
                                     Json{{"role", "assistant"}, {"model_name", "同名"}}};
  state->models().restoreTaskModel(QStringLiteral("c9"), history);
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("c"));
  runTask(state->models().writesDone());
  // The choice is written under the account and the conversation, u1 and c9.
  EXPECT_EQ(stored("task-model-u1:c9"), QStringLiteral("\"c\""));
}

TEST_F(ModelChoiceTest, RememberedModelLeftTheCatalogue_FallsBackToDefaultAndRemembersIt) {
  // The remembered id "gone" is not in the catalogue given below.
  storePreference("task-model-u1:c9", "gone");
  auto state = signedInWith(Json::array({{{"id", "a"}, {"display_name", "甲"}}, {{"id", "d"}, {"platform_default", true}}}));
  state->models().restoreTaskModel(QStringLiteral("c9"), {Json{{"role", "assistant"}, {"model_name", "甲"}}});
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("d"));  // the history does not replace it
  runTask(state->models().writesDone());
  EXPECT_EQ(stored("task-model-u1:c9"), QStringLiteral("\"d\""));
}

TEST_F(ModelChoiceTest, QuickChoices_EndWithTheLastStoredForBoth) {
  auto state = signedInWith(Json::array({{{"id", "a"}}, {{"id", "b"}}}));
  state->visibleConversation = QStringLiteral("c1");
  store->log.clear();
  // Three quick choices end on b. Once the writes settle, the default and the task model of c1
  // both hold b, and no default write is pending.
  state->models().selectModel(QStringLiteral("b"));
  state->models().selectModel(QStringLiteral("a"));
  state->models().selectModel(QStringLiteral("b"));
  runTask(state->models().writesDone());
  EXPECT_EQ(stored("defaultModel"), QStringLiteral("\"b\""));
  EXPECT_EQ(stored("task-model-u1:c1"), QStringLiteral("\"b\""));
  EXPECT_FALSE(state->models().pendingDefault());

  store->log.clear();
  state->models().selectModel(QStringLiteral("b"));  // the same again writes nothing
  state->models().selectModel(QStringLiteral("nope"));  // not in the catalogue: ignored
  runTask(state->models().writesDone());
  EXPECT_TRUE(store->log.empty());
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("b"));
}

TEST_F(ModelChoiceTest, ContextOfTheNewConversation_StaysInMemory) {
  auto state = signedInWith(Json::array({{{"id", "a"}}}));
  // The empty conversation id names the new conversation. Its context is kept in memory and is
  // never written under "task-context-u1:".
  state->models().selectContext(QStringLiteral("a"), 128000);
  runTask(state->models().writesDone());
  EXPECT_EQ(state->models().taskContext(QString()), 128000);
  EXPECT_EQ(stored("task-context-u1:"), QStringLiteral("<absent>"));
  state->models().rememberContext(QStringLiteral("c1"), 64000);
  runTask(state->models().writesDone());
  // A context number is stored unquoted, unlike the quoted model ids.
  EXPECT_EQ(stored("task-context-u1:c1"), QStringLiteral("64000"));
}

TEST_F(ModelChoiceTest, FailedWrite_ShowsTheToastAndKeepsTheChoice) {
  auto state = signedInWith(Json::array({{{"id", "a"}}, {{"id", "b"}}}));
  state->visibleConversation = QStringLiteral("c1");
  // Every write fails, yet the selection stays b. One notice appears per failed write: the task
  // model's first, then the default's.
  store->failWrites = true;
  state->models().selectModel(QStringLiteral("b"));
  runTask(state->models().writesDone());
  EXPECT_EQ(state->models().selectedModel(), QStringLiteral("b"));
  EXPECT_EQ(notices, (std::vector<QString>{QStringLiteral("任务模型已切换，本机保存失败"),
                                           QStringLiteral("模型已切换，本机偏好保存失败")}));
}

}  // namespace
}  // namespace halvex::testing
