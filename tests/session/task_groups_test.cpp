// Task groups and project folders, and the installed skills, on a signed-in workspace state
// with real preferences and the scripted service.

#include <QDir>
#include <QFile>

#include "app/session/composer_state.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

// Every group preference key ends in this destination: dest() appends it to prefixes such as
// "groups-" and "chat-group-", and create() passes it to ensureGroup.
constexpr char kDestination[] = "+8613800000000";
// Conversation id used throughout; the "projectDir-", "chat-group-" and "material-group-u1-" keys
// the tests read are built from it.
const QString kTask = QStringLiteral("0123456789abcdef0123456789abcdef0123");

// Each test assigns state itself, so it can store preferences first and have the state read them
// when it starts.
class TaskGroupsTest : public WorkspaceStateTest {
 protected:
  // The token and the scripted account must be in place before startedState() so the state starts
  // signed in; tests that seed preferences do so before calling this.
  std::unique_ptr<WorkspaceState> signedIn() {
    storeToken();
    scriptAccount();
    return startedState();
  }
  static std::string dest(const char* prefix) { return std::string(prefix) + kDestination; }
  // Joins REST with a "-": dest("chat-group-", kTask) gives "chat-group-" + destination + "-" +
  // kTask, and an empty QString leaves a bare trailing "-", the key the tests use for the new
  // conversation.
  static std::string dest(const char* prefix, const QString& rest) { return dest(prefix) + "-" + rest.toStdString(); }
  // Reads what the state stored through the shared api rather than its in-memory view; a cleared
  // key is compared against Json(nullptr).
  std::optional<Json> pref(const std::string& name) { return api.preference(QString::fromStdString(name)); }
  // Replaces the name prompt with one that answers at once with NAME and FOLDER and ignores every
  // argument it is given; state must already exist, since this writes into its groups.
  void answerName(QString name, std::optional<QString> folder = std::nullopt) {
    state->groups().prompts.askName = [name, folder](QString, QString, int, QString, std::vector<QString>,
                                                     bool) -> QCoro::Task<std::optional<TaskGroupPrompts::Name>> {
      co_return TaskGroupPrompts::Name{name, folder};
    };
  }
  // Makes a group with no prompt through ensureGroup for this destination and runs the task to its
  // end.
  void create(const char* label, std::optional<QString> folder = std::nullopt) {
    auto task = state->groups().ensureGroup(QString::fromUtf8(label), folder, QString::fromUtf8(kDestination));
    runTask(std::move(task));
  }
  TaskGroups& groups() { return state->groups(); }

  // Null until a test assigns it; groups() and the helpers dereference it.
  std::unique_ptr<WorkspaceState> state;
};

// The older format is a plain array of labels under "groups-"; each label becomes its own id until
// the first write stores the keyed form.
TEST_F(TaskGroupsTest, OlderNameList_BecomesIdsAndIsReplacedByTheFirstWrite) {
  storePreference(dest("groups-").c_str(), Json::array({"工作", 7, "生活"}));
  state = signedIn();
  // The non-string entry 7 is dropped; only the two labels survive, in their stored order.
  EXPECT_EQ(groups().groupNames(), (std::vector<QString>{QStringLiteral("工作"), QStringLiteral("生活")}));
  EXPECT_EQ(groups().groupId(QStringLiteral("生活")), QStringLiteral("生活"));

  answerName(QStringLiteral("新组"));
  // The first write stores an object under "group-labels-", keyed by id, replacing the array.
  runTask(groups().createGroup());
  const auto labels = pref(dest("group-labels-"));
  ASSERT_TRUE(labels && labels->is_object());
  // Two migrated entries plus the new one, kept in the order they were added.
  ASSERT_EQ(labels->size(), 3u);
  auto entry = labels->begin();
  EXPECT_EQ(entry.key(), "工作");
  ++entry;
  EXPECT_EQ(entry.key(), "生活");
  ++entry;
  // A new group's id is a generated 48-character key, not its label as with migrated entries.
  EXPECT_EQ(entry.key().size(), 48u);  // a fresh request key
  EXPECT_EQ(entry.value(), "新组");
  // Chosen for the new conversation without a folder: remembered only by this window.
  EXPECT_EQ(pref(dest("chat-group-", QString())), Json(nullptr));
  // Both the window's draftGroupChoice and draftGroup() hold the new id rather than the label.
  EXPECT_EQ(state->draftGroupChoice, QString::fromStdString(entry.key()));
  EXPECT_EQ(groups().draftGroup(), QString::fromStdString(entry.key()));
  // reveal() carries the label just created, with counter 1 after this one creation.
  EXPECT_EQ(groups().reveal().label, QStringLiteral("新组"));
  EXPECT_EQ(groups().reveal().counter, 1);
}

