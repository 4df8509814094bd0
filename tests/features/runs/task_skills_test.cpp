// The skill tools of a project run: the skill library tools with the SKILL.md picker, the git
// change summary of a real repository, and images generated into the project folder under an
// idempotency key; then a run against the scripted service that lists, reads and installs skills.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "app/core/api/local_failure.h"
#include "app/features/runs/task_skills.h"
#include "app/features/skills/skill_library.h"
#include "tests/features/runs/project_run_fixture.h"
#include "tests/support/refusal.h"
#include "tests/support/scoped_environment.h"

namespace halvex::runs {
namespace {

using halvex::testing::refusalOf;

// A minimal SKILL.md: front matter with name and description, then a one-line body.
QString skillText(const QString& name, const QString& description = QStringLiteral("整理文件")) {
  return QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: ") + description +
         QStringLiteral("\n---\n按日期归档。\n");
}

// Creates the parent folders first; if opening fails, the ASSERT returns before any write.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A missing file reads as "<missing>", so a comparison with expected content fails and shows why.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TaskSkillsTest : public ProjectRunTest {
 protected:
  QString libraryFolder() const { return QDir(appData_.path()).filePath(QStringLiteral("Halvex/Skills")); }
  // Each call gets a fresh TaskSkills and, unless the context brings its own, ProjectFiles on the
  // root; it returns the tool's result, or the refusal text when refusalOf reports anything but
  // "<done>".
  QString runTool(const QString& tool, Json args, SkillStepContext context = {}) {
    projects::ProjectFiles files(root_);
    if (!context.files) context.files = &files;
    context.api = &api_;
    TaskSkills skills;
    QString outcome;
    const QString refusal = refusalOf([&] { outcome = runTask(skills.run(tool, std::move(args), context)); });
    return refusal == QStringLiteral("<done>") ? outcome : refusal;
  }
  // The user name and email are passed with -c, so commits work without any git configuration; a
  // failing command stops the test and prints git's stderr.
  void git(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(root_);
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=t"),
                                                     QStringLiteral("-c"), QStringLiteral("user.email=t@t")} +
                                             arguments);
    ASSERT_TRUE(process.waitForFinished());
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
};

// An empty library lists as "[]", an unknown tool name is refused, and a path-like name fails the
// slug rule.
TEST_F(TaskSkillsTest, LibraryTools_ListReadCreateAndUnknownNames) {
  EXPECT_EQ(runTool(QStringLiteral("list_skills"), Json::object()), QStringLiteral("[]"));
  EXPECT_EQ(runTool(QStringLiteral("summon_skill"), Json::object()), QStringLiteral("未知技能"));
  EXPECT_EQ(runTool(QStringLiteral("read_skill"), {{"name", "../etc"}}),
            QStringLiteral("技能名称需要使用小写英文、数字或连字符"));

  // A description with a colon, quotes and a line break reads back exactly as given.
  const std::string description = "用途: \"归档\" 与 'YAML' #不是注释\n第二行";
  EXPECT_EQ(runTool(QStringLiteral("create_skill"),
                    {{"name", "archive"}, {"description", description}, {"instructions", "按日期归档"}}),
            QStringLiteral("已安装 archive"));
  // The list is itself JSON text, parsed back here to compare name and description exactly.
  const Json listed = Json::parse(runTool(QStringLiteral("list_skills"), Json::object()).toStdString());
  EXPECT_EQ(listed, Json::array({Json{{"name", "archive"}, {"description", description}}}));
  // Reading returns the whole SKILL.md, ending with the closed front matter and the instructions.
  EXPECT_TRUE(runTool(QStringLiteral("read_skill"), {{"name", "archive"}}).endsWith(QStringLiteral("\n---\n按日期归档\n")));

  // So do the characters YAML reads apart from JSON: C1 controls, its own line breaks and the
  // noncharacters U+FFFE and U+FFFF, which it does not print.
  const std::string unusual = "a\u0085b\u007fc\u009fd \u2028 e\u2029f\ufffeg\uffff";
  // The tool accepts these characters as well, and they come back unchanged in the second list
  // entry.
  EXPECT_EQ(runTool(QStringLiteral("create_skill"), {{"name", "unusual"}, {"description", unusual}, {"instructions", "i"}}),
            QStringLiteral("已安装 unusual"));
  const Json both = Json::parse(runTool(QStringLiteral("list_skills"), Json::object()).toStdString());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], (Json{{"name", "unusual"}, {"description", unusual}}));

  struct Case {
    const char* what;
    Json args;
    QString message;
  };
  // A name already installed, whitespace-only instructions, a number as description, an upper-case
  // name, and 12,001 characters of instructions, one past the 12,000 limit.
  for (const Case& test : std::vector<Case>{
           {"same name", {{"name", "archive"}, {"description", "d"}, {"instructions", "i"}}, QStringLiteral("同名技能已经存在")},
           {"blank instructions", {{"name", "other"}, {"description", "d"}, {"instructions", "  "}}, QStringLiteral("技能缺少说明或指令")},
           {"description not text", {{"name", "other"}, {"description", 3}, {"instructions", "i"}}, QStringLiteral("技能缺少说明或指令")},
           {"bad slug", {{"name", "Other"}, {"description", "d"}, {"instructions", "i"}}, QStringLiteral("技能名称需要使用小写英文、数字或连字符")},
           {"too long", {{"name", "other"}, {"description", "d"}, {"instructions", std::string(12001, 'x')}},
            QStringLiteral("需要带有名称和说明的 SKILL.md，最多 12000 字")},
       }) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(runTool(QStringLiteral("create_skill"), test.args), test.message);
  }
}

