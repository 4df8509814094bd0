// The office tools against the real office worker (the system's python3 with its openpyxl and
// python-docx), and against a stand-in interpreter where the worker's side of the contract
// (folder, environment, request, exit code, standard error) is what the test looks at.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/api/json_parse.h"
#include "app/core/api/local_failure.h"
#include "app/features/projects/project_files.h"
#include "app/features/tasks/office_tools.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::tasks {
namespace {

using halvex::testing::runTask;

const QString kMismatch = QStringLiteral("失败 · 输出与源表数据不一致");
const QString kMatched = QStringLiteral("已核对源表和输出的表头及全部数据行");

Json officeCall(const Json& data, std::optional<std::string> source = std::nullopt,
                std::optional<std::string> output = std::nullopt) {
  Json arguments{{"data", data.is_string() ? data.get<std::string>() : data.dump()}};
  if (source) arguments["source"] = *source;
  if (output) arguments["output"] = *output;
  return arguments;
}

class OfficeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(projectFolder_.isValid() && cacheFolder_.isValid());
    root_ = QDir(projectFolder_.path()).canonicalPath();
    cache_ = QDir(cacheFolder_.path()).canonicalPath();
    files_ = std::make_unique<projects::ProjectFiles>(root_, cache_);
  }
  void TearDown() override {
    setOfficeInterpreterForTests(std::nullopt);
    setOfficeLimitsForTests(std::nullopt);
  }

  QString office(const QString& tool, const Json& arguments) {
    return runTask(runOfficeTool(tool, arguments, *files_));
  }
  // The step's result, or its refusal's message.
  QString outcome(const QString& tool, const Json& arguments) {
    try {
      return office(tool, arguments);
    } catch (const LocalFailure& failure) {
      return QStringLiteral("refused: ") + failure.message();
    }
  }
  // The worker's folders still inside the tool cache's temporary folder.
  QStringList leftOverFolders() const {
    return QDir(cache_ + QStringLiteral("/HalvexTools/Temp"))
        .entryList({QStringLiteral("halvex-office-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  void writeWorkbook(const std::string& path, const Json& rows) {
    ASSERT_TRUE(office(QStringLiteral("office_file"), officeCall(Json{{"operation", "write"}, {"rows", rows}}, "", path))
                    .startsWith(QStringLiteral("已生成并重新打开验证")));
  }
  // A stand-in interpreter: a shell script with BODY that records what it was given.
  void standIn(const QString& body) {
    const QString script = QDir(cache_).filePath(QStringLiteral("stand-in.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setOfficeInterpreterForTests(script);
  }

  // Runs the system's python3 with CODE and ARGUMENTS (test fixtures that need a zip writer).
  static void python(const QString& code, const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + arguments);
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  QTemporaryDir projectFolder_;
  QTemporaryDir cacheFolder_;
  QString root_;
  QString cache_;
  std::unique_ptr<projects::ProjectFiles> files_;
};

TEST_F(OfficeToolsTest, BadArgumentsAreRefusedBeforeAnyWorkerStarts) {
  // A tool cache that is gone would fail the worker's start with its own message, so each
  // argument refusal below shows that no worker was asked.
  files_ = std::make_unique<projects::ProjectFiles>(root_, cache_ + QStringLiteral("/gone"));
  Json seventeen = Json::array();
  for (int index = 0; index < 17; ++index) seventeen.push_back("part" + std::to_string(index) + ".xlsx");
  const Json two = Json::array({"a.xlsx", "b.xlsx"});
  struct Case {
    const char* what;
    QString tool;
    Json arguments;
    QString refusal;
  } cases[] = {
      {"a list", QStringLiteral("office_file"), officeCall(Json::array({1, 2}), "a.xlsx"),
       QStringLiteral("需要 JSON 对象")},
      {"no data", QStringLiteral("live_excel"), Json::object(), QStringLiteral("需要 JSON 对象")},
      {"no paths", QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "", ""),
       QStringLiteral("需要指定源文件或输出文件")},
      {"list_templates not true", QStringLiteral("office_file"), officeCall(Json{{"list_templates", "yes"}}),
       QStringLiteral("需要指定源文件或输出文件")},
      {"17 sources", QStringLiteral("office_file"), officeCall(Json{{"verify_merge", seventeen}}, "", "m.xlsx"),
       QStringLiteral("需要源表清单与合并后的工作簿")},
      {"1 source", QStringLiteral("office_file"),
       officeCall(Json{{"verify_merge", Json::array({"a.xlsx"})}}, "", "m.xlsx"),
       QStringLiteral("需要源表清单与合并后的工作簿")},
      {"source absent", QStringLiteral("office_file"), officeCall(Json{{"verify_merge", two}}, std::nullopt, "m.xlsx"),
       QStringLiteral("需要源表清单与合并后的工作簿")},
      {"source given", QStringLiteral("office_file"), officeCall(Json{{"verify_merge", two}}, "a.xlsx", "m.xlsx"),
       QStringLiteral("需要源表清单与合并后的工作簿")},
      {"output absent", QStringLiteral("office_file"), officeCall(Json{{"verify_merge", two}}, ""),
       QStringLiteral("需要源表清单与合并后的工作簿")},
      {"a source that is no text", QStringLiteral("office_file"),
       officeCall(Json{{"verify_merge", Json::array({"a.xlsx", 2})}}, "", "m.xlsx"),
       QStringLiteral("需要源表清单与合并后的工作簿")},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(outcome(item.tool, item.arguments), QStringLiteral("refused: ") + item.refusal) << item.what;
  }
  // The parser's own message for text that is no JSON; a path leaving the project is refused by
  // the path rules.
  const QString unparsed = outcome(QStringLiteral("office_file"), officeCall(Json("{not json"), "a.xlsx"));
  EXPECT_TRUE(unparsed.startsWith(QStringLiteral("refused: ")) && unparsed.contains(QStringLiteral("parse")))
      << unparsed.toStdString();
  const QString outside = outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "../x.xlsx"));
  EXPECT_TRUE(outside.startsWith(QStringLiteral("refused: ")) && !outside.contains(QStringLiteral("工具缓存")))
      << outside.toStdString();
  // No merge: a source named twice in other letters, or the output among the sources.
  EXPECT_EQ(outcome(QStringLiteral("office_file"),
                    officeCall(Json{{"verify_merge", Json::array({"a.xlsx", "A.XLSX"})}}, "", "m.xlsx")),
            kMismatch);
  EXPECT_EQ(outcome(QStringLiteral("office_file"),
                    officeCall(Json{{"verify_merge", Json::array({"a.xlsx", "m.xlsx"})}}, "", "m.xlsx")),
            kMismatch);
  // And the worker would indeed have failed.
  EXPECT_EQ(outcome(QStringLiteral("office_file"), officeCall(Json{{"verify_merge", two}}, "", "m.xlsx")),
            QStringLiteral("refused: 工具缓存目录不可用，请在设置中重新选择"));
}

TEST_F(OfficeToolsTest, AWorkbookWrittenToTheProjectIsReportedAsALinkAndReadsBack) {
  const Json rows = Json::array({Json::array({"地区", "销量"}), Json::array({"华东", 120}), Json::array({"华南", 95.5})});
  EXPECT_EQ(office(QStringLiteral("office_file"),
                   officeCall(Json{{"operation", "write"}, {"sheet", "汇总"}, {"rows", rows}}, "",
                              "reports/summary.xlsx")),
            QStringLiteral("已生成并重新打开验证 [reports/summary.xlsx](reports/summary.xlsx)"));
  QFile written(root_ + QStringLiteral("/reports/summary.xlsx"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.read(2), QByteArray("PK"));  // a real workbook: a zip package

  const QString read = office(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "reports/summary.xlsx"));
  const std::optional<Json> sheets = parseJson(read.toStdString());
  ASSERT_TRUE(sheets) << read.toStdString();
  EXPECT_EQ((*sheets)["sheets"][0]["name"], "汇总");
  EXPECT_EQ((*sheets)["sheets"][0]["rows"], rows);

  // A worker's note follows the link on its own line.
  EXPECT_EQ(office(QStringLiteral("office_file"),
                   officeCall(Json{{"operation", "append_rows"}, {"sheet", "汇总"}, {"rows", Json::array({Json::array({"华北", 7})})}},
                              "reports/summary.xlsx", "reports/summary.xlsx")),
            QStringLiteral("已生成并重新打开验证 [reports/summary.xlsx](reports/summary.xlsx)\n已追加 1 行到工作表 汇总"));

  // A Word document, and the template list, which has no paths and comes back unchanged.
  office(QStringLiteral("office_file"),
         officeCall(Json{{"operation", "write"}, {"title", "周报"}, {"paragraphs", Json::array({"本周完成三项工作"})}}, "",
                    "reports/weekly.docx"));
  const QString document = office(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "reports/weekly.docx"));
  EXPECT_TRUE(document.contains(QStringLiteral("本周完成三项工作"))) << document.toStdString();
  QDir(root_).mkpath(QStringLiteral("模板"));
  QFile::copy(root_ + QStringLiteral("/reports/weekly.docx"), root_ + QStringLiteral("/模板/周报.docx"));
  const QString templates = office(QStringLiteral("office_file"), officeCall(Json{{"list_templates", true}}));
  EXPECT_TRUE(templates.startsWith(QStringLiteral("{\"templates\":[")) && templates.contains(QStringLiteral("\"模板/周报.docx\"")))
      << templates.toStdString();

  EXPECT_TRUE(leftOverFolders().isEmpty()) << leftOverFolders().join(' ').toStdString();
}