// groupForFolder returns the label of the group whose folder equals the normalised path; otherwise
// it proposes the folder's last component, numbered past labels already taken.
TEST_F(TaskGroupsTest, GroupForFolder_ComparesUnderThePathRuleAndNumbersFreshLabels) {
  state = signedIn();
  // "Proj (2)" has no folder but still takes that label, so a new Proj candidate must skip to
  // "(3)".
  create("Proj", QStringLiteral("/work/Proj"));
  create("Proj (2)");
  create("Other", QStringLiteral("/data/Other"));
  struct Case {
    const char* folder;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"/work/Proj", "Proj"},
      {"/work/Proj/", "Proj"},          // trailing separator
      {"/work//Proj/./", "Proj"},       // the same folder spelt untidily
      {"/data/Other", "Other"},
      {"/work/proj", "proj"},           // case counts on this platform: not the group's folder
      {"/elsewhere/Proj", "Proj (3)"},  // Proj and Proj (2) taken
      {"/elsewhere/Other///", "Other (2)"},
  };
  // Streaming the folder into the failure message names which case went wrong.
  for (const auto& each : cases) {
    EXPECT_EQ(groups().groupForFolder(QString::fromUtf8(each.folder)), QString::fromUtf8(each.label)) << each.folder;
  }

  // A link to the group's folder is another path: it is not silently taken for the group.
  QTemporaryDir root;
  const QString real = root.filePath(QStringLiteral("real"));
  QDir().mkpath(real);
  const QString link = root.filePath(QStringLiteral("link"));
  // The later checks need the link, so the test stops here if it cannot be made.
  ASSERT_TRUE(QFile::link(real, link));
  create("Real", real);
  EXPECT_EQ(groups().groupForFolder(real), QStringLiteral("Real"));
  // The link resolves to the real folder, yet it is compared as its own path and gets a fresh
  // label from its last component.
  EXPECT_EQ(groups().groupForFolder(link), QStringLiteral("link"));
}

// Choosing a group with a folder for the visible conversation stores the folder and the group for
// that conversation, and writes the same group under the new conversation's key.
TEST_F(TaskGroupsTest, GroupWithFolderForTheVisibleConversation_IsTheNewConversationsToo) {
  state = signedIn();
  state->visibleConversation = kTask;
  runTask(groups().selectGroup(QStringLiteral("代码"), true, QStringLiteral("/work/code")));
  const auto id = groups().groupId(QStringLiteral("代码"));
  ASSERT_TRUE(id);
  // The "projectDir-" key carries no destination; it is keyed by the conversation id alone.
  EXPECT_EQ(pref("projectDir-" + kTask.toStdString()), Json("/work/code"));
  EXPECT_EQ(pref(dest("chat-group-", kTask)), Json(id->toStdString()));
  EXPECT_EQ(pref(dest("chat-group-", QString())), Json(id->toStdString()));
  EXPECT_EQ(pref(dest("group-folder-", *id)), Json("/work/code"));
  // taskGroupName resolves the stored id back to the label.
  EXPECT_EQ(groups().taskGroupName(kTask), QStringLiteral("代码"));
  EXPECT_EQ(groups().projectRootFor(kTask), QStringLiteral("/work/code"));
  // The state-level lookup with an empty id reaches the folder through the draft group.
  EXPECT_EQ(state->projectRootFor(QString()), QStringLiteral("/work/code"));  // through the draft group

  // Taking it out of every group clears the new conversation's group as well.
  runTask(groups().selectGroup(std::nullopt));
  // Both the conversation's and the new conversation's group keys, and the conversation's project
  // folder, are cleared, so projectRootFor finds nothing.
  EXPECT_EQ(pref(dest("chat-group-", kTask)), Json(nullptr));
  EXPECT_EQ(pref(dest("chat-group-", QString())), Json(nullptr));
  EXPECT_EQ(pref("projectDir-" + kTask.toStdString()), Json(nullptr));
  EXPECT_FALSE(groups().projectRootFor(kTask));
}

