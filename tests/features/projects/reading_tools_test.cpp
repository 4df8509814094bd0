#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/features/projects/project_files.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

using ReadingToolsTest = ProjectFixture;

Json searchArguments(const char* path, const char* query) { return args({{"path", path}, {"query", query}}); }

TEST_F(ReadingToolsTest, ListingShowsFoldersLinksAndFilesSorted) {
  writeFile(inProject(QStringLiteral("a.txt")), "a");
  QDir().mkpath(inProject(QStringLiteral("src")));
  link(inProject(QStringLiteral("src")), inProject(QStringLiteral("alias")));
  EXPECT_EQ(run(QStringLiteral("list_files"), args({{"path", "."}})).text,
            QStringLiteral("已读取目录\na.txt\nalias [链接]\nsrc/"));
  QDir().mkpath(inProject(QStringLiteral("empty")));
  EXPECT_EQ(run(QStringLiteral("list_files"), args({{"path", "empty"}})).text, QStringLiteral("已读取目录\n"));
  // A file or a missing folder is the file system's error.
  EXPECT_TRUE(run(QStringLiteral("list_files"), args({{"path", "a.txt"}})).failed);
  EXPECT_TRUE(run(QStringLiteral("list_files"), args({{"path", "missing"}})).failed);
}

TEST_F(ReadingToolsTest, ListingStopsAt150NamesWithTheTruncationLineSortedAmongThem) {
  for (int i = 0; i < 151; ++i)
    writeFile(inProject(QStringLiteral("many/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "x");
  writeFile(inProject(QStringLiteral("many/中文.txt")), "x");
  const QStringList lines = run(QStringLiteral("list_files"), args({{"path", "many"}})).text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 1 + 150 + 1);
  EXPECT_EQ(lines.first(), QStringLiteral("已读取目录"));
  EXPECT_EQ(lines.last(), QStringLiteral("（清单已截断）"));
}

TEST_F(ReadingToolsTest, ListingStopsBeforeTheCharacterLimit) {
  for (int i = 0; i < 60; ++i)
    writeFile(inProject(QStringLiteral("long/%1").arg(i, 3, 10, QLatin1Char('0')) + QString(200, QLatin1Char('n'))),
              "");
  const QString text = run(QStringLiteral("list_files"), args({{"path", "long"}})).text;
  const QStringList lines = text.split(QLatin1Char('\n'));
  EXPECT_EQ(lines.last(), QStringLiteral("（清单已截断）"));
  EXPECT_EQ(lines.size(), 1 + 56 + 1);  // 56 names of 203 characters stay within 11,500
}

TEST_F(ReadingToolsTest, ReadingPagesThroughTheLines) {
  writeFile(inProject(QStringLiteral("three.txt")), "one\r\ntwo\rthree\n");
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", "three.txt"}, {"line", 2}})).text,
            QStringLiteral("已读取，共 3 行\n2: two\n3: three\n"));
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", "three.txt"}, {"line", 9}})).text,
            QStringLiteral("已读取，共 3 行\n"));
  for (const Json& bad : {Json(0), Json("2"), Json(1.5), Json(-3), Json(2.0)}) {
    EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", "three.txt"}, {"line", bad}})).text,
              QStringLiteral("行号无效"))
        << bad.dump();
  }

  QByteArray many;
  for (int i = 1; i <= 400; ++i) many += "line " + QByteArray::number(i) + "\n";
  writeFile(inProject(QStringLiteral("many.txt")), many);
  const QString page = run(QStringLiteral("read_file"), args({{"path", "many.txt"}})).text;
  EXPECT_TRUE(page.startsWith(QStringLiteral("已读取，共 400 行\n1: line 1\n")));
  EXPECT_TRUE(page.contains(QStringLiteral("\n160: line 160\n")));
  EXPECT_FALSE(page.contains(QStringLiteral("161: ")));
  EXPECT_TRUE(page.endsWith(QStringLiteral("下一次从第 161 行读取")));
}