// The picker answers with nothing unless exactly one file is chosen; that file must be named
// SKILL.md in any letter case and be at most 48,000 bytes.
TEST_F(TaskSkillsTest, ThePickerAnswersOnlyForOneSkillFileWithinTheLimit) {
  const QString skill = QDir(root_).filePath(QStringLiteral("pick/skill.md"));
  writeFile(skill, skillText(QStringLiteral("picked")).toUtf8());
  const QString readme = QDir(root_).filePath(QStringLiteral("pick/README.md"));
  writeFile(readme, skillText(QStringLiteral("readme")).toUtf8());
  const QString large = QDir(root_).filePath(QStringLiteral("large/SKILL.md"));
  // One byte over the limit, refused; the next file is exactly at the limit and is accepted.
  writeFile(large, QByteArray(48001, 'x'));
  const QString atLimit = QDir(root_).filePath(QStringLiteral("limit/SKILL.md"));
  writeFile(atLimit, QByteArray(48000, 'x'));
  const QString refused = QStringLiteral("请选择 SKILL.md 文件");
  struct Case {
    const char* what;
    QStringList paths;
    QString answer;
  };
  for (const Case& test : std::vector<Case>{
           {"nothing chosen", {}, QStringLiteral("<none>")},
           {"two chosen", {skill, readme}, QStringLiteral("<none>")},
           {"any case of the name", {skill}, skillText(QStringLiteral("picked"))},
           {"another file", {readme}, refused},
           {"48,001 bytes", {large}, refused},
           {"48,000 bytes", {atLimit}, QString(48000, QLatin1Char('x'))},
       }) {
    SCOPED_TRACE(test.what);
    QString answer;
    const QString refusal = refusalOf([&] { answer = pickedSkillText(test.paths).value_or(QStringLiteral("<none>")); });
    EXPECT_EQ(refusal == QStringLiteral("<done>") ? answer : refusal, test.answer);
  }
  // Closing the dialog cancels the install; it is no failure.
  SkillStepContext cancelled;
  // A picker that returns nothing ends install_skill with a result, not a refusal.
  cancelled.pickSkill = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  EXPECT_EQ(runTool(QStringLiteral("install_skill"), Json::object(), cancelled), QStringLiteral("用户取消安装"));
}