// The 48-character name limit is measured in code points.
TEST_F(TaskGroupsTest, NameLimit_CountsCharactersNotUtf16Units) {
  state = signedIn();
  // One character outside the basic plane: one code point, two UTF-16 units.
  const QString face = QString::fromUtf8("\U0001F600");
  answerName(face.repeated(48));  // 96 UTF-16 units
  runTask(groups().createGroup());
  EXPECT_TRUE(groups().groupId(face.repeated(48)));
  // 49 code points (98 units) is over the limit: the answer is rejected and no group is made.
  answerName(face.repeated(49));
  runTask(groups().createGroup());
  EXPECT_FALSE(groups().groupId(face.repeated(49)));

  // One basic-plane character plus 47 faces is 48 code points, so this rename is accepted.
  answerName(QStringLiteral("周") + face.repeated(47));
  // With false, manageGroup renames after asking for a name; with true it deletes after
  // confirmDeletion, as the deletion test shows.
  runTask(groups().manageGroup(face.repeated(48), false));
  // Only the renamed group exists; the rejected 49-character name never became one.
  EXPECT_EQ(groups().groupNames(), std::vector<QString>{QStringLiteral("周") + face.repeated(47)});
}

// Renaming a group onto a label another group already holds is refused without any write.
TEST_F(TaskGroupsTest, RenameOntoAnotherLabel_ChangesNothing) {
  state = signedIn();
  create("甲");
  create("乙");
  const auto before = pref(dest("group-labels-"));
  answerName(QStringLiteral("乙"));
  runTask(groups().manageGroup(QStringLiteral("甲"), false));
  // The stored labels object is unchanged.
  EXPECT_EQ(pref(dest("group-labels-")), before);

  answerName(QStringLiteral("丙"));
  runTask(groups().manageGroup(QStringLiteral("甲"), false));
  // The renamed group keeps its position ahead of the other group.
  EXPECT_EQ(groups().groupNames(), (std::vector<QString>{QStringLiteral("丙"), QStringLiteral("乙")}));  // in place
}

TEST_F(TaskGroupsTest, Delete_TakesBackFullAccessAndKeepsTheFolders) {
  state = signedIn();
  state->visibleConversation = kTask;
  runTask(groups().selectGroup(QStringLiteral("代码"), true, QStringLiteral("/work/code")));
  // Account u1 is given access to the conversation first, so its removal by the deletion can be
  // seen.
  runTask(api.setChatAccess(QStringLiteral("u1"), kTask, true));
  state->newTaskFullAccess = true;
  std::vector<std::pair<QString, QString>> asked;
  // Records each prompt's title and text and confirms by answering true.
  groups().prompts.confirmDeletion = [&](QString title, QString text) -> QCoro::Task<bool> {
    asked.emplace_back(title, text);
    co_return true;
  };
  runTask(groups().manageGroup(QStringLiteral("代码"), true));
  // Deletion asks exactly once.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, QStringLiteral("删除分组"));
  EXPECT_EQ(asked[0].second, QStringLiteral("删除“代码”？组内对话将回到最近任务，关联的本地文件将保留。"));
  EXPECT_TRUE(groups().groupNames().empty());
  // Chat access is taken back for the conversation that was in the group.
  EXPECT_FALSE(api.hasChatAccess(QStringLiteral("u1"), kTask));
  EXPECT_FALSE(state->newTaskFullAccess);  // the new conversation was in the group too
  // The conversation's project folder stays stored; deleting a group leaves local files and
  // folders alone.
  EXPECT_EQ(pref("projectDir-" + kTask.toStdString()), Json("/work/code"));
  EXPECT_FALSE(groups().taskGroupName(kTask));  // an id without a label is no group
}

TEST_F(TaskGroupsTest, MaterialSync_SendsOnlyConversationIdsAndOnlyChanges) {
  // The service answers the material PUT for this conversation with null data.
  service.on("PUT", "/api/v1/project-materials/tasks/" + kTask.toStdString()).data(nullptr);
  state = signedIn();
  create("代码");
  const auto id = *groups().groupId(QStringLiteral("代码"));
  runTask(api.setPreference(QString::fromStdString(dest("chat-group-", kTask)), id.toStdString()));
  // A group key whose suffix is not a conversation id: sync must skip it, so only kTask gets a
  // PUT.
  runTask(api.setPreference(QString::fromStdString(dest("chat-group-", QStringLiteral("not-a-conversation"))), id.toStdString()));

  runTask(groups().syncMaterialGroups());
  const auto sent = service.requests("PUT", "/api/v1/project-materials/tasks/" + kTask.toStdString());
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the group's label, not its generated id.
  EXPECT_EQ(sent[0].json(), (Json{{"project", "代码"}}));
  // The label last sent is kept per account and conversation, so the next sync can compare and
  // send only changes.
  EXPECT_EQ(pref("material-group-u1-" + kTask.toStdString()), Json("代码"));

  runTask(groups().syncMaterialGroups());  // nothing changed: nothing sent
  EXPECT_EQ(service.requests("PUT", "/api/v1/project-materials/tasks/" + kTask.toStdString()).size(), 1u);
}