TEST_F(ReadingToolsTest, ALongLineIsCutToTheWindow) {
  writeFile(inProject(QStringLiteral("wide.txt")), QByteArray(20000, 'w'));
  const QString text = run(QStringLiteral("read_file"), args({{"path", "wide.txt"}})).text;
  EXPECT_TRUE(text.endsWith(QStringLiteral("（长行已截断）\n")));
  EXPECT_EQ(text.size() - QStringLiteral("（长行已截断）\n").size(), 12000);
  EXPECT_FALSE(text.contains(QStringLiteral("下一次")));

  // Many mid-sized lines: the page ends once 11,500 characters are reached.
  QByteArray lines;
  for (int i = 0; i < 100; ++i) lines += QByteArray(1000, 'm') + "\n";
  writeFile(inProject(QStringLiteral("mid.txt")), lines);
  const QString page = run(QStringLiteral("read_file"), args({{"path", "mid.txt"}})).text;
  EXPECT_TRUE(page.endsWith(QStringLiteral("下一次从第 13 行读取")));
}

TEST_F(ReadingToolsTest, ReadingRefusesLargeBinaryAndInvalidText) {
  writeFile(inProject(QStringLiteral("exact.txt")), QByteArray(1048576, 'a'));
  EXPECT_FALSE(read(QStringLiteral("exact.txt")).failed);
  writeFile(inProject(QStringLiteral("over.txt")), QByteArray(1048577, 'a'));
  EXPECT_EQ(read(QStringLiteral("over.txt")).text, QStringLiteral("文件超过 1 MiB"));
  writeFile(inProject(QStringLiteral("zero.txt")), QByteArray("a\0b", 3));
  EXPECT_EQ(read(QStringLiteral("zero.txt")).text, QStringLiteral("仅支持 UTF-8 文本"));
  for (const QByteArray& invalid :
       {QByteArray("\xC0\xAF"), QByteArray("\xED\xA0\x80"), QByteArray("\xF4\x90\x80\x80"), QByteArray("ab\xE4\xB8")}) {
    writeFile(inProject(QStringLiteral("bad.txt")), invalid);
    const Outcome outcome = read(QStringLiteral("bad.txt"));
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("UTF-8"))) << outcome.text.toStdString();
  }
  writeFile(inProject(QStringLiteral("bom.txt")), "\xEF\xBB\xBFhello");
  EXPECT_EQ(read(QStringLiteral("bom.txt")).text, QStringLiteral("已读取，共 1 行\n1: hello\n"));
  QDir().mkpath(inProject(QStringLiteral("folder")));
  EXPECT_TRUE(read(QStringLiteral("folder")).failed);
  EXPECT_TRUE(read(QStringLiteral("missing.txt")).failed);
  ASSERT_EQ(::mkfifo(QFile::encodeName(inProject(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
  EXPECT_TRUE(read(QStringLiteral("pipe.txt")).failed);  // and does not hang
}

TEST_F(ReadingToolsTest, SearchFindsHitsAndSkipsWhatNeedsAConfirmation) {
  writeFile(inProject(QStringLiteral("src/a.cpp")), "int needle = 1;\nother\n  return needle;\n");
  writeFile(inProject(QStringLiteral("src/deep/b.h")), "\r\n\r\nneedle here\r");
  writeFile(inProject(QStringLiteral(".env")), "needle");
  writeFile(inProject(QStringLiteral("node_modules/x.js")), "needle");
  writeFile(inProject(QStringLiteral("secrets.txt")), "needle");
  writeFile(inProject(QStringLiteral("data.csv")), "needle");
  writeFile(inProject(QStringLiteral("big.txt")), QByteArray(1048577, 'n') + "needle");
  writeFile(inProject(QStringLiteral("invalid.md")), "needle \xFF");
  link(inProject(QStringLiteral("src")), inProject(QStringLiteral("linked")));
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  QStringList lines = result.split(QLatin1Char('\n'));
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.takeLast(), QStringLiteral("跳过 1 个无法读取的文件"));
  lines.sort();
  EXPECT_EQ(lines, (QStringList{QStringLiteral("src/a.cpp:1: int needle = 1;"),
                                QStringLiteral("src/a.cpp:3:   return needle;"),
                                QStringLiteral("src/deep/b.h:3: needle here")}));
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments("src", "return")).text,
            QStringLiteral("src/a.cpp:3:   return needle;"));
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments("src\\deep", "here")).text,
            QStringLiteral("src\\deep/b.h:3: needle here"));
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments(".", "absent")).text,
            QStringLiteral("未找到匹配\n跳过 1 个无法读取的文件"));
  for (const Json& bad : {Json("   "), Json(std::string(513, 'q')), Json(5), Json()}) {
    EXPECT_EQ(run(QStringLiteral("search_project"), args({{"path", "."}, {"query", bad}})).text,
              QStringLiteral("搜索词需要 1 至 512 个字符"));
  }
}