TEST_F(OfficeToolsTest, AMergeCheckPassesOnlyWhenTheOutputHoldsEveryHeaderAndRow) {
  writeWorkbook("east.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10}), Json::array({"二店", 20})}));
  writeWorkbook("west.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"三店", 30})}));
  EXPECT_EQ(office(QStringLiteral("office_file"),
                   officeCall(Json{{"operation", "merge"}, {"sources", Json::array({"west.xlsx"})}}, "east.xlsx", "all.xlsx")),
            QStringLiteral("已生成并重新打开验证 [all.xlsx](all.xlsx)\n已合并 2 个源表，共 3 行数据"));
  const Json sources = Json::array({"east.xlsx", "west.xlsx"});
  EXPECT_EQ(office(QStringLiteral("office_file"), officeCall(Json{{"verify_merge", sources}}, "", "all.xlsx")), kMatched);
  EXPECT_TRUE(runTask(verifyMergedRows(*files_, {QStringLiteral("east.xlsx"), QStringLiteral("west.xlsx")},
                                       QStringLiteral("all.xlsx"), true)));

  // One source's rows alone are not the merge; a row of its own fails only the strict check.
  writeWorkbook("partial.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10}), Json::array({"三店", 30})}));
  EXPECT_EQ(office(QStringLiteral("office_file"), officeCall(Json{{"verify_merge", sources}}, "", "partial.xlsx")), kMismatch);
  writeWorkbook("extra.xlsx", Json::array({Json::array({"门店", "金额"}), Json::array({"一店", 10}), Json::array({"二店", 20}),
                                           Json::array({"三店", 30}), Json::array({"四店", 40})}));
  EXPECT_TRUE(runTask(verifyMergedRows(*files_, {QStringLiteral("east.xlsx"), QStringLiteral("west.xlsx")},
                                       QStringLiteral("extra.xlsx"))));
  EXPECT_FALSE(runTask(verifyMergedRows(*files_, {QStringLiteral("east.xlsx"), QStringLiteral("west.xlsx")},
                                        QStringLiteral("extra.xlsx"), true)));
  EXPECT_TRUE(leftOverFolders().isEmpty());
}

TEST_F(OfficeToolsTest, WorkerFailuresCarryItsErrorsOrItsExitCode_AndItsFolderIsGoneAfterwards) {
  // The real worker's own refusals: a missing source, a merge path leaving the project, and live
  // Excel, which this computer has not.
  EXPECT_EQ(outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "missing.xlsx")),
            QStringLiteral("refused: 文件不存在：missing.xlsx"));
  EXPECT_EQ(outcome(QStringLiteral("office_file"),
                    officeCall(Json{{"operation", "merge"}, {"sources", Json::array({"../../etc/passwd"})}}, "", "m.xlsx")),
            QStringLiteral("refused: 需要项目内的相对路径：../../etc/passwd"));
  EXPECT_TRUE(outcome(QStringLiteral("live_excel"), officeCall(Json{{"operation", "read"}}))
                  .startsWith(QStringLiteral("refused: 实时 Excel 需要 Windows")));

  // A stand-in that records where and with what it ran, then fails with its errors.
  const QString record = cache_ + QStringLiteral("/record");
  testing::ScopedEnvironment recordTo("OFFICE_TEST_RECORD", record);
  standIn(QStringLiteral(
      "{ pwd; ls; echo \"$HALVEX_PROJECT_ROOT|$HALVEX_OFFICE_RUNTIME|$TEMP|$TMP|$PIP_CACHE_DIR\"; cat; } > \"$OFFICE_TEST_RECORD\"\n"
      "printf '  表格已损坏  \\n' >&2; exit 1"));
  EXPECT_EQ(outcome(QStringLiteral("live_excel"), officeCall(Json{{"sheet", "A"}})), QStringLiteral("refused: 表格已损坏"));
  QFile recorded(record);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 5);
  const QString tools = cache_ + QStringLiteral("/HalvexTools/");
  EXPECT_TRUE(lines[0].startsWith(tools + QStringLiteral("Temp/halvex-office-"))) << lines[0].toStdString();
  EXPECT_EQ(lines[1], QStringLiteral("office.ps1"));
  EXPECT_EQ(lines[2], QStringLiteral("office_worker.py"));
  EXPECT_EQ(lines[3], root_ + QLatin1Char('|') + tools + QStringLiteral("OfficeRuntime-v1|") + tools + QStringLiteral("Temp|") +
                          tools + QStringLiteral("Temp|") + tools + QStringLiteral("Pip"));
  EXPECT_EQ(lines[4], QStringLiteral("{\"action\":\"excel\",\"data\":{\"sheet\":\"A\"}}"));  // compact JSON
  EXPECT_FALSE(QDir(lines[0]).exists());

  // Nothing on standard error: the exit code tells.
  standIn(QStringLiteral("cat > /dev/null; exit 7"));
  EXPECT_EQ(outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "a.xlsx")),
            QStringLiteral("refused: 办公操作失败 (7)"));
  EXPECT_TRUE(leftOverFolders().isEmpty()) << leftOverFolders().join(' ').toStdString();
}