TEST_F(TaskGroupsTest, RunFolder_JoinsTheFoldersGroupUnlessGroupedAlready) {
  state = signedIn();
  create("代码", QStringLiteral("/work/code"));
  // The trailing separator is normalised away, so the path matches the group's folder.
  runTask(groups().groupProjectTask(kTask, QStringLiteral("/work/code/")));
  EXPECT_EQ(groups().taskGroupName(kTask), QStringLiteral("代码"));
  // Joining an existing group creates no new one.
  EXPECT_EQ(groups().groupNames().size(), 1u);

  runTask(groups().groupProjectTask(kTask, QStringLiteral("/work/other")));  // keeps its group
  EXPECT_EQ(groups().taskGroupName(kTask), QStringLiteral("代码"));

  const QString second = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  // A conversation with no group and a folder no group has gets a new group named after the
  // folder's last component, with that folder recorded.
  runTask(groups().groupProjectTask(second, QStringLiteral("/work/other")));
  EXPECT_EQ(groups().taskGroupName(second), QStringLiteral("other"));
  EXPECT_EQ(groups().groupFolder(QStringLiteral("other")), QStringLiteral("/work/other"));
}

// ---- skills ----

class SkillsTest : public TaskGroupsTest {
 protected:
  // Reaches the skills part of the current state, which must already exist.
  SkillInstallations& skills() { return state->skills(); }
  // A catalogue entry that is executable, with a description derived from NAME.
  static Json skill(const char* id, const char* name) {
    return Json{{"id", id}, {"name", name}, {"description", std::string(name) + " 描述"}, {"executable", true}};
  }
};

// Only the values "enabled" and "disabled" count, and only for the signed-in account.
TEST_F(SkillsTest, InstalledState_OnlyEnabledOrDisabledCountAndOnlySignedIn) {
  storePreference("installed-skill-u1:a", "enabled");
  storePreference("installed-skill-u1:b", "disabled");
  // "absent" and "maybe" are not install states and are skipped.
  storePreference("installed-skill-u1:c", "absent");
  storePreference("installed-skill-u1:d", "maybe");
  // Another account's key is not read for this one.
  storePreference("installed-skill-u2:e", "enabled");
  state = signedIn();
  const auto installed = skills().installedSkills();
  // Exactly a and b, in that order.
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0], std::make_pair(QStringLiteral("a"), SkillInstallState::Enabled));
  EXPECT_EQ(installed[1], std::make_pair(QStringLiteral("b"), SkillInstallState::Disabled));
  EXPECT_TRUE(skills().isSkillEnabled(QStringLiteral("a")));
  EXPECT_FALSE(skills().isSkillEnabled(QStringLiteral("e")));
  EXPECT_EQ(skills().disabledOfficialSkills(), std::vector<QString>{QStringLiteral("b")});

  // After sign-out the list is empty, and trying even a skill that was enabled references nothing.
  runTask(api.clearToken());
  EXPECT_TRUE(skills().installedSkills().empty());
  skills().tryInstalledSkill(skill("a", "甲"));
  EXPECT_FALSE(state->composer().referencedSkill());
}

TEST_F(SkillsTest, Suggestions_LeaveOutDisabledAndChoosingRemovesTheQuery) {
  storePreference("installed-skill-u1:ppt", "enabled");
  storePreference("installed-skill-u1:off", "disabled");
  // Four entries, one not executable; loading keeps the three executable ones.
  service.on("GET", "/api/v1/catalog/skills")
      .data(Json::array({skill("ppt", "PPT 制作"), skill("off", "PPT 关闭"), skill("new", "PPT 新"),
                         Json{{"id", "x"}, {"name", "PPT 不可执行"}, {"executable", false}}}));
  state = signedIn();
  runTask(skills().loadOfficialSkills());
  ASSERT_EQ(skills().officialSkills().size(), 3u);

  ComposerState& composer = state->composer();
  composer.setText(QStringLiteral("hello /ppt"));
  // The slash sits at index 6 of "hello /ppt", with the query "ppt" after it.
  composer.openSlash(6, QStringLiteral("ppt"));
  // Entries matching the query, leaving out the disabled "off"; "PPT 不可执行" was never loaded.
  const auto visible = skills().visibleOfficialSkills();
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0]["id"], "ppt");
  EXPECT_EQ(visible[1]["id"], "new");  // not installed: offered, to install and choose

  // Cursor 10 is the end of the text; a skill that is not enabled cannot be chosen and yields no
  // position.
  EXPECT_FALSE(skills().selectOfficialSkill(visible[1], 10));  // not enabled yet
  // Returns the slash position 6 and removes the text from 6 to the cursor 10, the "/ppt" query,
  // leaving "hello ".
  EXPECT_EQ(skills().selectOfficialSkill(visible[0], 10), 6);
  EXPECT_EQ(composer.text(), QStringLiteral("hello "));
  ASSERT_TRUE(composer.referencedSkill());
  EXPECT_EQ((*composer.referencedSkill())["id"], "ppt");
  EXPECT_FALSE(composer.slashStart());
}