TEST_F(ReadingToolsTest, AHitShowsItsLineFromFiftyCharactersBeforeTheMatch) {
  const QString line = QString(70, QLatin1Char('a')) + QStringLiteral("中needle") + QString(300, QLatin1Char('z'));
  writeFile(inProject(QStringLiteral("wide.md")), line.toUtf8());
  const QString hit = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  EXPECT_EQ(hit, QStringLiteral("wide.md:1: ") + line.mid(71 - 50, 180));
}

TEST_F(ReadingToolsTest, SearchStopsAtThe32ndHit) {
  QByteArray text;
  for (int i = 0; i < 32; ++i) text += "hit\n";
  writeFile(inProject(QStringLiteral("hits.txt")), text);
  const QStringList lines =
      run(QStringLiteral("search_project"), searchArguments(".", "hit")).text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 33);
  EXPECT_EQ(lines.first(), QStringLiteral("hits.txt:1: hit"));
  EXPECT_EQ(lines.last(), QStringLiteral("结果已截断，请缩小搜索范围"));
}

TEST_F(ReadingToolsTest, SearchStopsAfter20000Entries) {
  QDir().mkpath(inProject(QStringLiteral("wide")));
  for (int i = 0; i < 20001; ++i) {
    QFile file(inProject(QStringLiteral("wide/%1.bin").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments(".", "x")).text,
            QStringLiteral("扫描已截断，请缩小目录范围"));
}

TEST_F(ReadingToolsTest, AFolderThePathRulesRefuseIsSkippedAndTheSearchGoesOn) {
  writeFile(inProject(QStringLiteral("a:b/inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("nul/inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("trailing. /inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("locked/inside.txt")), "needle");
  QFile::setPermissions(inProject(QStringLiteral("locked")), QFileDevice::Permissions());
  writeFile(inProject(QStringLiteral("ok/found.txt")), "needle");
  writeFile(inProject(QStringLiteral("ok/what?.txt")), "needle");
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  QFile::setPermissions(inProject(QStringLiteral("locked")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (::geteuid() == 0) {
    // root reads a folder without permissions; the other refused folders are still skipped.
    EXPECT_TRUE(result.contains(QStringLiteral("ok/found.txt:1: needle"))) << result.toStdString();
  } else {
    EXPECT_EQ(result, QStringLiteral("ok/found.txt:1: needle\n跳过 1 个无法读取的文件"));
  }
  EXPECT_FALSE(result.contains(QStringLiteral("a:b"))) << result.toStdString();
  EXPECT_FALSE(result.contains(QStringLiteral("nul/"))) << result.toStdString();
}

TEST_F(ReadingToolsTest, ABatchRunsTwoToFourReadsAndReportsEachFailureInPlace) {
  writeFile(inProject(QStringLiteral("a.txt")), "alpha");
  const Json requests = Json::array(
      {args({{"name", "read_file"}, {"path", "a.txt"}}), args({{"name", "read_file"}, {"path", "missing.txt"}})});
  bool asked = false;
  auto approve = [&asked](QString) -> QCoro::Task<bool> {
    asked = true;
    co_return true;
  };
  const QString result = runTask(project_->runReadBatch(requests, approve, {}, false));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(result.startsWith(
      QStringLiteral("读取文件 · a.txt\n已读取，共 1 行\n1: alpha\n\n\n读取文件 · missing.txt\n失败 · ")))
      << result.toStdString();
}

TEST_F(ReadingToolsTest, ABatchIsCheckedWholeBeforeAnythingRuns) {
  auto batch = [&](const Json& requests) {
    return outcomeOf([&] { return project_->runReadBatch(requests, {}, {}, true); });
  };
  const Json one = args({{"name", "read_file"}, {"path", "a.txt"}});
  EXPECT_EQ(batch(Json::array({one})).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json::array({one, one, one, one, one})).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json("x")).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json::array({one, args({{"name", "create_file"}, {"path", "b.txt"}, {"text", "x"}})})).text,
            QStringLiteral("仅支持读取文件、列出目录和搜索项目"));
  EXPECT_FALSE(QFile::exists(inProject(QStringLiteral("b.txt"))));
  for (const Json& path : {Json("  "), Json(std::string(1025, 'a')), Json("a\tb"), Json(3)}) {
    EXPECT_EQ(batch(Json::array({one, args({{"name", "list_files"}, {"path", path}})})).text,
              QStringLiteral("文件路径无效"));
  }
}

TEST_F(ReadingToolsTest, ABatchAsksOnceForTheReadsThatNeedItAndStopsWhenRefused) {
  writeFile(inProject(QStringLiteral("data.csv")), "1,2");
  writeFile(inProject(QStringLiteral("a.md")), "a");
  const Json requests =
      Json::array({args({{"name", "read_file"}, {"path", "data.csv"}}), args({{"name", "read_file"}, {"path", "a.md"}}),
                   args({{"name", "list_files"}, {"path", ".env"}})});
  QString summary;
  auto refuse = [&summary](QString asked) -> QCoro::Task<bool> {
    summary = asked;
    co_return false;
  };
  EXPECT_EQ(runTask(project_->runReadBatch(requests, refuse, {}, false)), QStringLiteral("用户已取消"));
  EXPECT_EQ(summary, QStringLiteral("读取文件 · data.csv\n列出目录 · .env"));

  int checks = 0;
  auto check = [&checks] {
    if (++checks == 2) throw LocalFailure(QStringLiteral("用户已接管，操作未执行。请重新观察界面"));
  };
  const Outcome takenOver = outcomeOf([&] { return project_->runReadBatch(requests, {}, check, true); });
  EXPECT_EQ(takenOver.text, QStringLiteral("用户已接管，操作未执行。请重新观察界面"));
}

TEST_F(ReadingToolsTest, ALongBatchIsCutPerPart) {
  QByteArray lines;
  for (int i = 0; i < 150; ++i) lines += QByteArray(70, 'x') + "\n";
  writeFile(inProject(QStringLiteral("a.txt")), lines);
  writeFile(inProject(QStringLiteral("b.txt")), lines);
  writeFile(inProject(QStringLiteral("c.txt")), "short");
  const Json requests =
      Json::array({args({{"name", "read_file"}, {"path", "a.txt"}}), args({{"name", "read_file"}, {"path", "b.txt"}}),
                   args({{"name", "read_file"}, {"path", "c.txt"}})});
  const QString result = runTask(project_->runReadBatch(requests, {}, {}, true));
  const QStringList parts = result.split(QStringLiteral("\n\n"));
  ASSERT_EQ(parts.size(), 3);
  const QString marker = QStringLiteral("\n（结果已截断，请单独读取或缩小搜索范围）");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(parts[i].endsWith(marker)) << i;
    EXPECT_LE(parts[i].size() - marker.size(), 16000 / 3);
    EXPECT_GE(parts[i].size() - marker.size(), 16000 / 6);
    EXPECT_TRUE(parts[i].chopped(marker.size()).endsWith(QLatin1Char('x')));  // cut at a line end
  }
  EXPECT_EQ(parts[2], QStringLiteral("读取文件 · c.txt\n已读取，共 1 行\n1: short\n"));
}

TEST_F(ReadingToolsTest, RunRefusesUnknownToolsAndBadPaths) {
  EXPECT_EQ(run(QStringLiteral("screenshot"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  EXPECT_EQ(run(QStringLiteral("read_project_batch"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  EXPECT_EQ(run(QStringLiteral("delete_file"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", 5}})).text, QStringLiteral("文件路径无效"));
  EXPECT_EQ(run(QStringLiteral("read_file"), Json::array()).text, QStringLiteral("文件路径无效"));
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", std::string(1025, 'a')}})).text,
            QStringLiteral("文件路径无效"));
}

}  // namespace
}  // namespace halvex::projects::testing