TEST_F(TaskSkillsTest, GitChangesInARepositoryAndOutsideOne) {
  const QString notRepository = QStringLiteral("无法读取 Git 改动，请选择 Git 工作区");
  // The empty temporary folder is not a Git work tree, so the step is refused.
  EXPECT_EQ(refusalOf([&] { runTask(gitChanges(root_)); }), notRepository);
  {
    // Without git the step fails at once, not after the start's 30 s wait.
    const halvex::testing::ScopedEnvironment path("PATH", root_);
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(refusalOf([&] { runTask(gitChanges(root_)); }).startsWith(QStringLiteral("无法启动 git：")));
    // The refusal must come within 10 s, well before the 30 s start timeout.
    EXPECT_LT(waited.elapsed(), 10000);
  }

  git({QStringLiteral("init"), QStringLiteral("-q")});
  writeFile(QDir(root_).filePath(QStringLiteral("说明.txt")), "一\n");
  git({QStringLiteral("add"), QStringLiteral(".")});
  git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")});
  // Right after the first commit the work tree is clean.
  EXPECT_EQ(runTask(gitChanges(root_)), QStringLiteral("当前工作区没有改动"));

  // A staged and an unstaged change; names are shown as they are, not quoted.
  writeFile(QDir(root_).filePath(QStringLiteral("说明.txt")), "二\n");
  writeFile(QDir(root_).filePath(QStringLiteral("new.txt")), "new\n");
  git({QStringLiteral("add"), QStringLiteral("new.txt")});
  const QString changes = runTask(gitChanges(root_));
  // Status lines come first: "A " for the staged new.txt, " M" for the unstaged edit, with the
  // Chinese file name unquoted, then the diffs.
  EXPECT_TRUE(changes.startsWith(QStringLiteral("A  new.txt\n M 说明.txt\n"))) << changes.toStdString();
  EXPECT_TRUE(changes.contains(QStringLiteral("+new\n")));
  EXPECT_TRUE(changes.contains(QStringLiteral("-一\n+二\n")));

  // A diff past the budget: exactly 11,500 characters, then the mark.
  QByteArray big;
  // 2,000 lines of roughly 20 characters each, far past the budget.
  for (int line = 0; line < 2000; ++line) big += "line " + QByteArray::number(line) + " of a long file\n";
  writeFile(QDir(root_).filePath(QStringLiteral("说明.txt")), big);
  const QString truncated = runTask(gitChanges(root_));
  ASSERT_TRUE(truncated.endsWith(QStringLiteral("\n（差异已截断）")));
  // The text before the mark is exactly 11,500 characters long.
  EXPECT_EQ(truncated.size() - QStringLiteral("\n（差异已截断）").size(), 11500);
}

class ImageTest : public TaskSkillsTest {
 protected:
  const std::string first = "0d6f0a4e-6f7a-4e43-9a55-2f8f3c0e0b01";
  const std::string second = "7b1c9e2a-1d3e-4f5a-8b6c-9d0e1f2a3b4c";
  // Two models, of which the first is used; parameter rows of image and video modality, with two
  // count defaults; one POST answer with the given images, and content for the two known ids.
  void script(const Json& images) {
    service_.on("GET", "/api/v1/images/models").data(Json::array({{{"id", "img-model-1"}}, {{"id", "img-model-2"}}}));
    service_.on("GET", "/api/v1/generation-parameters")
        .data(Json::array({{{"modality", "image"}, {"field", "size"}, {"default_value", "1024x1024"}},
                           {{"modality", "video"}, {"field", "fps"}, {"default_value", "24"}},
                           {{"modality", "image"}, {"field", "count"}, {"default_value", "1"}},
                           {{"modality", "image"}, {"field", "count"}, {"default_value", "2"}}}));
    service_.on("POST", "/api/v1/images").data(Json{{"images", images}});
    service_.on("GET", "/api/v1/images/" + first + "/content").body("PNG-one", "image/png");
    service_.on("GET", "/api/v1/images/" + second + "/content").body("JPEG-two", "image/jpeg");
  }
  // Counts the writes made through ProjectFiles and, when asked, records each progress call as
  // (saved, requested).
  QString generate(std::optional<qint64> count, std::optional<QString> key, int* writes,
                   std::vector<std::pair<int, int>>* progress = nullptr) {
    projects::ProjectFiles files(root_);
    files.setOnWrite([writes](QString, std::optional<QByteArray>, QByteArray) -> QCoro::Task<> {
      ++*writes;
      co_return;
    });
    QString outcome;
    const QString refusal = refusalOf([&] {
      outcome = runTask(generateSkillImage(api_, files, QStringLiteral("一只猫"), count,
                                           [progress](int saved, int requested) {
                                             if (progress) progress->emplace_back(saved, requested);
                                           },
                                           key));
    });
    return refusal == QStringLiteral("<done>") ? outcome : refusal;
  }
};

