/*
 * Tests the read-only project tools (list_files, read_file, search_project) and runReadBatch by
 * running them through the fixture and comparing their exact result texts. The limits checked are
 * 150 names or about 11,500 characters per listing, 160 lines or about 11,500 characters per page,
 * 1 MiB per file, 32 hits or 11,500 characters and 20,000 entries per search, and 2 to 4 requests
 * per batch. searchFileByFile walks the tree on one thread in file system order; its output is the
 * expected result for the threaded search. That comparison also runs on trees from searchTrees,
 * and with the worker pool nearly full and a low descriptor limit.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <functional>
#include <vector>

#include "app/features/projects/path_rules.h"
#include "app/features/projects/project_files.h"
#include "app/features/projects/project_search.h"
#include "app/features/projects/strict_utf8.h"
#include "tests/features/projects/project_fixture.h"

namespace halvex::projects::testing {
namespace {

using ReadingToolsTest = ProjectFixture;

// Both values go in as JSON strings.
Json searchArguments(const char* path, const char* query) { return args({{"path", path}, {"query", query}}); }

TEST_F(ReadingToolsTest, ListingShowsFoldersLinksAndFilesSorted) {
  writeFile(inProject(QStringLiteral("a.txt")), "a");
  QDir().mkpath(inProject(QStringLiteral("src")));
  // The link to src is listed as a link with its own marker, after a.txt and before src/, and its
  // contents are not listed.
  link(inProject(QStringLiteral("src")), inProject(QStringLiteral("alias")));
  EXPECT_EQ(run(QStringLiteral("list_files"), args({{"path", "."}})).text,
            QStringLiteral("已读取目录\na.txt\nalias [链接]\nsrc/"));
  QDir().mkpath(inProject(QStringLiteral("empty")));
  // An empty folder gives the header line followed by its newline and nothing else.
  EXPECT_EQ(run(QStringLiteral("list_files"), args({{"path", "empty"}})).text, QStringLiteral("已读取目录\n"));
  // A file or a missing folder is the file system's error.
  EXPECT_TRUE(run(QStringLiteral("list_files"), args({{"path", "a.txt"}})).failed);
  EXPECT_TRUE(run(QStringLiteral("list_files"), args({{"path", "missing"}})).failed);
}

TEST_F(ReadingToolsTest, ListingStopsAt150NamesWithTheTruncationLineSortedAmongThem) {
  // Zero-padded names keep numeric and text order the same. With the extra non-ASCII name there
  // are 152 entries in total.
  for (int i = 0; i < 151; ++i)
    writeFile(inProject(QStringLiteral("many/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "x");
  writeFile(inProject(QStringLiteral("many/中文.txt")), "x");
  const QStringList lines = run(QStringLiteral("list_files"), args({{"path", "many"}})).text.split(QLatin1Char('\n'));
  // One header line, 150 names and the truncation line: two of the 152 names are dropped.
  ASSERT_EQ(lines.size(), 1 + 150 + 1);
  EXPECT_EQ(lines.first(), QStringLiteral("已读取目录"));
  EXPECT_EQ(lines.last(), QStringLiteral("（清单已截断）"));
}

TEST_F(ReadingToolsTest, ListingStopsBeforeTheCharacterLimit) {
  // Each name is 3 digits plus 200 'n' = 203 characters. 56 × 203 = 11,368 and 57 × 203 = 11,571,
  // so the 57th name would pass 11,500 and the listing stops before it.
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
  // A start line past the end is not an error: only the header comes back.
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", "three.txt"}, {"line", 9}})).text,
            QStringLiteral("已读取，共 3 行\n"));
  // Only a positive whole JSON integer is accepted. Zero, a string, a fraction, a negative number
  // and 2.0, stored as a floating value, all give the same message.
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
  // A single 20,000-character line with no newline. The output before the marker, header and line
  // prefix included, is exactly 12,000 characters. No continuation line is added, because there is
  // no further line to read.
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
  // Exactly 1,048,576 bytes is still read; one byte more is refused.
  writeFile(inProject(QStringLiteral("exact.txt")), QByteArray(1048576, 'a'));
  EXPECT_FALSE(read(QStringLiteral("exact.txt")).failed);
  writeFile(inProject(QStringLiteral("over.txt")), QByteArray(1048577, 'a'));
  EXPECT_EQ(read(QStringLiteral("over.txt")).text, QStringLiteral("文件超过 1 MiB"));
  // A NUL byte marks the file as binary, even though the other bytes are valid.
  writeFile(inProject(QStringLiteral("zero.txt")), QByteArray("a\0b", 3));
  EXPECT_EQ(read(QStringLiteral("zero.txt")).text, QStringLiteral("仅支持 UTF-8 文本"));
  // Each of these byte strings is malformed UTF-8; the message only has to mention UTF-8.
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
  // With no writer on the FIFO, a blocking open for reading would wait forever; the test only ends
  // if the tool refuses it without that.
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
  // The link to src is not followed, so src hits are not repeated under "linked/".
  link(inProject(QStringLiteral("src")), inProject(QStringLiteral("linked")));
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  QStringList lines = result.split(QLatin1Char('\n'));
  ASSERT_FALSE(lines.isEmpty());
  // Only invalid.md counts as unreadable. The oversized file, the files and folder the walk leaves
  // out by name, and the link add neither hits nor counts.
  EXPECT_EQ(lines.takeLast(), QStringLiteral("跳过 1 个无法读取的文件"));
  // The hit order follows the order in which the file system lists entries, which this test does
  // not fix, so it sorts the lines.
  lines.sort();
  EXPECT_EQ(lines, (QStringList{QStringLiteral("src/a.cpp:1: int needle = 1;"),
                                QStringLiteral("src/a.cpp:3:   return needle;"),
                                QStringLiteral("src/deep/b.h:3: needle here")}));
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments("src", "return")).text,
            QStringLiteral("src/a.cpp:3:   return needle;"));
  // A backslash path still resolves to src/deep, but hits keep the path exactly as passed, joined
  // to the file name with '/'.
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments("src\\deep", "here")).text,
            QStringLiteral("src\\deep/b.h:3: needle here"));
  // With no hits, the no-match line comes first and the unreadable count still follows.
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments(".", "absent")).text,
            QStringLiteral("未找到匹配\n跳过 1 个无法读取的文件"));
  // A query of only spaces, 513 characters, a number or null is refused; 512 characters is the
  // upper limit.
  for (const Json& bad : {Json("   "), Json(std::string(513, 'q')), Json(5), Json()}) {
    EXPECT_EQ(run(QStringLiteral("search_project"), args({{"path", "."}, {"query", bad}})).text,
              QStringLiteral("搜索词需要 1 至 512 个字符"));
  }
}

TEST_F(ReadingToolsTest, AHitShowsItsLineFromFiftyCharactersBeforeTheMatch) {
  // 70 'a' put the CJK character at index 70 and "needle" at 71 in UTF-16 units. The snippet
  // starts at 71 − 50 = 21 and is 180 units long.
  const QString line = QString(70, QLatin1Char('a')) + QStringLiteral("中needle") + QString(300, QLatin1Char('z'));
  writeFile(inProject(QStringLiteral("wide.md")), line.toUtf8());
  const QString hit = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  EXPECT_EQ(hit, QStringLiteral("wide.md:1: ") + line.mid(71 - 50, 180));
}

TEST_F(ReadingToolsTest, SearchStopsAtThe32ndHit) {
  QByteArray text;
  // Exactly 32 hits: reaching the 32nd ends the search with the truncation line even though no
  // 33rd hit exists, giving 33 lines.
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
  // The "wide" folder plus 20,001 empty files pass 20,000 entries. With no hit found before that,
  // the scan-truncated line is the whole result.
  for (int i = 0; i < 20001; ++i) {
    QFile file(inProject(QStringLiteral("wide/%1.bin").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments(".", "x")).text,
            QStringLiteral("扫描已截断，请缩小目录范围"));
}

TEST_F(ReadingToolsTest, AFolderThePathRulesRefuseIsSkippedAndTheSearchGoesOn) {
  // A colon, a reserved device name and a trailing dot and space are folder names the path rules
  // refuse; those folders are skipped, not failed on.
  writeFile(inProject(QStringLiteral("a:b/inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("nul/inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("trailing. /inside.txt")), "needle");
  writeFile(inProject(QStringLiteral("locked/inside.txt")), "needle");
  QFile::setPermissions(inProject(QStringLiteral("locked")), QFileDevice::Permissions());
  writeFile(inProject(QStringLiteral("ok/found.txt")), "needle");
  writeFile(inProject(QStringLiteral("ok/what?.txt")), "needle");
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  // Permissions are restored before any expectation, so the temporary folder can be removed even
  // if a check fails.
  QFile::setPermissions(inProject(QStringLiteral("locked")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Root ignores permission bits, so the locked folder is read and the exact result cannot be
  // fixed.
  if (::geteuid() == 0) {
    // root reads a folder without permissions; the other refused folders are still skipped.
    EXPECT_TRUE(result.contains(QStringLiteral("ok/found.txt:1: needle"))) << result.toStdString();
  } else {
    // As a regular user, exactly one entry is counted as unreadable, and the refused folders add
    // neither hits nor counts.
    EXPECT_EQ(result, QStringLiteral("ok/found.txt:1: needle\n跳过 1 个无法读取的文件"));
  }
  EXPECT_FALSE(result.contains(QStringLiteral("a:b"))) << result.toStdString();
  EXPECT_FALSE(result.contains(QStringLiteral("nul/"))) << result.toStdString();
}

// The search as a single reader going file by file in the order the file system lists the
// folders: the yardstick for the search that reads on several threads.
QString searchFileByFile(const QString& root, const QString& pathAsPassed, const QString& query) {
  // "." means the root itself; any other path is resolved below the root.
  const QString start =
      pathAsPassed == QLatin1String(".") ? root : ProjectFiles::resolveBelow(root, pathAsPassed, true).absolute;
  // Hits keep the path as passed; "src\\deep" gives the prefix "src\\deep/".
  const QString startPrefix = pathAsPassed == QLatin1String(".") ? QString() : pathAsPassed + QLatin1Char('/');
  // Folders with these names are skipped at any depth.
  const QStringList skipped = {QStringLiteral("node_modules"), QStringLiteral("build"), QStringLiteral("target"),
                               QStringLiteral("dist"), QStringLiteral("vendor")};
  QStringList hits;
  qsizetype total = 0;
  int entries = 0;
  int unreadable = 0;
  // Used for both limits, so the hits found before a limit stay in the result, followed by its
  // final line.
  auto endingWith = [&hits](const QString& line) { return (hits + QStringList{line}).join(QLatin1Char('\n')); };
  // An explicit stack gives a depth-first walk: each folder's entries are handled in readdir
  // order, and its subfolders are visited last pushed, first.
  std::vector<std::pair<QString, QString>> stack = {{start, startPrefix}};
  while (!stack.empty()) {
    const auto [folder, prefix] = stack.back();
    stack.pop_back();
    std::vector<QString> names;
    // readdir rather than QDir, so names come unsorted, in the file system's own order. A folder
    // that cannot be opened simply adds no entries.
    if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
      while (const dirent* entry = ::readdir(listing)) {
        const QByteArray raw(entry->d_name);
        if (raw != "." && raw != "..") names.push_back(QFile::decodeName(raw));
      }
      ::closedir(listing);
    }
    for (const QString& name : names) {
      // Every listed entry counts, links and skipped folders included, before any other check.
      if (++entries > 20000) return endingWith(QStringLiteral("扫描已截断，请缩小目录范围"));
      const QString relative = prefix + name;
      const QString path = folder + QLatin1Char('/') + name;
      const QFileInfo info(path);
      // Links are never followed, to files or folders; this test comes before isDir, which would
      // follow them.
      if (info.isSymLink()) continue;
      if (info.isDir()) {
        // A folder is judged as list_files would judge it, and a file as read_file would.
        if (!ProjectFiles::canReadWithoutApproval(QStringLiteral("list_files"), relative) || skipped.contains(name) ||
            isRefusedSegment(name))
          continue;
        stack.emplace_back(path, relative + QLatin1Char('/'));
        continue;
      }
      if (!info.isFile() || !ProjectFiles::canReadWithoutApproval(QStringLiteral("read_file"), relative)) continue;
      QStringList lines;
      try {
        // Any LocalFailure from resolving, opening or strict decoding counts the file as
        // unreadable.
        ProjectFiles::resolveBelow(root, relative);
        // An oversized file is skipped without being counted; continue here leaves the try and
        // moves to the next name.
        if (info.size() > 1048576) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw LocalFailure(QStringLiteral("unreadable"));
        lines = splitLines(decodeStrictUtf8(file.readAll()));
      } catch (const LocalFailure&) {
        ++unreadable;
        continue;
      }
      for (int i = 0; i < lines.size(); ++i) {
        // Only the first match in a line is shown, so a line matching twice gives one hit.
        const qsizetype at = lines[i].indexOf(query);
        if (at < 0) continue;
        hits.append(relative + QLatin1Char(':') + QString::number(i + 1) + QStringLiteral(": ") +
                    lines[i].mid(std::max<qsizetype>(at - 50, 0), 180));
        // Each hit adds its length plus one for the newline. The limits are checked after adding,
        // so the hit that reaches 32 hits or 11,500 characters is kept.
        total += hits.last().size() + 1;
        if (hits.size() >= 32 || total >= 11500) return endingWith(QStringLiteral("结果已截断，请缩小搜索范围"));
      }
    }
  }
  QStringList lines;
  if (hits.isEmpty()) lines.append(QStringLiteral("未找到匹配"));
  lines += hits;
  if (unreadable > 0)
    lines.append(QStringLiteral("跳过 ") + QString::number(unreadable) + QStringLiteral(" 个无法读取的文件"));
  return lines.join(QLatin1Char('\n'));
}

struct SearchTree {
  // Printed with each failing expectation.
  const char* name;
  // Fills the given root folder with the tree's files.
  std::function<void(const QString& root)> build;
  std::vector<std::pair<const char*, const char*>> searches;  // (path, query)
};

// Trees whose files finish reading out of order (large ones first in the walk, small ones
// after), with the limits falling inside a file, across files and inside a folder.
std::vector<SearchTree> searchTrees() {
  // A failed ASSERT inside this lambda returns only from the lambda.
  auto write = [](const QString& root, const QString& relative, const QByteArray& bytes) {
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
    file.write(bytes);
  };
  auto link = [](const QString& root, const char* target, const char* linkPath) {
    ASSERT_EQ(::symlink(QFile::encodeName(root + QLatin1Char('/') + QLatin1String(target)).constData(),
                        QFile::encodeName(root + QLatin1Char('/') + QLatin1String(linkPath)).constData()),
              0);
  };
  return {
      {"mixed",
       [write, link](const QString& test) {
         for (int folder = 0; folder < 12; ++folder) {
           for (int file = 0; file < 9; ++file) {
             QByteArray text;
             // Every third file is large, so the files after it are matched first.
             if (file % 3 == 0) text = QByteArray(600000 + folder * 1000, 'p') + "\n";
             // A numbered hit in a quarter of the files makes any reordering between files
             // visible. Folder 2, file 2 gives "a needle 22".
             if ((folder + file) % 4 == 0) text += "a needle " + QByteArray::number(folder * 10 + file) + "\n";
             // Mixed line ends and multibyte UTF-8 on the same lines that hold the other hits.
             text += "filler\r\nneedle in a \xE4\xB8\xAD\xE6\x96\x87 line\rlast needle";
             // Folder 4, file 2 is written to m4/sub1/f2.cpp.
             write(test, QStringLiteral("m%1/sub%2/f%3.cpp").arg(folder).arg(folder % 3).arg(file), text);
           }
         }
         // Folders under m1 with names the walk may refuse or skip.
         for (const char* folder : {"node_modules", "build", "dist", "target", "vendor", ".hidden", "password"})
           write(test, QStringLiteral("m1/%1/x.txt").arg(QLatin1String(folder)), "needle");
         write(test, QStringLiteral("m2/.env"), "needle");
         write(test, QStringLiteral("m2/secrets.txt"), "needle");
         write(test, QStringLiteral("m2/data.csv"), "needle");
         write(test, QStringLiteral("m2/what?.txt"), "needle");
         // One byte over the limit, so it is skipped. exact.md is 1,048,576 bytes, right at the
         // limit, so its final "needle" is read.
         write(test, QStringLiteral("m3/big.txt"), QByteArray(1048577, 'b') + "needle");
         write(test, QStringLiteral("m3/exact.md"), QByteArray(1048570, 'e') + "needle");
         write(test, QStringLiteral("m3/invalid.md"), "needle \xFF");
         // The NUL byte makes this file binary, so the "binary" search finds nothing here.
         write(test, QStringLiteral("m4/zero.txt"), QByteArray("needle\0binary", 13));
         write(test, QStringLiteral("m4/bom.txt"), "\xEF\xBB\xBFneedle first");
         // A folder link and a file link: neither is followed.
         link(test, "m5", "m6/folder-link");
         link(test, "m4/bom.txt", "m6/file-link.txt");
         write(test, QStringLiteral("a:b/inside.txt"), "needle");
       },
       {{".", "needle"},
        {".", "absent"},
        {"m7", "needle"},
        {"m8\\sub2", "needle"},
        {".", "中文"},
        {".", "ppp"},
        {".", "needle first"},
        {".", "eneedle"},
        {".", "binary"}}},
      {"many hits across files",
       [write](const QString& test) {
         for (int folder = 0; folder < 6; ++folder) {
           for (int file = 0; file < 8; ++file) {
             // The first file of each folder starts with an 800,000-byte line, so the later files
             // finish reading first.
             const QByteArray big = file == 0 ? QByteArray(800000, 'q') + "\n" : QByteArray();
             write(test, QStringLiteral("d%1/f%2.txt").arg(folder).arg(file),
                   big + "hit one\nmiss\nhit two\nhit three\n");
           }
         }
       },
       {{".", "hit"}, {"d3", "hit"}, {".", "three"}}},
      {"long hits reach the character limit first",
       [write](const QString& test) {
         for (int file = 0; file < 40; ++file) {
           const QString name =
               QStringLiteral("%1").arg(file, 3, 10, QLatin1Char('0')) + QString(200, QLatin1Char('n'));
           // Each hit is "long/" plus a 206-character file name, then ":1: " and a 180-character
           // snippet: 395 characters plus a newline, 396 in all. 29 hits make 11,484 and 30 make
           // 11,880, so the character limit stops the search at 30 hits, before 32.
           write(test, QStringLiteral("long/%1.md").arg(name), QByteArray(100, 'x') + "needle" + QByteArray(300, 'y'));
         }
       },
       {{".", "needle"}}},
  };
}

TEST_F(ReadingToolsTest, SearchOnSeveralThreadsGivesTheResultOfReadingFileByFile) {
  for (const SearchTree& tree : searchTrees()) {
    // Each tree replaces the previous project contents.
    ASSERT_TRUE(QDir(projectRoot()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(projectRoot()));
    tree.build(projectRoot());
    for (const auto& [path, query] : tree.searches) {
      // Computed once per search, before the threaded runs compare against it.
      const QString expected = searchFileByFile(projectRoot(), QString::fromUtf8(path), QString::fromUtf8(query));
      // Several times: the order of the workers changes from one run to the next, the result may not.
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(run(QStringLiteral("search_project"), searchArguments(path, query)).text, expected)
            << tree.name << " · " << path << " · " << query << " · round " << round;
      }
    }
  }
}

// 4 folders of 5,100 files plus the folders themselves make 20,404 entries, with hits at files 7,
// 1007, 2007, 3007 and 4007 of each folder. The cut must leave the same hits as the file-by-file
// walk, so entries have to be counted in the same order.
TEST_F(ReadingToolsTest, TheScanLimitKeepsTheHitsFoundBeforeIt) {
  // Hits in files before and after the 20,000th entry, in folders of several sizes.
  for (int folder = 0; folder < 4; ++folder) {
    QDir().mkpath(inProject(QStringLiteral("w%1").arg(folder)));
    for (int i = 0; i < 5100; ++i) {
      QFile file(inProject(QStringLiteral("w%1/%2.txt").arg(folder).arg(i)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      if (i % 1000 == 7) file.write("the needle\n");
    }
  }
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  EXPECT_TRUE(result.endsWith(QStringLiteral("\n扫描已截断，请缩小目录范围"))) << result.toStdString();
  EXPECT_EQ(result, searchFileByFile(projectRoot(), QStringLiteral("."), QStringLiteral("needle")));
}

TEST_F(ReadingToolsTest, WithNoWorkerFreeTheWalkReadsAloneAndHoldsFewFoldersOpen) {
  // Hundreds of folders of one file each, and every worker but the walk's own kept busy: the
  // search may not wait for a worker, and a walk that ran ahead of its reads would hold every
  // folder open and lose some to a low descriptor limit.
  for (int folder = 0; folder < 600; ++folder)
    writeFile(inProject(QStringLiteral("f%1/a.txt").arg(folder)), folder % 50 == 0 ? "needle" : "x");
  const QString expected = searchFileByFile(projectRoot(), QStringLiteral("."), QStringLiteral("needle"));

  // All but one thread of the shared search pool are kept busy until the guard releases them.
  QThreadPool* workers = projectSearchWorkers();
  QSemaphore release;
  QSemaphore busy;
  for (int i = 0; i < workers->maxThreadCount() - 1; ++i) {
    workers->start([&] {
      busy.release();
      release.acquire();
    });
  }
  // The busy tasks use this frame's semaphores: every one of them has to be over before the frame
  // goes, or a late wake-up writes into whatever the stack holds next.
  const auto freeWorkers = qScopeGuard([&] {
    release.release(workers->maxThreadCount() - 1);
    workers->waitForDone();
  });
  // Waits until every busy task has started, so the pool is really full when the search begins.
  busy.acquire(workers->maxThreadCount() - 1);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // 96 descriptors are far fewer than the 600 folders, so only a walk that keeps few folders open
  // finds every hit.
  low.rlim_cur = 96;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const QString result = run(QStringLiteral("search_project"), searchArguments(".", "needle")).text;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(result, expected);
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
  // Neither read needs approval, so approve must not be called.
  const QString result = runTask(project_->runReadBatch(requests, approve, {}, false));
  EXPECT_FALSE(asked);
  // Parts are separated by blank lines. The missing file's part keeps its title line and carries
  // the failure text in place of failing the whole batch.
  EXPECT_TRUE(result.startsWith(
      QStringLiteral("读取文件 · a.txt\n已读取，共 1 行\n1: alpha\n\n\n读取文件 · missing.txt\n失败 · ")))
      << result.toStdString();
}

TEST_F(ReadingToolsTest, ABatchIsCheckedWholeBeforeAnythingRuns) {
  auto batch = [&](const Json& requests) {
    return outcomeOf([&] { return project_->runReadBatch(requests, {}, {}, true); });
  };
  const Json one = args({{"name", "read_file"}, {"path", "a.txt"}});
  // One request and five requests are both outside 2 to 4, and a non-array is refused with the
  // same message.
  EXPECT_EQ(batch(Json::array({one})).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json::array({one, one, one, one, one})).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json("x")).text, QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  EXPECT_EQ(batch(Json::array({one, args({{"name", "create_file"}, {"path", "b.txt"}, {"text", "x"}})})).text,
            QStringLiteral("仅支持读取文件、列出目录和搜索项目"));
  // The refused batch held a valid read first, yet nothing ran: the whole batch is checked before
  // anything runs.
  EXPECT_FALSE(QFile::exists(inProject(QStringLiteral("b.txt"))));
  // Blank, 1,025 characters, a tab character and a number are each refused as a path, even in the
  // second request.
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
  // Only the two requests that need approval are listed, one per line and in request order. The
  // refusal then cancels the whole batch, a.md included.
  EXPECT_EQ(summary, QStringLiteral("读取文件 · data.csv\n列出目录 · .env"));

  int checks = 0;
  auto check = [&checks] {
    // The second call throws, so the batch calls check more than once and ends with that message.
    if (++checks == 2) throw LocalFailure(QStringLiteral("用户已接管，操作未执行。请重新观察界面"));
  };
  const Outcome takenOver = outcomeOf([&] { return project_->runReadBatch(requests, {}, check, true); });
  EXPECT_EQ(takenOver.text, QStringLiteral("用户已接管，操作未执行。请重新观察界面"));
}

TEST_F(ReadingToolsTest, ALongBatchIsCutPerPart) {
  QByteArray lines;
  // 150 lines of 70 'x' give about 11,000 characters per file, far more than a third of 16,000.
  for (int i = 0; i < 150; ++i) lines += QByteArray(70, 'x') + "\n";
  writeFile(inProject(QStringLiteral("a.txt")), lines);
  writeFile(inProject(QStringLiteral("b.txt")), lines);
  writeFile(inProject(QStringLiteral("c.txt")), "short");
  const Json requests =
      Json::array({args({{"name", "read_file"}, {"path", "a.txt"}}), args({{"name", "read_file"}, {"path", "b.txt"}}),
                   args({{"name", "read_file"}, {"path", "c.txt"}})});
  const QString result = runTask(project_->runReadBatch(requests, {}, {}, true));
  // Splitting on blank lines works because none of these files contain one.
  const QStringList parts = result.split(QStringLiteral("\n\n"));
  ASSERT_EQ(parts.size(), 3);
  const QString marker = QStringLiteral("\n（结果已截断，请单独读取或缩小搜索范围）");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(parts[i].endsWith(marker)) << i;
    // Each long part, without its marker, is cut to between 16,000 / 6 = 2,666 and 16,000 / 3 =
    // 5,333 characters.
    EXPECT_LE(parts[i].size() - marker.size(), 16000 / 3);
    EXPECT_GE(parts[i].size() - marker.size(), 16000 / 6);
    EXPECT_TRUE(parts[i].chopped(marker.size()).endsWith(QLatin1Char('x')));  // cut at a line end
  }
  // The short part is left whole.
  EXPECT_EQ(parts[2], QStringLiteral("读取文件 · c.txt\n已读取，共 1 行\n1: short\n"));
}

TEST_F(ReadingToolsTest, RunRefusesUnknownToolsAndBadPaths) {
  EXPECT_EQ(run(QStringLiteral("screenshot"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  // The batch tool and deletion are not tools that run accepts.
  EXPECT_EQ(run(QStringLiteral("read_project_batch"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  EXPECT_EQ(run(QStringLiteral("delete_file"), args({{"path", "a"}})).text, QStringLiteral("未知文件操作"));
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", 5}})).text, QStringLiteral("文件路径无效"));
  // Arguments given as an array instead of an object count as a bad path.
  EXPECT_EQ(run(QStringLiteral("read_file"), Json::array()).text, QStringLiteral("文件路径无效"));
  EXPECT_EQ(run(QStringLiteral("read_file"), args({{"path", std::string(1025, 'a')}})).text,
            QStringLiteral("文件路径无效"));
}

}  // namespace
}  // namespace halvex::projects::testing
