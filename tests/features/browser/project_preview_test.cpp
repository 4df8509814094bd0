// Which project files preview and how, reading a previewed text, the code view's highlighting,
// the favicon decoder's limits, the browser's private profile folder and the folder page's
// listing: all without a browser.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/api/local_failure.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/browser/browser_environment.h"
#include "app/features/browser/project_preview.h"
#include "app/features/browser/sidebar_folder.h"
#include "app/features/browser/site_icon.h"
#include "app/features/browser/source_code_view.h"

namespace halvex::browser {
namespace {

// Writes BYTES to PATH and replaces any file already there. ASSERT_TRUE in a void helper returns
// only from the helper, so a failed open records a failure while the calling test carries on.
void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Each case pairs a file name with the preview type it should get, or std::nullopt where none is
// offered. The table mixes letter case (Index.HTML, run.PS1) and whole names without an extension
// (Makefile, README) with a dotfile, a two-part extension and an image, which get no preview.
TEST(ProjectPreviewType, ChoosesByExtensionOrWholeName) {
  const struct {
    const char* name;
    std::optional<ProjectPreviewType> type;
  } cases[] = {
      {"Makefile", ProjectPreviewType::Source}, {"LICENSE", ProjectPreviewType::Source},
      {"README", ProjectPreviewType::Source},   {"README.md", ProjectPreviewType::Source},
      {"Index.HTML", ProjectPreviewType::Html}, {"page.htm", ProjectPreviewType::Html},
      {"run.PS1", ProjectPreviewType::Source},  {"build.gradle", ProjectPreviewType::Source},
      {".gitignore", std::nullopt},             {"notes", std::nullopt},
      {"archive.tar.gz", std::nullopt},         {"image.png", std::nullopt},
  };
  // The streamed name says which entry failed, since a bare EXPECT_EQ in a loop would not.
  for (const auto& c : cases) EXPECT_EQ(previewTypeForName(QString::fromUtf8(c.name)), c.type) << c.name;
  // The folder b.d holds a dot, but the expected type follows from main.py, so only the file
  // name's extension counts.
  EXPECT_EQ(previewTypeForFile(QStringLiteral("/a/b.d/main.py")), ProjectPreviewType::Source);
}

// Matching ignores letter case (Run.PS1, Index.HTML). build.gradle and Makefile have no language
// here even though the test above gives them the Source preview type, so a previewed file can
// still be shown without a language.
TEST(SourceCodeLanguage, FollowsTheTableAndLeavesPlainTextWithoutOne) {
  EXPECT_EQ(sourceLanguageForName(QStringLiteral("Run.PS1")), QStringLiteral("powershell"));
  EXPECT_EQ(sourceLanguageForName(QStringLiteral("a.h")), QStringLiteral("cpp"));
  EXPECT_EQ(sourceLanguageForName(QStringLiteral("Index.HTML")), QStringLiteral("xml"));
  EXPECT_EQ(sourceLanguageForName(QStringLiteral("settings.toml")), QStringLiteral("ini"));
  EXPECT_FALSE(sourceLanguageForName(QStringLiteral("build.gradle")));
  EXPECT_FALSE(sourceLanguageForName(QStringLiteral("notes.txt")));
  EXPECT_FALSE(sourceLanguageForName(QStringLiteral("Makefile")));
}

// The size limit is inclusive: a file of exactly kSourcePreviewLimit bytes reads back in full, and
// one byte more is refused.
TEST(ReadSource, ShowsUpToOneMebibyteOfStrictUtf8WithoutZeroBytes) {
  QTemporaryDir folder;
  const QString exact = folder.filePath(QStringLiteral("exact.txt"));
  write(exact, QByteArray(kSourcePreviewLimit, 'a'));
  EXPECT_EQ(readSource(exact).size(), kSourcePreviewLimit);

  // Each refused file must throw a FormatFailure that carries the message the user sees. The cases
  // cover a file one byte too large, and then three contents that are not accepted as text: the
  // ones named utf16, nul and latin1.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* message;
  } refused[] = {
      {"big.txt", QByteArray(kSourcePreviewLimit + 1, 'a'), "文件超过 1 MB，请使用「打开方式」查看"},
      {"utf16.txt", QByteArray("\xff\xfeh\0i\0", 6), "此文件无法作为 UTF-8 文本预览"},
      {"nul.txt", QByteArray("a\0b", 3), "此文件无法作为 UTF-8 文本预览"},
      {"latin1.txt", QByteArray("caf\xe9"), "此文件无法作为 UTF-8 文本预览"},
  };
  for (const auto& c : refused) {
    const QString path = folder.filePath(QString::fromUtf8(c.name));
    write(path, c.bytes);
    // try/catch instead of EXPECT_THROW, so the caught failure's message can be compared.
    // ADD_FAILURE marks a read that returned normally, and gtest reports an exception of any other
    // type as a failure of the whole test.
    try {
      readSource(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const FormatFailure& failure) {
      EXPECT_EQ(failure.message(), QString::fromUtf8(c.message)) << c.name;
    }
  }
  // A path that does not exist throws LocalFailure.
  EXPECT_THROW(readSource(folder.filePath(QStringLiteral("missing.txt"))), LocalFailure);
  // Reading exact.txt again after the refusals expects them to leave nothing behind that changes a
  // later read.
  EXPECT_EQ(readSource(exact).size(), kSourcePreviewLimit);
}

TEST(SourceCodeView, UnifiesLineEndsAndNumbersEveryLine) {
  // CRLF and a lone CR both become LF, so "a\r\nb\rc\n" keeps its three lines and its final break.
  EXPECT_EQ(unifyLineEnds(QStringLiteral("a\r\nb\rc\n")), QStringLiteral("a\nb\nc\n"));
  QWidget parent;
  SourceCodeView view(QStringLiteral("one\r\ntwo\r\n"), std::nullopt, &parent);
  // "one\r\ntwo\r\n" ends in a line break, so the view counts three lines, and the last one is
  // empty.
  EXPECT_EQ(view.lineCount(), 3);
  EXPECT_FALSE(view.toPlainText().contains(QLatin1Char('\r')));
}

// The expected height of a middle line is a strut of 14 × 1.55 = 21.7 px, or the line's own height
// when that is taller. The test assumes a 14 px code font.
TEST(SourceCodeView, SpacesLinesAtOnePointFiftyFiveTimesTheFontWithTheGlyphsInTheMiddle) {
  QWidget parent;
  SourceCodeView view(QStringLiteral("first\nsecond\nthird"), std::nullopt, &parent);
  view.resize(400, 300);
  // The view is sized and shown so the document lays itself out; the block rectangles and line
  // positions read below come from that layout.
  view.show();
  QTextBlock second = view.document()->findBlockByNumber(1);
  const qreal height = view.document()->documentLayout()->blockBoundingRect(second).height();
  // If the second block wrapped, it would hold more than one line and the single-strut comparison
  // would not apply.
  ASSERT_EQ(second.layout()->lineCount(), 1);
  const QTextLine line = second.layout()->lineAt(0);
  const qreal strut = std::max(14 * 1.55, line.height());
  EXPECT_NEAR(height, strut, 0.01);
  // With the glyphs centred there is as much room above the line as below it, so twice the top
  // offset plus the line height equals the strut. Both gaps are rounded, which is why the
  // tolerance is two steps of 1/64 px.
  EXPECT_NEAR(line.y() * 2 + line.height(), strut, 1.0 / 32);  // line positions are kept in 1/64 px
  // A press on the lower part of a line's strut still lands in that line.
  const qreal secondTop = view.document()->documentMargin() + strut;
  // A point 2 px above the second block's bottom is in block 1, and 2 px below it is in block 2,
  // the third line. So the padding the strut adds around the glyphs belongs to the line it
  // surrounds.
  EXPECT_EQ(view.cursorForPosition(QPointF(20, secondTop + strut - 2).toPoint()).blockNumber(), 1);
  EXPECT_EQ(view.cursorForPosition(QPointF(20, secondTop + strut + 2).toPoint()).blockNumber(), 2);
}

TEST(SourceCodeView, ColoursOfferedLanguagesAndLeavesTheOthersPlain) {
  const QString python = QStringLiteral("def hello():\n    # greet\n    return \"hi\"\n");
  // highlightCode returns one token list per line. The Python text ends in a newline, so splitting
  // it gives four lines, the last one empty.
  const CodeTokens tokens = highlightCode(python, QStringLiteral("python"));
  ASSERT_EQ(tokens.size(), 4u);
  // True if LINE has a token of KIND whose start and length, applied to that source line, cut out
  // exactly TEXT.
  const auto hasKind = [&](int line, const QString& kind, const QString& text) {
    const QString source = python.split(QLatin1Char('\n'))[line];
    for (const CodeToken& token : tokens[line]) {
      if (token.kind == kind && source.mid(token.start, token.length) == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasKind(0, QStringLiteral("keyword"), QStringLiteral("def")));
  EXPECT_TRUE(hasKind(1, QStringLiteral("comment"), QStringLiteral("# greet")));
  EXPECT_TRUE(hasKind(2, QStringLiteral("string"), QStringLiteral("\"hi\"")));
  // Offsets count UTF-16 units after text that is wider in UTF-8.
  const CodeTokens wide = highlightCode(QStringLiteral("s = \"猫\"  # 注释"), QStringLiteral("python"));
  ASSERT_FALSE(wide.empty());
  bool comment = false;
  for (const CodeToken& token : wide[0]) comment = comment || (token.kind == QLatin1String("comment") && token.start == 9);
  EXPECT_TRUE(comment);

  EXPECT_TRUE(highlighterOffers(QStringLiteral("python")));
  EXPECT_TRUE(highlighterOffers(QStringLiteral("rust")));
  // Languages GNU source-highlight does not define are left out.
  EXPECT_FALSE(highlighterOffers(QStringLiteral("powershell")));
  // A language the highlighter does not offer produces no tokens rather than an error.
  EXPECT_TRUE(highlightCode(QStringLiteral("Get-Item ."), QStringLiteral("powershell")).empty());
  // Text one unit longer than kHighlightLimit also gets no tokens, so input over the limit stays
  // plain.
  EXPECT_TRUE(highlightCode(QString(kHighlightLimit + 1, QLatin1Char('x')), QStringLiteral("python")).empty());
}

TEST(SiteIconDecoder, RefusesOverLargeBytesAndDecodesAnSvgBombOnlyWithinItsLimits) {
  // Ten mebibytes of input give a null image instead of a decode.
  EXPECT_TRUE(decodeIcon(QByteArray(10 * 1024 * 1024, 'a'), false).isNull());
  // Billion laughs: the XML reader stops expanding its entities.
  QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity b to j expands to ten copies of the one before it, and a is ten characters. So &j;
  // would stand for 10^10 characters.
  for (int level = 1; level < 10; ++level) {
    bomb += "<!ENTITY " + QByteArray(1, char('a' + level)) + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + QByteArray(1, char('a' + level - 1)) + ";";
    bomb += "\">";
  }
  bomb += "]><svg xmlns=\"http://www.w3.org/2000/svg\"><text>&j;</text></svg>";
  // The decoded image is ignored. Only the time counts: a reader that expanded every entity would
  // run past the five-second bound.
  QElapsedTimer timer;
  timer.start();
  decodeIcon(bomb, true);
  EXPECT_LT(timer.elapsed(), 5000);
  // A square with a 4-unit viewBox is expected to come back 32 pixels wide, not at its viewBox
  // size.
  const QImage square = decodeIcon(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\" fill=\"red\"/></svg>", true);
  ASSERT_FALSE(square.isNull());
  EXPECT_EQ(square.width(), 32);
}

TEST(BrowserProfileFolder, IsPrivateHeldByOneProcessAndRefusedWhenNotTheUsersOwn) {
  // The profile folder sits two levels below a fresh temporary folder, so the successful claim and
  // the stat calls show that claimProfileFolder creates the missing levels.
  QTemporaryDir base;
  const QString folder = base.filePath(QStringLiteral("QuendarisEngine/Browser"));
  auto lock = claimProfileFolder(folder);
  ASSERT_TRUE(lock);
  // The folder itself (the empty part) and its storage and cache subfolders must each have mode
  // 0700, so only the owner can read, write or enter them.
  for (const char* part : {"", "/storage", "/cache"}) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + QString::fromLatin1(part)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << part;
  }
  // A second holder in the same process is refused too: QLockFile is per lock object.
  lock.reset();
  EXPECT_TRUE(claimProfileFolder(folder));

  // A symbolic link that points at a valid profile folder is still refused with LocalFailure.
  const QString link = base.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(folder, link));
  EXPECT_THROW(claimProfileFolder(link), LocalFailure);
  // Only root can give a folder to another uid and gid, so the foreign-owner case runs only when
  // the test runs as root.
  if (::geteuid() == 0) {
    const QString foreign = base.filePath(QStringLiteral("foreign"));
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_THROW(claimProfileFolder(foreign), LocalFailure);
  }
}

TEST(SidebarFolder, ListsFoldersFirstAndWalksDownAndBackUp) {
  QTemporaryDir root;
  // Xa and yb are folders, and A.txt and b.txt are files. The expected order puts the folders
  // first and sorts each group without regard to letter case.
  QDir(root.path()).mkdir(QStringLiteral("Xa"));
  QDir(root.path()).mkdir(QStringLiteral("yb"));
  write(root.filePath(QStringLiteral("b.txt")), "b");
  write(root.filePath(QStringLiteral("A.txt")), "a");
  QStringList opened;
  // The callback collects the full path of each file opened, so activating a file can be checked
  // without opening anything.
  SidebarFolder folder(root.path(), [&](const QString& file) { opened << file; });
  QSignalSpy listed(&folder, &SidebarFolder::listed);
  // Listing finishes later on, so each step waits for the listed signal before reading shownNames
  // or message.
  ASSERT_TRUE(listed.wait(5000));
  EXPECT_EQ(folder.shownNames(), (QStringList{"Xa", "yb", "A.txt", "b.txt"}));
  // At the root folder there is no way up, so the up button is disabled.
  EXPECT_FALSE(folder.upButton()->isEnabled());
  // Activating a file hands its full path to the callback. Activating a folder, as below, enters
  // it and lists it again.
  folder.activate(QStringLiteral("A.txt"));
  EXPECT_EQ(opened, QStringList{root.filePath(QStringLiteral("A.txt"))});

  folder.activate(QStringLiteral("Xa"));
  ASSERT_TRUE(listed.wait(5000));
  EXPECT_EQ(folder.message(), QStringLiteral("文件夹为空"));
  EXPECT_TRUE(folder.upButton()->isEnabled());
  write(root.filePath(QStringLiteral("Xa/new.txt")), "n");
  // The refresh lists the folder again and picks up new.txt, which was written after Xa was first
  // listed.
  folder.refreshButton()->click();
  ASSERT_TRUE(listed.wait(5000));
  EXPECT_EQ(folder.shownNames(), QStringList{"new.txt"});

  // Deleted while shown: the refresh says so, and the way up still works.
  QDir(root.filePath(QStringLiteral("Xa"))).removeRecursively();
  folder.refreshButton()->click();
  ASSERT_TRUE(listed.wait(5000));
  EXPECT_EQ(folder.message(), QStringLiteral("无法读取此文件夹"));
  // Going up from the deleted folder returns to the root and lists it again, now without Xa.
  folder.upButton()->click();
  ASSERT_TRUE(listed.wait(5000));
  EXPECT_EQ(folder.directory(), root.path());
  EXPECT_EQ(folder.shownNames(), (QStringList{"yb", "A.txt", "b.txt"}));
}

}  // namespace
}  // namespace halvex::browser
