// The office tools against the real office worker (the system's python3 with its openpyxl and
// python-docx), and against a stand-in interpreter where the worker's side of the contract
// (folder, environment, request, exit code, standard error) is what the test looks at.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
  void TearDown() override { setOfficeInterpreterForTests(std::nullopt); }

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

}  // namespace
}  // namespace halvex::tasks