TEST_F(ImageTest, ImagesAreSavedOnce_ARepeatedKeyWritesNothingAgain) {
  script(Json::array({{{"id", first}, {"media_type", "image/png"}}, {{"id", second}, {"media_type", "image/jpeg"}}}));
  int writes = 0;
  std::vector<std::pair<int, int>> progress;
  const QString expected = QStringLiteral("图片已生成：image-") + QString::fromStdString(first) +
                           QStringLiteral(".png，image-") + QString::fromStdString(second) +
                           QStringLiteral(".jpg\n本次已保存 2/2 张");
  // No count is given, so the later image default of 2 is requested; progress reads 1/2, then 2/2.
  EXPECT_EQ(generate(std::nullopt, QStringLiteral("agent-image:msg-1:3"), &writes, &progress), expected);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  // image/jpeg is saved under .jpg and holds the bytes served for that id.
  EXPECT_EQ(readAll(QDir(root_).filePath(QStringLiteral("image-") + QString::fromStdString(second) + ".jpg")), "JPEG-two");

  const auto posts = service_.requests("POST", "/api/v1/images");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), "agent-image:msg-1:3");
  // The defaults of the image parameters (a later duplicate wins), then the call's own values.
  EXPECT_EQ(posts[0].json(),
            Json::parse(R"({"size": "1024x1024", "count": 2, "prompt": "一只猫", "model_id": "img-model-1"})"));

  // The same generation again: the same images are found in place, nothing is written.
  EXPECT_EQ(generate(std::nullopt, QStringLiteral("agent-image:msg-1:3"), &writes), expected);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(service_.requests("POST", "/api/v1/images").back().header("Idempotency-Key"), "agent-image:msg-1:3");

  // Without a key each request makes its own.
  generate(1, std::nullopt, &writes);
  const auto keyed = service_.requests("POST", "/api/v1/images");
  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(keyed.back().header("Idempotency-Key")->size(), 48u);
  EXPECT_EQ(keyed.back().json()["count"], 1);
}

TEST_F(ImageTest, AnImageThatCannotBeSavedIsListedAndTheOthersAreKept) {
  const std::string empty = "3a3a3a3a-0000-4000-8000-000000000000";
  // Four images: one is saved, one has empty content, one name is taken by a different file, and
  // one id would leave the folder.
  script(Json::array({{{"id", first}, {"media_type", "image/png"}},
                      {{"id", empty}, {"media_type", "image/webp"}},
                      {{"id", second}, {"media_type", "image/jpeg"}},
                      {{"id", "../escape"}, {"media_type", "image/png"}}}));
  service_.on("GET", "/api/v1/images/" + empty + "/content").body("", "image/webp");
  // A different file already under the second image's name is kept as it is.
  const QString taken = QDir(root_).filePath(QStringLiteral("image-") + QString::fromStdString(second) + ".jpg");
  writeFile(taken, "mine");
  int writes = 0;
  // All four were requested and one was saved; the other three are listed as not saved, with the
  // record they can be fetched from.
  EXPECT_EQ(generate(4, std::nullopt, &writes),
            QStringLiteral("图片已生成：image-") + QString::fromStdString(first) +
                QStringLiteral(".png\n本次已保存 1/4 张\n未保存：image-") + QString::fromStdString(empty) +
                QStringLiteral(".webp，image-") + QString::fromStdString(second) +
                QStringLiteral(".jpg，image-../escape.png。可从生成记录取回。"));
  EXPECT_EQ(readAll(taken), "mine");
  EXPECT_EQ(writes, 1);
  // The "../escape" id writes nothing outside the project folder.
  EXPECT_FALSE(QFileInfo::exists(QDir(root_).filePath(QStringLiteral("../image-escape.png"))));
}

TEST_F(ImageTest, NoModelOrNoImagesFailsTheTool) {
  // Served once: the first call finds no model; later calls fall to the handler registered next.
  service_.on("GET", "/api/v1/images/models").data(Json::array()).times(1);
  int writes = 0;
  EXPECT_EQ(generate(1, std::nullopt, &writes), QStringLiteral("后台没有启用的图片模型"));
  service_.on("GET", "/api/v1/images/models").data(Json::array({{{"id", "m"}}}));
  service_.on("GET", "/api/v1/generation-parameters").data(Json::array());
  service_.on("POST", "/api/v1/images").data(Json{{"status", "queued"}});
  // The POST answer has no images list, so the tool fails even though the model exists.
  EXPECT_EQ(generate(1, std::nullopt, &writes), QStringLiteral("服务端没有返回图片"));
  // Without a count and without its default there is nothing to ask for.
  EXPECT_EQ(generate(std::nullopt, std::nullopt, &writes), QStringLiteral("后台没有提供图片数量的默认值"));
}