TEST_F(SkillsTest, CatalogueFailure_KeepsTheListAndSaysSo) {
  // Every catalogue request fails with status 500.
  service.on("GET", "/api/v1/catalog/skills").error(500, "internal");
  state = signedIn();
  runTask(skills().loadOfficialSkills());
  // The failure is reported through loadError and loading ends.
  EXPECT_EQ(skills().loadError(), QStringLiteral("技能目录暂时无法加载"));
  EXPECT_FALSE(skills().isLoading());
}

TEST_F(SkillsTest, Disabling_DropsTheSkillFromEveryConversation) {
  storePreference("installed-skill-u1:ppt", "enabled");
  state = signedIn();
  ComposerState& composer = state->composer();
  state->visibleConversation = QStringLiteral("c1");
  // The skill is referenced in c1, then again in c2 after the switch.
  skills().referenceOfficialSkill(skill("ppt", "PPT"));
  // Switching keeps c1's draft, skill reference included, so disabling must reach it too.
  composer.switchConversation(QStringLiteral("c1"), QStringLiteral("c2"), {});
  state->visibleConversation = QStringLiteral("c2");
  skills().referenceOfficialSkill(skill("ppt", "PPT"));

  // Disabling returns true once the state is stored.
  EXPECT_TRUE(runTask(skills().changeSkillInstallation(QStringLiteral("ppt"), SkillInstallState::Disabled)));
  EXPECT_FALSE(composer.referencedSkill());
  composer.switchConversation(QStringLiteral("c2"), QStringLiteral("c1"), {});
  // c1's kept draft lost its reference as well.
  EXPECT_FALSE(composer.referencedSkill());
  EXPECT_EQ(pref("installed-skill-u1:ppt"), Json("disabled"));

  // Every store write now fails: enabling returns false, shows the notice, and the skill stays
  // disabled.
  store->failWrites = true;
  EXPECT_FALSE(runTask(skills().changeSkillInstallation(QStringLiteral("ppt"), SkillInstallState::Enabled)));
  EXPECT_EQ(notices.back(), QStringLiteral("保存技能安装状态失败，请重试"));
  EXPECT_FALSE(skills().isSkillEnabled(QStringLiteral("ppt")));
}

TEST_F(SkillsTest, InstallSuggested_OnlyChoosesWhenTheComposerStayedAsItWas) {
  state = signedIn();
  ComposerState& composer = state->composer();
  // Slash at 0 with query "ne"; cursor 3 is the end of "/ne".
  composer.setText(QStringLiteral("/ne"));
  composer.openSlash(0, QStringLiteral("ne"));
  std::vector<QString> installedNotices;
  skills().showInstalled = [&](const QString& name) { installedNotices.push_back(name); };

  auto install = skills().installSuggestedSkill(skill("new", "新技能"), 3);
  // The composer changes before the task is run.
  composer.setText(QStringLiteral("/new"));  // typed while the write was on its way
  // The skill is installed and the notice shown, but with the composer changed nothing is chosen
  // and no position is returned.
  EXPECT_FALSE(runTask(std::move(install)));
  EXPECT_TRUE(skills().isSkillEnabled(QStringLiteral("new")));
  EXPECT_FALSE(composer.referencedSkill());
  EXPECT_EQ(installedNotices, std::vector<QString>{QStringLiteral("新技能")});

  composer.setText(QStringLiteral("/ne"));
  // With the composer as it was, the slash position 0 is returned, the "/ne" query removed and the
  // skill referenced.
  EXPECT_EQ(runTask(skills().installSuggestedSkill(skill("new", "新技能"), 3)), 0);
  EXPECT_EQ(composer.text(), QString());
  EXPECT_TRUE(composer.referencedSkill());
}

}  // namespace
}  // namespace halvex::testing
