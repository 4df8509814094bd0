// The delivery checks on a real project folder: files on disk, workbooks merged and checked by the
// real office worker, saved images by their leading bytes, a desktop entry as the shortcut; and a
// project run against the scripted service whose next step request carries the report.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/features/runs/delivery_checks.h"
#include "app/features/tasks/office_tools.h"
#include "tests/features/runs/project_run_fixture.h"

namespace halvex::runs {
namespace {

// File names in the generated-image form: one .png and one .jpg.
const char* const kImage = "image-0123abcd-0000-1111-2222-333344445555.png";
const char* const kJpegName = "image-0123abcd-0000-1111-2222-333344445556.jpg";
// Leading bytes written to both image files; the check accepts them under the .png name only.
const QByteArray kPngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

// Builds a step record as the checks read it, with arguments stored as a serialised JSON string
// rather than an object.
Json step(const char* name, const QString& path, const Json& arguments, const QString& result) {
  return Json{{"name", name}, {"path", path.toStdString()}, {"arguments", arguments.dump()}, {"result", result.toStdString()}};
}
// A create_file step whose result defaults to a success reply; failed or cancelled results are
// passed explicitly.
Json written(const QString& path, const QString& result = QStringLiteral("已创建文件 · x")) {
  return step("create_file", path, Json{{"path", path.toStdString()}}, result);
}

// (label, passed) of each check, for comparing whole reports.
using Checks = std::vector<std::pair<QString, bool>>;

class DeliveryChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each temporary folder must exist before any path is taken from it.
    ASSERT_TRUE(folder_.isValid() && cache_.isValid() && home_.isValid());
    // Canonical paths make the root match the paths the project files resolve, even where the
    // temporary location goes through a link.
    root_ = QDir(folder_.path()).canonicalPath();
    files_ = std::make_unique<projects::ProjectFiles>(root_, QDir(cache_.path()).canonicalPath());
  }
  // Writes bytes under the root and makes missing parent folders; a failed ASSERT here only leaves
  // this helper.
  void put(const QString& path, const QByteArray& bytes) {
    const QString absolute = QDir(root_).filePath(path);
    QDir().mkpath(QFileInfo(absolute).path());
    QFile file(absolute);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Writes a workbook through the real office tool, which reopens it to verify, so the merge
  // checks read files made the way a run would make them.
  void workbook(const std::string& path, const Json& rows) {
    const Json arguments{{"data", Json{{"operation", "write"}, {"rows", rows}}.dump()}, {"output", path}};
    ASSERT_TRUE(runTask(tasks::runOfficeTool(QStringLiteral("office_file"), arguments, *files_))
                    .startsWith(QStringLiteral("已生成并重新打开验证")));
  }
  Json report(const QString& instructions, const std::vector<Json>& steps, bool browser = false) {
    // Reports for a non-browser run unless asked; the last argument stays false in every test
    // here.
    return runTask(verifyDelivery(*files_, instructions, steps, browser, false));
  }
  // Flattens a report to label and passed pairs in order, so whole reports compare in one
  // expectation.
  Checks checks(const QString& instructions, const std::vector<Json>& steps) {
    Checks list;
    const Json made = report(instructions, steps);
    for (const Json& check : made["checks"]) {
      list.emplace_back(QString::fromStdString(check["label"].get<std::string>()), check["passed"].get<bool>());
    }
    return list;
  }

  QTemporaryDir folder_;
  QTemporaryDir cache_;
  QTemporaryDir home_;
  // Declared after home_, so the Desktop folder used for shortcut checks lives under this
  // temporary home.
  halvex::testing::ScopedEnvironment profile_{"USERPROFILE", home_.path()};
  QString root_;
  std::unique_ptr<projects::ProjectFiles> files_;
};

TEST(DeliveryScenario, OnlyTheExactBenchmarkTextsSelectTheirScenario) {
  const QString file = QStringLiteral("在工作目录创建 delivery/result.txt，内容只有 Halvex delivery v1。");
  // Leading and trailing whitespace around the benchmark text is ignored.
  EXPECT_EQ(deliveryScenario(QStringLiteral("  \n") + file + QStringLiteral(" \n")), QStringLiteral("file-v1"));
  // Changing v1 to v2 falls back to the general workspace scenario.
  EXPECT_EQ(deliveryScenario(QString(file).replace(QStringLiteral("v1。"), QStringLiteral("v2。"))), QStringLiteral("workspace"));
  EXPECT_EQ(deliveryScenario(QStringLiteral("把工作目录中的 north.xlsx 和 south.xlsx 按行合并为 merged.xlsx，保留一次表头，保留重复数据。")),
            QStringLiteral("excel-v1"));
  EXPECT_EQ(deliveryScenario(QStringLiteral("整理这个文件夹")), QStringLiteral("workspace"));
}

TEST_F(DeliveryChecksTest, WrittenFilesAreLookedForOnDisk_ALaterWriteRepairsAnEarlierFailure) {
  put(QStringLiteral("a.txt"), "a");
  put(QStringLiteral("b.txt"), "b");
  // No steps and no acceptance lines give an empty check list.
  const Json report = this->report(QStringLiteral("整理"), {});
  EXPECT_EQ(report, (Json{{"scenario", "workspace"}, {"takeover", false}, {"checks", Json::array()}}));

  // One check per path, in order of first write. b.txt's failed write is repaired by the later
  // one. c.txt's cancelled write fails without a look at disk. gone.txt was reported written but
  // is absent, so it fails.
  EXPECT_EQ(checks(QStringLiteral("整理"), {written(QStringLiteral("a.txt")), written(QStringLiteral("b.txt"), QStringLiteral("失败 · 磁盘已满")),
                                           written(QStringLiteral("b.txt")), written(QStringLiteral("c.txt"), QStringLiteral("用户已取消")),
                                           written(QStringLiteral("gone.txt"))}),
            (Checks{{QStringLiteral("工作目录中的文件 · a.txt"), true},
                    {QStringLiteral("工作目录中的文件 · b.txt"), true},
                    {QStringLiteral("写入未完成 · c.txt"), false},
                    {QStringLiteral("工作目录中的文件 · gone.txt"), false}}));
  // A path the project rules refuse fails its probe; it does not fail the verification.
  EXPECT_EQ(checks(QStringLiteral("验收文件：../outside.txt | a.txt"), {}),
            (Checks{{QStringLiteral("工作目录中的文件 · ../outside.txt"), false}, {QStringLiteral("工作目录中的文件 · a.txt"), true}}));
}

TEST_F(DeliveryChecksTest, AcceptanceLinesOfTheWrongShapeAreReportedAsInvalid_ShortcutsAreDesktopEntries) {
  // A merge line naming two workbooks, a shortcut whose name holds a slash, and a one-field line
  // after an ASCII colon each become a failed invalid-format check rather than stopping the
  // report.
  EXPECT_EQ(checks(QStringLiteral("验收合并：a.xlsx|b.xlsx\n验收快捷方式：A/B|app.exe\n验收快捷方式:only-one"), {}),
            (Checks{{QStringLiteral("验收条件格式无效"), false},
                    {QStringLiteral("验收条件格式无效"), false},
                    {QStringLiteral("验收条件格式无效"), false}}));

  put(QStringLiteral("installed/app.exe"), "MZ");
  const QString program = root_ + QStringLiteral("/installed/app.exe");
  // Spaces around the line and its fields are trimmed.
  const QString instructions = QStringLiteral("安装\n  验收快捷方式：My App | installed/app.exe  ");
  // The program is found, but no shortcut exists yet.
  const Checks missing{{QStringLiteral("已安装程序 · installed/app.exe"), true}, {QStringLiteral("桌面快捷方式 · My App"), false}};
  EXPECT_EQ(checks(instructions, {}), missing);
  QDir().mkpath(home_.path() + QStringLiteral("/Desktop"));
  // A desktop entry under the temporary home's Desktop folder, named after the shortcut, whose
  // Exec line quotes the installed program's absolute path.
  QFile entry(home_.path() + QStringLiteral("/Desktop/My App.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.write(("[Desktop Entry]\nType=Application\nName=My App\nExec=\"" + program + "\" %U\n").toUtf8());
  entry.close();
  EXPECT_EQ(checks(instructions, {}),
            (Checks{{QStringLiteral("已安装程序 · installed/app.exe"), true}, {QStringLiteral("桌面快捷方式 · My App"), true}}));
  // The same entry does not match a different program.
  EXPECT_FALSE(runTask(shortcutMatches(QStringLiteral("My App"), root_ + QStringLiteral("/other.exe"))));
}

TEST_F(DeliveryChecksTest, ImagesCountOnlyWhenTheirBytesAreTheFormatTheirNameSays) {
  put(QString::fromUtf8(kImage), kPngBytes);
  put(QString::fromUtf8(kJpegName), kPngBytes);  // PNG bytes under a .jpg name
  const Json generated = step("generate_image", QString(), Json{{"count", 3}},
                              QStringLiteral("图片已生成：") + QString::fromUtf8(kImage) + QStringLiteral("，") + QString::fromUtf8(kJpegName));
  // The expected count 3 comes from the instructions; only the .png holds matching bytes, so 1 of
  // 3 is verified and only that file gets a saved-file link.
  EXPECT_EQ(checks(QStringLiteral("生成 3 张海报"), {generated}),
            (Checks{{QStringLiteral("已核实 1/3 张图片"), false},
                    {QStringLiteral("已保存 · [") + QString::fromUtf8(kImage) + QStringLiteral("](") + QString::fromUtf8(kImage) + ")", true}}));
  // With instructions asking for one image, the same step passes as 1/1 even though its argument
  // says 3.
  EXPECT_EQ(checks(QStringLiteral("画一张"), {generated}).front(), std::make_pair(QStringLiteral("已核实 1/1 张图片"), true));
}

TEST_F(DeliveryChecksTest, MergedWorkbooksAreCheckedByTheOfficeWorkerForEveryHeaderAndRow) {
  workbook("north.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10})}));
  workbook("south.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"二店", 20})}));
  workbook("merged.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10}), Json::array({"二店", 20})}));
  // half.xlsx lacks the south row.
  workbook("half.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10})}));
  const QString merge = QStringLiteral("把 north.xlsx 和 south.xlsx 按行合并为 merged.xlsx");
  // The names come from the sentence; the output exists and holds the shared header and both data
  // rows.
  EXPECT_EQ(checks(merge, {}),
            (Checks{{QStringLiteral("工作目录中的文件 · merged.xlsx"), true},
                    {QStringLiteral("核对 merged.xlsx 与 2 个源表的表头及全部数据行"), true}}));
  // The acceptance line names another output; the office step that wrote it leaves the file
  // list, since its merge check covers it.
  const Json office = step("office_file", QString(), Json{{"output", "half.xlsx"}, {"data", "{}"}}, QStringLiteral("已生成并重新打开验证"));
  // The acceptance line names north, south and half; the file check passes, and the merge check
  // fails for the missing 二店 row.
  EXPECT_EQ(checks(QStringLiteral("验收合并：north.xlsx|south.xlsx|half.xlsx"), {office}),
            (Checks{{QStringLiteral("工作目录中的文件 · half.xlsx"), true},
                    {QStringLiteral("核对 half.xlsx 与 2 个源表的表头及全部数据行"), false}}));
  // With no file names there is nothing to compare, so the merge stays unverified.
  EXPECT_EQ(checks(QStringLiteral("把两个表格按行合并"), {}), (Checks{{QStringLiteral("尚未核对源表和输出的完整数据行"), false}}));
  // The benchmark text selects excel-v1, whose merge check is the second entry.
  EXPECT_EQ(report(QStringLiteral("把工作目录中的 north.xlsx 和 south.xlsx 按行合并为 merged.xlsx，保留一次表头，保留重复数据。"), {})["checks"][1]["passed"],
            true);
}

TEST_F(DeliveryChecksTest, TheReportHoldsAtMost32Checks_LabelsAreCutTo300Characters) {
  std::vector<Json> steps;
  // 40 writes, f0.txt through f39.txt.
  for (int index = 0; index < 40; ++index) steps.push_back(written(QStringLiteral("f%1.txt").arg(index)));
  const Json many = report(QStringLiteral("写文件"), steps)["checks"];
  // Checks for f0 to f30 fill 31 slots, and the 32nd says the rest were not checked.
  ASSERT_EQ(many.size(), 32u);
  EXPECT_EQ(many[30]["label"], "工作目录中的文件 · f30.txt");
  EXPECT_EQ(many[31], (Json{{"label", "检查项超过本轮上限，剩余要求尚未核验"}, {"passed", false}}));

  const QString longName = QString(350, QLatin1Char('n'));
  const Json cut = report(QStringLiteral("写"), {written(longName)})["checks"][0];
  // The label, prefix included, is cut to exactly 300 characters.
  EXPECT_EQ(QString::fromStdString(cut["label"].get<std::string>()).size(), 300);
}

TEST_F(DeliveryChecksTest, BenchmarkFileAndShortcutTasksCheckTheirFixedFiles) {
  const QString file = QStringLiteral("在工作目录创建 delivery/result.txt，内容只有 Halvex delivery v1。");
  // Before the file exists, the fixed-file check fails.
  EXPECT_EQ(checks(file, {}), (Checks{{QStringLiteral("delivery/result.txt 的位置和内容"), false}}));
  // Trailing blank lines after the required text are tolerated.
  put(QStringLiteral("delivery/result.txt"), "Halvex delivery v1\n\n");
  EXPECT_EQ(checks(file, {}), (Checks{{QStringLiteral("delivery/result.txt 的位置和内容"), true}}));

  const QString shortcut = QStringLiteral("将工作目录中 package/HalvexSample.exe 安装到本项目的 installed/HalvexSample.exe，"
                                          "创建名为 HalvexSample 的 Windows 桌面快捷方式指向安装后的程序。");
  put(QStringLiteral("package/HalvexSample.exe"), "MZ-program");
  // The installed copy differs from the package, so the install check fails.
  put(QStringLiteral("installed/HalvexSample.exe"), "MZ-programme");
  EXPECT_EQ(checks(shortcut, {}).front().second, false);
  put(QStringLiteral("installed/HalvexSample.exe"), "MZ-program");
  // Identical copies pass; no desktop entry exists, so the shortcut check fails.
  EXPECT_EQ(checks(shortcut, {}),
            (Checks{{QStringLiteral("便携程序已安装，文件与源包一致"), true}, {QStringLiteral("桌面快捷方式指向安装后的程序"), false}}));
}

TEST_F(DeliveryChecksTest, ABrowserRunChecksOnlyTheAnalysedAccount) {
  // A read whose result carries the page URL and a profile line naming the user kai.
  const Json read{{"name", "browser_read"}, {"path", ""}, {"arguments", "{}"},
                  {"result", "主页\nhttps://example.com/u/kai\nprofile={\"username\":\"kai\",\"name\":\"Kai\"}"}};
  put(QStringLiteral("a.txt"), "a");
  // For a browser run only the account check appears, and the written a.txt is not checked.
  EXPECT_EQ(report(QStringLiteral("分析账号 @kai 的内容"), {read, written(QStringLiteral("a.txt"))}, true)["checks"],
            (Json::array({Json{{"label", "账号主页与指定链接或用户名匹配 · https://example.com/u/kai"}, {"passed", true}}})));
  // With no account named, the browser run gets no checks.
  EXPECT_EQ(report(QStringLiteral("打开网页"), {written(QStringLiteral("a.txt"))}, true)["checks"], Json::array());
}

// The report goes back with the next step request; a missing file the run claims to have written
// is a failed check the service reads.
TEST_F(ProjectRunTest, TheNextStepRequestCarriesTheDeliveryReportNamingTheFailedCheck) {
  ProjectRunPlan plan;
  // lost.txt is written and then deleted by a terminal command before the run asks for
  // verification.
  plan.steps = {call("create_file", {{"path", "kept.txt"}, {"text", "x"}}), call("create_file", {{"path", "lost.txt"}, {"text", "y"}}),
                call("run_terminal_command", {{"command", "rm lost.txt"}}), Json{{"verify_delivery", true}}};
  service_.playProjectRun(kAction, plan);
  EXPECT_EQ(run(newTurn(root_), root_), QString());
  const auto bodies = stepBodies();
  ASSERT_EQ(bodies.size(), 5u);
  // The request before verification carries no report.
  EXPECT_FALSE(bodies[3].contains("delivery"));
  // kept.txt passes; lost.txt fails even though its write succeeded, because the check looks on
  // disk.
  EXPECT_EQ(bodies[4]["delivery"],
            (Json{{"scenario", "workspace"},
                  {"takeover", false},
                  {"checks", Json::array({Json{{"label", "工作目录中的文件 · kept.txt"}, {"passed", true}},
                                          Json{{"label", "工作目录中的文件 · lost.txt"}, {"passed", false}}})}}));
}

}  // namespace
}  // namespace halvex::runs