// The second install answers the picker with an empty list, which cancels it; the last list then
// includes the newly installed skill.
TEST_F(TaskSkillsTest, ARunListsReadsAndInstallsSkills_AsksForAllButTheList) {
  writeFile(QDir(libraryFolder()).filePath(QStringLiteral("archive/SKILL.md")), skillText(QStringLiteral("archive")).toUtf8());
  const QString picked = QDir(root_).filePath(QStringLiteral("SKILL.md"));
  writeFile(picked, skillText(QStringLiteral("weekly"), QStringLiteral("写周报")).toUtf8());
  // One scripted answer per picker call: the first picks the SKILL.md in the project, the second
  // picks nothing.
  prompts_.skillFiles = {QStringList{picked}, QStringList{}};
  ProjectRunPlan plan;
  plan.steps = {call("list_skills", Json::object()), call("read_skill", {{"name", "archive"}}),
                call("install_skill", Json::object()), call("install_skill", Json::object()),
                call("list_skills", Json::object())};
  service_.playProjectRun(kAction, plan);
  const TurnHandle turn = newTurn(root_);
  EXPECT_EQ(run(turn, root_), QString());

  const auto bodies = stepBodies();
  ASSERT_FALSE(bodies.empty());
  std::vector<std::string> results;
  // The step results are read from the run's final step report, in plan order.
  for (const Json& step : bodies.back()["steps"]) results.push_back(step["result"].get<std::string>());
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], R"([{"name":"archive","description":"整理文件"}])");
  EXPECT_EQ(results[1], skillText(QStringLiteral("archive")).toStdString());
  EXPECT_EQ(results[2], "已安装 weekly");
  EXPECT_EQ(results[3], "用户取消安装");
  EXPECT_NE(results[4].find("\"weekly\""), std::string::npos);
  // Listing asks nothing; reading and each install ask with their label.
  EXPECT_EQ(prompts_.titles, (std::vector<QString>{QStringLiteral("读取技能"), QStringLiteral("安装技能"),
                                                   QStringLiteral("安装技能")}));
  EXPECT_EQ(prompts_.details.front(), QStringLiteral("archive"));
}

// A generate_image step in a run sends its request under a key derived from the run, and each
// saved image updates the turn's status.
TEST_F(TaskSkillsTest, ARunGeneratesImagesUnderItsStepKey_AndShowsTheProgress) {
  const std::string id = "0d6f0a4e-6f7a-4e43-9a55-2f8f3c0e0b01";
  service_.on("GET", "/api/v1/images/models").data(Json::array({{{"id", "img-model-1"}}}));
  service_.on("GET", "/api/v1/generation-parameters").data(Json::array());
  service_.on("POST", "/api/v1/images").data(Json{{"images", Json::array({{{"id", id}, {"media_type", "image/png"}}})}});
  service_.on("GET", "/api/v1/images/" + id + "/content").body("PNG", "image/png");
  ProjectRunPlan plan;
  plan.steps = {call("list_files", {{"path", "."}}), call("generate_image", {{"prompt", "一只猫"}, {"count", 1}})};
  service_.playProjectRun(kAction, plan);
  runTask(api_.setChatAccess(QStringLiteral("acct-1"), QStringLiteral("conv-1"), true));
  std::vector<QString> statuses;
  // Every refresh of the turn records its status, so a progress line that is later replaced is
  // still seen.
  onRefresh_ = [&](const TurnHandle& turn) { statuses.push_back(turn->status.value_or(QString())); };
  const TurnHandle turn = newTurn(root_);
  EXPECT_EQ(run(turn, root_), QString());
  const auto posts = service_.requests("POST", "/api/v1/images");
  ASSERT_EQ(posts.size(), 1u);
  // The run sets the key itself; nothing from the test supplies it.
  EXPECT_EQ(posts[0].header("Idempotency-Key"), "agent-image:msg-1:1");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("已保存 1/1 张图片")), statuses.end());
  EXPECT_EQ(readAll(QDir(root_).filePath(QStringLiteral("image-") + QString::fromStdString(id) + ".png")), "PNG");
}

}  // namespace
}  // namespace halvex::runs