// The run's own commands swap a folder of the project for a link to a folder outside, and back,
// again and again while office steps read and write through it. The application checked each
// path (a merge's sources the worker checks itself); the worker must reach the same files, never
// the ones the link leads to. A merge reads its sources one after another long after their check,
// so nearly every merge meets a swap somewhere.
TEST_F(OfficeToolsTest, AFolderSwappedForALinkDuringTheStepNeverLeadsTheWorkerOutside) {
  QTemporaryDir outsideFolder;
  ASSERT_TRUE(outsideFolder.isValid());
  const QString outside = QDir(outsideFolder.path()).canonicalPath() + QStringLiteral("/e");
  writeWorkbook("first.xlsx", Json::array({Json::array({"INSIDE"})}));
  writeWorkbook("d/book.xlsx", Json::array({Json::array({"INSIDE"})}));
  writeWorkbook("e/book.xlsx", Json::array({Json::array({"OUTSIDE"})}));
  ASSERT_EQ(::rename(QFile::encodeName(root_ + QStringLiteral("/e")).constData(), QFile::encodeName(outside).constData()), 0);
  ASSERT_TRUE(QFile::link(outside, root_ + QStringLiteral("/dlink")));

  const QByteArray folder = QFile::encodeName(root_ + QStringLiteral("/d"));
  const QByteArray link = QFile::encodeName(root_ + QStringLiteral("/dlink"));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  constexpr int kReads = 12;
  constexpr int kMerges = 8;
  constexpr int kWrites = 4;
  int outsideReads = 0;
  int insideReads = 0;
  for (int attempt = 0; attempt < kReads; ++attempt) {
    const QString read = outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "d/book.xlsx"));
    outsideReads += read.contains(QLatin1String("OUTSIDE"));
    insideReads += read.contains(QLatin1String("INSIDE"));
  }
  const Json sources = Json(std::vector<std::string>(16, "d/book.xlsx"));
  for (int attempt = 0; attempt < kMerges; ++attempt) {
    // The first source holds the inside header: a source read outside shows as another header.
    const QString merged = outcome(QStringLiteral("office_file"),
                                   officeCall(Json{{"operation", "merge"}, {"sources", sources}}, "first.xlsx",
                                              "merged-" + std::to_string(attempt) + ".xlsx"));
    outsideReads += merged.contains(QStringLiteral("表头不一致"));
    insideReads += merged.contains(QStringLiteral("已合并 17 个源表"));
  }
  for (int attempt = 0; attempt < kWrites; ++attempt) {
    outcome(QStringLiteral("office_file"),
            officeCall(Json{{"operation", "write"}, {"rows", Json::array({Json::array({attempt})})}}, "",
                       "d/new-" + std::to_string(attempt) + ".xlsx"));
  }
  stop = true;
  swapper.join();
  ASSERT_GT(swaps.load(), 0);
  EXPECT_EQ(outsideReads, 0) << "of " << kReads << " reads and " << kMerges << " merges (" << insideReads
                             << " read inside)";
  EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("book.xlsx")});
}

// A worker past its time is stopped with everything it started; one past its memory, or a
// workbook that would unpack to far more than it holds, fails the step with a sentence that says
// so. The limits are shrunk here; the worker and the checks are the real ones.
TEST_F(OfficeToolsTest, AWorkerPastItsLimitsIsStoppedAndSaysWhy) {
  setOfficeLimitsForTests(OfficeLimits{std::chrono::seconds(3), qint64(200) << 20});
  const QString record = cache_ + QStringLiteral("/child");
  {
    testing::ScopedEnvironment recordTo("OFFICE_TEST_RECORD", record);
    standIn(QStringLiteral("sleep 600 & echo $! > \"$OFFICE_TEST_RECORD\"; cat > /dev/null; wait"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(QStringLiteral("live_excel"), officeCall(Json{{"sheet", "A"}})),
              QStringLiteral("refused: 办公操作超时：超过 3 秒仍未完成，已停止"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    QFile child(record);
    ASSERT_TRUE(child.open(QIODevice::ReadOnly));
    const pid_t pid = child.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Killed with its group: gone, or a zombie nobody has reaped yet.
    bool gone = false;
    for (int wait = 0; wait < 100 && !gone; ++wait) {
      QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
      gone = !status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ");
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << pid;
    if (!gone) ::kill(pid, SIGKILL);
  }
  setOfficeInterpreterForTests(std::nullopt);
  EXPECT_TRUE(leftOverFolders().isEmpty()) << leftOverFolders().join(' ').toStdString();
  setOfficeLimitsForTests(OfficeLimits{std::chrono::seconds(90), qint64(200) << 20});

  // 64 MiB of one repeated byte in a few kilobytes: refused before anything is unpacked.
  python(QStringLiteral("import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    z.writestr('[Content_Types].xml', '<Types/>')\n"
                        "    z.writestr('xl/worksheets/sheet1.xml', ' ' * (64 << 20))\n"),
         {root_ + QStringLiteral("/bomb.xlsx")});
  EXPECT_EQ(outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "bomb.xlsx")),
            QStringLiteral("refused: 文件 bomb.xlsx 解压后过大或压缩比异常，已拒绝读取"));

  // A workbook of millions of distinct shared strings, each small and well within the ratio: its
  // table alone outgrows the memory the worker may take.
  writeWorkbook("strings.xlsx", Json::array({Json::array({"a"})}));
  python(QStringLiteral("import sys, zipfile\n"
                        "source = zipfile.ZipFile(sys.argv[1])\n"
                        "items = ''.join('<si><t>s%d</t></si>' % n for n in range(3000000))\n"
                        "table = '<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">' + items + '</sst>'\n"
                        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    for item in source.infolist():\n"
                        "        data = source.read(item)\n"
                        "        if item.filename == '[Content_Types].xml':\n"
                        "            data = data.replace(b'</Types>', b'<Override PartName=\"/xl/sharedStrings.xml\" '\n"
                        "                b'ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>')\n"
                        "        z.writestr(item, data)\n"
                        "    z.writestr('xl/sharedStrings.xml', table)\n"),
         {root_ + QStringLiteral("/strings.xlsx"), root_ + QStringLiteral("/many.xlsx")});
  EXPECT_EQ(outcome(QStringLiteral("office_file"), officeCall(Json{{"operation", "read"}}, "many.xlsx")),
            QStringLiteral("refused: 办公文件过大：处理所需内存超出上限，已停止"));
  EXPECT_TRUE(leftOverFolders().isEmpty()) << leftOverFolders().join(' ').toStdString();
}

}  // namespace
}  // namespace halvex::tasks
