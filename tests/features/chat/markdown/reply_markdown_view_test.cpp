/*
 * Tests the reply markdown view, which turns markdown text into a stack of block widgets: text,
 * code, tables, lists, quotes and rules. Most checks compare against a reference. describe
 * flattens the blocks into a string, and renderFully builds every block at once. A view fed its
 * text in steps, edited, or built over several event-loop turns must end with the same
 * description, height and layout as that reference. Other tests cover inert HTML and script links,
 * link taps and menus, file links drawn from the activity, code and chart blocks, the copy tick,
 * deep nesting, theme colours, and a long reply growing inside a history viewport without moving
 * the row in view.
 */
#include "app/features/chat/markdown/reply_markdown_view.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextLayout>

#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/assets.h"
#include "app/core/theme/color_scheme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/theme/system_brightness.h"
#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"
#include "app/features/chat/markdown/markdown_builder.h"
#include "app/features/chat/markdown/markdown_style.h"
#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/view/history_viewport.h"

namespace halvex {
namespace {

using namespace markdown;

// A readable dump of what a block shows, so two renders can be compared.
QString describe(const QWidget* widget) {
  // Code blocks and tables return early. A table gives one {cell|cell|} group per row, its header
  // row included, and each cell is described as a text block. A text block lists its plain text
  // and then each link as <kind:target>.
  QString out;
  if (auto* code = qobject_cast<const ReplyCodeBlock*>(widget)) {
    return QStringLiteral("code[%1]{%2}").arg(code->language(), code->code());
  }
  if (auto* table = qobject_cast<const TableBlock*>(widget)) {
    out = QStringLiteral("table");
    for (int row = 0; row < table->grid()->rowCount(); ++row) {
      out += QLatin1Char('{');
      for (int column = 0; column < table->grid()->columns(); ++column) {
        out += describe(table->grid()->cell(row, column)) + QLatin1Char('|');
      }
      out += QLatin1Char('}');
    }
    return out;
  }
  if (auto* text = qobject_cast<const TextBlock*>(widget)) {
    out = QStringLiteral("text{%1}").arg(text->document().toPlainText());
    // The link kind goes in as its enum number, so a change of kind shows up in the string.
    for (const auto& link : text->links()) out += QStringLiteral("<%1:%2>").arg(int(link.decision.kind)).arg(link.decision.target);
    return out;
  }
  // Any block not matched here is labelled column. A list item carries its marker as a number, and
  // every ColumnBlock then appends its children's descriptions in parentheses, each followed by
  // ';'.
  if (auto* item = qobject_cast<const ListItemBlock*>(widget)) out += QStringLiteral("item%1").arg(int(item->marker()));
  else if (qobject_cast<const QuoteBlock*>(widget)) out += QStringLiteral("quote");
  else if (qobject_cast<const RuleBlock*>(widget)) out += QStringLiteral("rule");
  else out += QStringLiteral("column");
  if (auto* column = qobject_cast<const ColumnBlock*>(widget)) {
    out += QLatin1Char('(');
    for (const BlockWidget* child : column->children()) out += describe(child) + QLatin1Char(';');
    out += QLatin1Char(')');
  }
  return out;
}

QString describe(const ReplyMarkdownView& view) {
  QString out;
  // One line per top-level block, so a changed, missing or extra block shows as a changed line.
  for (QWidget* block : view.blockWidgets()) out += describe(block) + QLatin1Char('\n');
  return out;
}

// Counts levels of QWidget nesting, with the widget itself as level 1. Children that are not
// widgets, such as layouts, are skipped.
int widgetDepth(const QWidget* widget) {
  int deepest = 0;
  for (QObject* child : widget->children()) {
    if (auto* childWidget = qobject_cast<QWidget*>(child)) deepest = std::max(deepest, widgetDepth(childWidget));
  }
  return deepest + 1;
}

template <typename T>
std::vector<T*> allOf(const ReplyMarkdownView& view) {
  std::vector<T*> found;
  // Gathers every descendant of type T in the order findChildren returns them; the tests index
  // into this list.
  for (T* child : view.findChildren<T*>()) found.push_back(child);
  return found;
}

// The reference for comparisons: every block built at once.
void renderFully(ReplyMarkdownView& view, const QString& text) {
  // setMarkdown alone can leave blocks pending for later turns. buildPendingBlocks finishes them
  // now, which gives the complete render a comparison needs.
  view.setMarkdown(text);
  view.buildPendingBlocks();
}

class ReplyMarkdownViewTest : public ::testing::Test {
 protected:
  // A fixed 600×400 size gives every fixture test the same layout width.
  ReplyMarkdownViewTest() { view.resize(600, 400); }
  void render(const QString& text) { view.setMarkdown(text); }
  ReplyMarkdownView view;
};

// Monospaced as the reader sees it: narrow and wide letters take the same room. The face's own
// fixed-pitch flag is not that: Qt answers false for Noto Sans Mono, a monospaced face.
bool looksMonospaced(const QFont& font) {
  // Four narrow letters and four wide letters must have the same advance in this font.
  const QFontMetricsF metrics(font);
  return qFuzzyCompare(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
}

// The centre of the first character of link LINK in BLOCK.
QPoint linkPoint(TextBlock* block, int link) {
  // The point is taken one position past the link's start: 3 px right of that position's cursor x,
  // at half its line's height. blockBoundingRect moves these layout-relative values into the
  // block's own coordinates.
  const int position = block->links().at(link).start + 1;
  const QTextBlock textBlock = block->document().findBlock(position);
  const QTextLayout* layout = textBlock.layout();
  const QTextLine line = layout->lineForTextPosition(position - textBlock.position());
  const QRectF blockRect = block->document().documentLayout()->blockBoundingRect(textBlock);
  const double x = line.cursorToX(position - textBlock.position());
  return QPoint(int(blockRect.left() + x + 3), int(blockRect.top() + line.y() + line.height() / 2));
}

TEST_F(ReplyMarkdownViewTest, GitHubExtensions_TableStrikethroughAutolinkTasks) {
  // The rule row :--|--: left-aligns column 0 and right-aligns column 1. The grid counts the
  // header as row 0, so the table has three rows.
  render(QStringLiteral("| 名称 | 数量 |\n|:--|--:|\n| 苹果 | 3 |\n| 梨 | 12 |\n\n"
                        "~~旧~~ 新，见 www.example.com\n\n- [ ] 待办\n- [x] 完成\n"));
  const auto blocks = view.blockWidgets();
  ASSERT_EQ(blocks.size(), 3u);

  auto* table = qobject_cast<TableBlock*>(blocks[0]);
  ASSERT_NE(table, nullptr);
  TableGrid* grid = table->grid();
  EXPECT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->columns(), 2);
  auto cellText = [grid](int row, int column) { return grid->cell(row, column)->document().toPlainText(); };
  EXPECT_EQ(cellText(0, 0), QStringLiteral("名称"));
  // The header cell is set at weight 600 and a body cell is not.
  EXPECT_EQ(QTextCursor(grid->cell(0, 0)->document().firstBlock()).charFormat().fontWeight(), 600);
  EXPECT_NE(QTextCursor(grid->cell(1, 0)->document().firstBlock()).charFormat().fontWeight(), 600);
  EXPECT_EQ(grid->cell(1, 1)->document().firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(cellText(2, 1), QStringLiteral("12"));
  // Columns line up: every cell of a column starts at the same x (placed once on screen).
  view.show();
  view.resize(600, view.heightForWidth(600));
  EXPECT_EQ(grid->cell(0, 1)->x(), grid->cell(2, 1)->x());
  // The second column starts past the first cell's right edge, so the columns do not overlap.
  EXPECT_GT(grid->cell(0, 1)->x(), grid->cell(0, 0)->geometry().right());

  auto* paragraph = qobject_cast<TextBlock*>(blocks[1]);
  ASSERT_NE(paragraph, nullptr);
  const QTextBlock first = paragraph->document().firstBlock();
  EXPECT_TRUE(first.begin().fragment().charFormat().fontStrikeOut());
  ASSERT_EQ(paragraph->links().size(), 1u);
  EXPECT_EQ(paragraph->links()[0].decision.kind, LinkKind::Web);
  EXPECT_EQ(paragraph->links()[0].decision.target, QStringLiteral("http://www.example.com"));

  const auto items = view.findChildren<ListItemBlock*>();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->marker(), ListItemBlock::Marker::OpenTask);
  EXPECT_EQ(items[1]->marker(), ListItemBlock::Marker::DoneTask);
}

TEST_F(ReplyMarkdownViewTest, RawHtmlAndScriptLinksStayInertText) {
  render(QStringLiteral("<script>alert(1)</script>\n\n"
                        "点 <b>粗</b> [这里](javascript:alert(1)) 或 [图](data:text/html,x) <img src=x onerror=alert(1)>\n"));
  const auto blocks = view.blockWidgets();
  ASSERT_EQ(blocks.size(), 2u);
  auto* html = qobject_cast<TextBlock*>(blocks[0]);
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->document().toPlainText(), QStringLiteral("<script>alert(1)</script>"));
  auto* paragraph = qobject_cast<TextBlock*>(blocks[1]);
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(paragraph->document().toPlainText(),
            QStringLiteral("点 <b>粗</b> 这里 或 图 <img src=x onerror=alert(1)>"));
  EXPECT_TRUE(paragraph->links().empty());
  // Nothing in the document is an anchor a tap could follow.
  for (QTextBlock block = paragraph->document().begin(); block.isValid(); block = block.next()) {
    // A fragment with an anchor format could be followed by a click, so not one may carry it.
    for (auto it = block.begin(); !it.atEnd(); ++it) EXPECT_FALSE(it.fragment().charFormat().isAnchor());
  }
}

TEST_F(ReplyMarkdownViewTest, WebLinkTapEmitsOnlyForSafeLinks) {
  // Only the https link becomes a link; the javascript: one stays text, so links() holds one
  // entry.
  render(QStringLiteral("[官网](https://example.com/x) 和 [坏](javascript:alert(1))"));
  QSignalSpy activated(&view, &ReplyMarkdownView::linkActivated);
  auto* paragraph = qobject_cast<TextBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->links().size(), 1u);
  // A click needs the laid-out, shown view for linkPoint to hit the text. The signal carries the
  // link's URL.
  view.show();
  QTest::mouseClick(paragraph, Qt::LeftButton, {}, linkPoint(paragraph, 0));
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated[0][0].toString(), QStringLiteral("https://example.com/x"));

  // Hovering draws the dashed underline; a secondary click asks for the link menu.
  QTest::mouseMove(paragraph, linkPoint(paragraph, 0));
  EXPECT_EQ(paragraph->hoveredLink(), 0);
  QTextCursor cursor(&paragraph->document());
  // A cursor's charFormat is that of the character before its position, so placing the cursor at
  // the link's end reads the link's last character.
  cursor.setPosition(paragraph->links()[0].end);
  EXPECT_EQ(cursor.charFormat().underlineStyle(), QTextCharFormat::DashUnderline);
  QSignalSpy menu(&view, &ReplyMarkdownView::urlMenuRequested);
  // The context-menu event goes straight to the paragraph, with the link point in local and in
  // global coordinates.
  QContextMenuEvent context(QContextMenuEvent::Mouse, linkPoint(paragraph, 0), paragraph->mapToGlobal(linkPoint(paragraph, 0)));
  QApplication::sendEvent(paragraph, &context);
  ASSERT_EQ(menu.size(), 1);
  EXPECT_EQ(menu[0][0].toString(), QStringLiteral("https://example.com/x"));
}

TEST_F(ReplyMarkdownViewTest, FileLabelsComeFromTheActivity) {
  view.setFileLinksEnabled(true);
  view.setActivity(QStringLiteral("编辑文件 src/main.cpp · +2 -1\n读取文件 README.md · 失败"));
  // src/main.cpp matches the edit line and gets a pen icon. README.md's read failed, so it stays
  // code. The relative markdown link docs/guide.md becomes a file link, which makes two links.
  render(QStringLiteral("改了 `src/main.cpp`，`README.md` 没读到，见 [说明](docs/guide.md)。"));
  auto* paragraph = qobject_cast<TextBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->links().size(), 2u);
  EXPECT_EQ(paragraph->links()[0].decision.target, QStringLiteral("src%2Fmain.cpp"));
  EXPECT_EQ(paragraph->links()[0].decision.icon, QStringLiteral("square-pen"));
  EXPECT_EQ(paragraph->links()[1].decision.target, QStringLiteral("docs/guide.md"));
  QSignalSpy opened(&view, &ReplyMarkdownView::fileLinkActivated);
  view.show();
  // Tapping link 1, the relative one, emits fileLinkActivated with the target as it is written.
  QTest::mouseClick(paragraph, Qt::LeftButton, {}, linkPoint(paragraph, 1));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0][0].toString(), QStringLiteral("docs/guide.md"));
}

TEST_F(ReplyMarkdownViewTest, WithFileLinksWebTapsGoToTheMessagesLinkAction) {
  view.setFileLinksEnabled(true);
  render(QStringLiteral("[官网](https://example.com/x)"));
  auto* paragraph = qobject_cast<TextBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  QSignalSpy opened(&view, &ReplyMarkdownView::fileLinkActivated);
  view.show();
  // With file links on, a tap on a web link is also expected on fileLinkActivated, carrying the
  // full URL.
  QTest::mouseClick(paragraph, Qt::LeftButton, {}, linkPoint(paragraph, 0));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0][0].toString(), QStringLiteral("https://example.com/x"));
}

TEST_F(ReplyMarkdownViewTest, LinkTestLeavesOtherAddressesAsPlainText) {
  // Accepts https on one host or on a subdomain of it. The third link's host ends with the same
  // letters but has no dot before them, so it fails the endsWith test, and only the first of the
  // three links is kept.
  view.setLinkTest([](const QUrl& url) {
    return url.scheme() == QLatin1String("https") &&
           (url.host() == QLatin1String("douyin.com") || url.host().endsWith(QLatin1String(".douyin.com")));
  });
  render(QStringLiteral("[作品](https://www.douyin.com/video/1) [别处](https://example.com) [近似](https://evildouyin.com)"));
  auto* paragraph = qobject_cast<TextBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->links().size(), 1u);
  EXPECT_EQ(paragraph->links()[0].decision.target, QStringLiteral("https://www.douyin.com/video/1"));
}

TEST_F(ReplyMarkdownViewTest, ImagesShowTheirDescriptionUntilShownInline) {
  // An image shows its description. An empty one falls back to the title, or to a stock label when
  // there is no title. Object replacement characters are removed before the comparison. Only the
  // first, absolute image address is kept as a link.
  render(QStringLiteral("![流程图](https://example.com/a.png) ![](x.png) ![](y.png \"标题\")"));
  auto* paragraph = qobject_cast<TextBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(paragraph->document().toPlainText().remove(QChar::ObjectReplacementCharacter),
            QStringLiteral("流程图 图片 标题"));
  ASSERT_EQ(paragraph->links().size(), 1u);
  EXPECT_EQ(paragraph->links()[0].decision.target, QStringLiteral("https://example.com/a.png"));
}

TEST_F(ReplyMarkdownViewTest, CodeBlockLanguageLabels) {
  // The factory turns any chart fence it is given into a plain widget. The capitalised
  // Halvex-Chart fence is still counted among the four code blocks below.
  setReplyChartFactory([](const QString&, QWidget* parent) { return new QWidget(parent); });
  render(QStringLiteral("```python extra\nprint(1)\n\n```\n\n```\nplain\n```\n\n    indented\n\n"
                        "```Halvex-Chart\n{}\n```\n"));
  // The factory is process-wide state; clearing it keeps it out of later tests.
  setReplyChartFactory({});
  const auto codes = allOf<ReplyCodeBlock>(view);
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0]->language(), QStringLiteral("python"));
  EXPECT_EQ(codes[0]->code(), QStringLiteral("print(1)\n"));  // one final line feed dropped
  EXPECT_EQ(codes[0]->languageLabel()->text(), QStringLiteral("python"));
  EXPECT_EQ(codes[0]->languageLabel()->textFormat(), Qt::PlainText);
  // A fence without an info string and an indented block both get the default label.
  EXPECT_EQ(codes[1]->language(), QStringLiteral("代码"));
  EXPECT_EQ(codes[2]->language(), QStringLiteral("代码"));
  // The indented block loses its four-space indent and its final line feed.
  EXPECT_EQ(codes[2]->code(), QStringLiteral("indented"));
  EXPECT_EQ(codes[3]->language(), QStringLiteral("Halvex-Chart"));  // letter case counts
}

TEST_F(ReplyMarkdownViewTest, CodeIsSetInTheSystemsFixedPitchFace) {
  // As the window's start does: the interface family named in the code chain's fallbacks stands
  // for the installed CJK face, a proportional one.
  QFont::insertSubstitution(QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans CJK SC"));
  view.setMarkdown(QString());
  render(QStringLiteral("```cpp\nint main() { return 0; }\n```\n\nCall `main` first.\n"));
  // One CodeText is expected: the fenced block. Inline `main` lives inside the paragraph's
  // TextBlock.
  const auto texts = allOf<CodeText>(view);
  ASSERT_EQ(texts.size(), 1u);
  // The face fontconfig gives for "monospace" (fc-match monospace).
  const QString systemMono = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  const QFontInfo block(texts.front()->document().defaultFont());
  EXPECT_TRUE(looksMonospaced(texts.front()->document().defaultFont())) << block.family().toStdString();
  // The block's resolved family must equal the system's fixed-pitch family, not merely some family
  // that looks monospaced.
  EXPECT_EQ(block.family().toStdString(), systemMono.toStdString());

  const auto blocks = allOf<TextBlock>(view);
  ASSERT_FALSE(blocks.empty());
  QFont inlineFont;
  // Finds the fragment holding the inline code main in the last text block and takes its font.
  for (QTextBlock text = blocks.back()->document().begin(); text.isValid(); text = text.next()) {
    for (auto fragment = text.begin(); !fragment.atEnd(); ++fragment) {
      if (fragment.fragment().text() == QStringLiteral("main")) inlineFont = fragment.fragment().charFormat().font();
    }
  }
  EXPECT_TRUE(looksMonospaced(inlineFont)) << QFontInfo(inlineFont).family().toStdString();
  // Substitutions apply to the whole process; removing this one returns later tests to the normal
  // fallback.
  QFont::removeSubstitutions(QStringLiteral("Noto Sans SC"));
}

TEST_F(ReplyMarkdownViewTest, ChartBlockBecomesChartOnlyWhenTheFactoryAccepts) {
  int asked = 0;
  setReplyChartFactory([&asked](const QString& source, QWidget* parent) -> QWidget* {
    ++asked;
    return source.startsWith(QLatin1Char('{')) ? new QLabel(QStringLiteral("chart"), parent) : nullptr;
  });
  // The factory is asked about both chart fences. It accepts the one starting with '{' and returns
  // nullptr for the other, which then stays a code block, so exactly one code block remains.
  render(QStringLiteral("```halvex-chart\n{\"type\":\"bar\"}\n```\n\n```halvex-chart\nnot json\n```\n"));
  setReplyChartFactory({});
  EXPECT_EQ(asked, 2);
  const auto codes = allOf<ReplyCodeBlock>(view);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0]->language(), QStringLiteral("halvex-chart"));
  EXPECT_EQ(codes[0]->code(), QStringLiteral("not json"));
}

TEST_F(ReplyMarkdownViewTest, CopyShowsTheTickUntil1200msAfterTheLastCopy) {
  render(QStringLiteral("```sh\necho 你好\n```\n"));
  auto* code = qobject_cast<ReplyCodeBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->copyButton()->toolTip(), QStringLiteral("复制代码"));
  code->copyButton()->click();
  // The code is copied without the fence's final line feed.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("echo 你好"));
  EXPECT_TRUE(code->isCopied());
  EXPECT_EQ(code->copyButton()->toolTip(), QStringLiteral("已复制代码"));
  // Timeline: first copy at 0, second at 800 ms, still ticked at 1600 ms (800 after the last
  // copy), cleared at 2200 ms (1400 after it). So each copy starts the 1200 ms wait again.
  QTest::qWait(800);
  code->copyButton()->click();
  QTest::qWait(800);
  EXPECT_TRUE(code->isCopied());  // 1600 ms after the first copy, 800 after the second
  QTest::qWait(600);
  EXPECT_FALSE(code->isCopied());
  EXPECT_EQ(code->copyButton()->toolTip(), QStringLiteral("复制代码"));
}

TEST_F(ReplyMarkdownViewTest, HostileInputIsSafe) {
  struct Hostile {
    const char* name;
    QString text;
  };
  const Hostile cases[] = {
      {"NestedQuotes", QString(QStringLiteral("> ")).repeated(10000) + QStringLiteral("深处")},
      {"NestedQuoteLines", [] {
         QString text;
         // 200 lines with 1, 51, 101 … 9951 quote marks.
         for (int depth = 1; depth <= 10000; depth += 50) text += QString(QStringLiteral(">")).repeated(depth) + " x\n";
         return text;
       }()},
      {"NestedListItems", QString(QStringLiteral("- ")).repeated(10000) + QStringLiteral("项")},
      {"IndentedListItems", [] {
         QString text;
         // 2000 list items, each indented two spaces more than the one before it.
         for (int depth = 0; depth < 2000; ++depth) text += QString(depth * 2, QLatin1Char(' ')) + "- 项\n";
         return text;
       }()},
      {"NestedEmphasis", QString(QStringLiteral("*_")).repeated(5000) + "x" + QString(QStringLiteral("_*")).repeated(5000)},
      {"NestedBrackets", QString(QStringLiteral("[")).repeated(10000) + "x" + QString(QStringLiteral("](http://a)")).repeated(10000)},
      {"LongLine", QString(QStringLiteral("很长的一行 ")).repeated(40000)},
      // Text from outside decoded leniently: malformed UTF-8 (stray bytes, a cut-off sequence, an
      // encoded surrogate) and a NUL, all inside the literal, then a lone surrogate.
      {"InvalidUtf8AndNul", [] {
         // Passing sizeof bytes - 1 as the length keeps everything after the embedded NUL, which a
         // NUL-terminated read would cut off.
         static const char bytes[] = "ok \xff\xfe\xc3 bad\0nul \xed\xa0\x80";
         return QString::fromUtf8(bytes, sizeof bytes - 1) + QChar(0xD800);
       }()},
  };
  // Each case gets a fresh view. It must produce at least one block, keep widget nesting within 2
  // × (kMaxNestingDepth + 2) + 3 levels, and report a positive height for 500 px.
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    ReplyMarkdownView fresh;
    fresh.resize(500, 300);
    fresh.setMarkdown(hostile.text);
    EXPECT_FALSE(fresh.blockWidgets().empty());
    EXPECT_LE(widgetDepth(&fresh), 2 * (kMaxNestingDepth + 2) + 3);
    EXPECT_GT(fresh.heightForWidth(500), 0);
  }
}

TEST_F(ReplyMarkdownViewTest, DeepNestingKeepsTheTextFlattened) {
  // Fifty quote levels, with emphasis and a fence at that depth. The dump must show only
  // kMaxNestingDepth quote blocks, and the text from deeper levels must still appear in order,
  // with the emphasis marks gone.
  const QString deep = QString(QStringLiteral("> ")).repeated(50);
  render(deep + QStringLiteral("藏在*深处*\n") + deep + QStringLiteral("```\n") + deep + QStringLiteral("代码\n") + deep +
         QStringLiteral("```\n") + deep + QStringLiteral("后文"));
  const QString dump = describe(view);
  EXPECT_TRUE(dump.contains(QStringLiteral("藏在深处\n代码\n后文"))) << dump.toStdString();
  EXPECT_EQ(dump.count(QStringLiteral("quote")), kMaxNestingDepth);
}

// A reply that exercises every block a later line can still change.
const QString kGrowingReply = QStringLiteral(
    "# 总结\n\n第一段有 **粗体** 和 `代码` 以及 [链接](https://example.com)。\n"
    "仍是第一段\n\n设置标题\n---\n\n"
    "- 一\n- 二\n\n  二的续段\n- 三\n\n"
    "> 引用一\n继续引用\n> 还是\n\n"
    "| 列 | 值 |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n"
    "```cpp\nint main() {\n  return 0;\n}\n```\n\n"
    "1. 甲\n2. 乙\n\n***\n\n"
    "- [ ] 任务\n- [x] 做完\n\n最后 ~~删~~ 一段 www.example.org\n");

TEST_F(ReplyMarkdownViewTest, GrowingReplyMatchesAFullRenderAtEveryStep) {
  // Every prefix, one character longer each time, goes into the same view so it updates in place,
  // and is compared with a fresh full render of that prefix. The ASSERT stops at the first length
  // that differs and prints the prefix.
  for (int length = 1; length <= kGrowingReply.size(); ++length) {
    const QString prefix = kGrowingReply.left(length);
    view.setMarkdown(prefix);
    ReplyMarkdownView whole;
    whole.resize(600, 400);
    renderFully(whole, prefix);
    ASSERT_EQ(describe(view), describe(whole)) << "at length " << length << ":\n" << prefix.toStdString();
  }
  view.setMarkdown(kGrowingReply);
  ReplyMarkdownView whole;
  renderFully(whole, kGrowingReply);
  EXPECT_EQ(describe(view), describe(whole));
}

TEST_F(ReplyMarkdownViewTest, GrowingReplyKeepsTheLeadingBlockWidgets) {
  // Four blocks: heading, paragraph, list, and the open last paragraph 第二段. Appending to that
  // paragraph keeps the first three widgets and rebuilds only one block.
  const QString head = QStringLiteral("# 标题\n\n第一段。\n\n- 列表\n\n第二段");
  render(head);
  const auto before = view.blockWidgets();
  ASSERT_EQ(before.size(), 4u);
  render(head + QStringLiteral("继续写，还在写"));
  const auto after = view.blockWidgets();
  ASSERT_EQ(after.size(), 4u);
  for (int index = 0; index < 3; ++index) EXPECT_EQ(after[index], before[index]) << index;
  EXPECT_EQ(view.lastRebuiltBlockCount(), 1);

  // A blank line and an unclosed fence close the paragraph, which keeps its widget as block 3.
  render(head + QStringLiteral("继续写，还在写\n\n```py\nx = 1\n"));
  const auto withCode = view.blockWidgets();
  ASSERT_EQ(withCode.size(), 5u);
  EXPECT_EQ(withCode[3], after[3]);  // the finished paragraph is kept too
  auto* code = qobject_cast<ReplyCodeBlock*>(withCode[4]);
  ASSERT_NE(code, nullptr);
  render(head + QStringLiteral("继续写，还在写\n\n```py\nx = 1\ny = 2\n"));
  EXPECT_EQ(view.blockWidgets().at(4), code);  // a growing fence grows in place
  EXPECT_EQ(code->code(), QStringLiteral("x = 1\ny = 2"));
  for (int index = 0; index < 3; ++index) EXPECT_EQ(view.blockWidgets()[index], before[index]);
}

TEST_F(ReplyMarkdownViewTest, GrowingListKeepsItsFinishedItems) {
  // Changing the third item (三 to 三四) and adding a fourth keeps the first two item widgets and
  // replaces the third.
  render(QStringLiteral("- 一\n- 二\n- 三"));
  auto* list = qobject_cast<ListBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(list, nullptr);
  const std::vector<BlockWidget*> items = list->children();
  ASSERT_EQ(items.size(), 3u);
  render(QStringLiteral("- 一\n- 二\n- 三四\n- 五"));
  ASSERT_EQ(view.blockWidgets().at(0), list);
  ASSERT_EQ(list->children().size(), 4u);
  EXPECT_EQ(list->children()[0], items[0]);
  EXPECT_EQ(list->children()[1], items[1]);
  EXPECT_NE(list->children()[2], items[2]);
  // A blank line makes the whole list loose: every item is built again.
  render(QStringLiteral("- 一\n- 二\n- 三四\n\n- 五"));
  auto* loose = qobject_cast<ListBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(loose, nullptr);
  EXPECT_FALSE(loose->shape().tight);
  ReplyMarkdownView whole;
  // The rebuilt loose list must still match a full render of the same text.
  renderFully(whole, view.markdown());
  EXPECT_EQ(describe(view), describe(whole));
}

TEST_F(ReplyMarkdownViewTest, GrowingTableKeepsItsFinishedRows) {
  const QString head = QStringLiteral("| 序号 | 值 |\n|---|---:|\n| 1 | 甲 |\n");
  render(head + QStringLiteral("| 2 | 乙"));
  auto* table = qobject_cast<TableBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(table, nullptr);
  // Row 1 is the first body row, 1 | 甲, since the header is row 0. That cell's widget must outlive
  // the table growing by two rows.
  TextBlock* firstRow = table->grid()->cell(1, 0);
  render(head + QStringLiteral("| 2 | 乙丙 |\n| 3 | [链接](https://example.com) |\n"));
  ASSERT_EQ(view.blockWidgets().at(0), table);
  ASSERT_EQ(table->grid()->rowCount(), 4);
  EXPECT_EQ(table->grid()->cell(1, 0), firstRow);
  ReplyMarkdownView whole;
  renderFully(whole, view.markdown());
  EXPECT_EQ(describe(view), describe(whole));
  // A changed alignment row changes every cell: the table is built again.
  render(QStringLiteral("| 序号 | 值 |\n|:-:|---:|\n| 1 | 甲 |\n"));
  EXPECT_NE(view.blockWidgets().at(0), table);
}

TEST_F(ReplyMarkdownViewTest, WideTableScrollsInsteadOfSqueezing) {
  // Eight columns of long cells at 400 px: the grid stays wider than 400, while the table itself
  // stays within 400 and shows its one scroll bar.
  QString header = QStringLiteral("|");
  QString rule = QStringLiteral("|");
  QString row = QStringLiteral("|");
  for (int column = 0; column < 8; ++column) {
    header += QStringLiteral(" 第%1列 |").arg(column);
    rule += QStringLiteral("---|");
    row += QStringLiteral(" 这一格的内容相当长，需要换行才能放下 %1 |").arg(column);
  }
  render(header + "\n" + rule + "\n" + row + "\n");
  view.show();
  view.resize(400, view.heightForWidth(400));
  // Lets queued layout and scroll bar visibility updates run before the widths are read.
  QCoreApplication::processEvents();
  auto* table = qobject_cast<TableBlock*>(view.blockWidgets().at(0));
  ASSERT_NE(table, nullptr);
  EXPECT_GT(table->grid()->width(), 400);
  const auto bars = table->findChildren<QScrollBar*>();
  ASSERT_EQ(bars.size(), 1);
  EXPECT_FALSE(bars[0]->isHidden());
  EXPECT_LE(table->width(), 400);
}

TEST_F(ReplyMarkdownViewTest, EditsAndLateDefinitionsStillMatchAFullRender) {
  // Each pair goes in order into one view. The result must match a full render of the second text,
  // and markdown() must return that text as given, \r\n included.
  const std::pair<QString, QString> steps[] = {
      // A definition at the end changes a link in the first block.
      {QStringLiteral("见 [文档]\n\n中间\n\n"), QStringLiteral("见 [文档]\n\n中间\n\n[文档]: https://example.com/d\n")},
      // An edit in the middle of the text, not at its end.
      {QStringLiteral("一\n\n二\n\n三\n\n四\n"), QStringLiteral("一\n\n二改了\n\n- 三\n\n四\n")},
      // A paragraph that turns into a table header.
      {QStringLiteral("甲\n\n| a | b |\n"), QStringLiteral("甲\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")},
      // Windows line endings.
      {QStringLiteral("一\r\n\r\n二\r\n"), QStringLiteral("一\r\n\r\n二\r\n===\r\n")},
      // Text that shrinks.
      {QStringLiteral("一\n\n二\n\n三\n"), QStringLiteral("一\n\n")},
  };
  for (const auto& [first, second] : steps) {
    ReplyMarkdownView growing;
    growing.resize(600, 400);
    growing.setMarkdown(first);
    growing.setMarkdown(second);
    ReplyMarkdownView whole;
    whole.resize(600, 400);
    renderFully(whole, second);
    EXPECT_EQ(describe(growing), describe(whole)) << second.toStdString();
    EXPECT_EQ(growing.markdown(), second);
  }
}

TEST(ReplyMarkdownViewTheme, FollowsTheThemeOfItsPlace) {
  QWidget window;
  auto* view = new ReplyMarkdownView(&window);
  view->setMarkdown(QStringLiteral("正文 [链接](https://example.com)"));
  AppTheme dark;
  dark.colorScheme = ColorScheme::fromSeed(0xFF202020, Brightness::Dark);
  // The dark theme is installed after the view is built, so the check shows that the existing text
  // takes the new colours: body text onSurface and the link replyAccent(true).
  AppTheme::install(&window, dark);
  auto* paragraph = qobject_cast<TextBlock*>(view->blockWidgets().at(0));
  ASSERT_NE(paragraph, nullptr);
  const QTextBlock block = paragraph->document().firstBlock();
  EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), dark.colorScheme.onSurface());
  const int link = paragraph->links().at(0).end - 1;
  QTextCursor cursor(&paragraph->document());
  // end - 1 + 1 puts the cursor at the link's end, so charFormat reads the link's last character.
  cursor.setPosition(link + 1);
  EXPECT_EQ(cursor.charFormat().foreground().color(), replyAccent(true));
}

TEST_F(ReplyMarkdownViewTest, HeightFollowsWidthAndBlocksStack) {
  renderFully(view, kGrowingReply);
  // Text wraps more at 240 px than at 900 px, so the narrow height is larger.
  const int wide = view.heightForWidth(900);
  const int narrow = view.heightForWidth(240);
  EXPECT_GT(wide, 0);
  EXPECT_GT(narrow, wide);
  view.resize(600, view.heightForWidth(600));
  const auto blocks = view.blockWidgets();
  for (size_t index = 1; index < blocks.size(); ++index) {
    // geometry().bottom() is inclusive, so a block's top is the previous bottom + 1 + a 12 px gap.
    // The last bottom + 1 equals the total height, so no margin follows the last block.
    EXPECT_EQ(blocks[index]->y(), blocks[index - 1]->geometry().bottom() + 1 + 12) << index;
  }
  EXPECT_EQ(blocks.back()->geometry().bottom() + 1, view.heightForWidth(600));
}

// Many screens of every kind of block, numbered so that no two blocks are alike.
QString longReply(int sections) {
  // The section number goes into the heading, bold text, path, link, table value, code and quote.
  QString text;
  for (int section = 1; section <= sections; ++section) {
    text += QStringLiteral(
                "## 第 %1 节\n\n说明 **%1** 与 `src/m_%1.cpp`，见 [文档](https://example.com/%1)。\n第二行。\n\n"
                "- 一 %1\n- 二\n  - 子项\n- [x] 三\n\n| 项 | 值 |\n|:---|---:|\n| 超时 | %1 |\n\n"
                "```py\nx = %1\n```\n\n> 注意 %1\n\n")
                .arg(section);
  }
  return text;
}

// Runs the event loop until VIEW has built every block; the heights seen on the way.
std::vector<int> finishInTurns(ReplyMarkdownView& view, int width) {
  // The first height is taken before any turn, then one more after each processEvents until
  // nothing is pending. The 10000-turn cap ends the loop for a view that never finishes.
  std::vector<int> heights{view.heightForWidth(width)};
  for (int turn = 0; turn < 10000 && view.hasPendingBlocks(); ++turn) {
    QCoreApplication::processEvents();
    heights.push_back(view.heightForWidth(width));
  }
  return heights;
}

// Top, height and kind of every block, as laid out.
QString describeLayout(const ReplyMarkdownView& view) {
  QString out;
  for (QWidget* block : view.blockWidgets()) {
    // Each line reads top+height and the block's class name.
    out += QStringLiteral("%1+%2 %3\n").arg(block->y()).arg(block->height()).arg(block->metaObject()->className());
  }
  return out;
}

// One block of many parts: list items, table rows or lines of code.
QString longBlock(const QString& head, const QString& part, int parts, const QString& end = {}) {
  QString text = head;
  // Each part has its %1 replaced by its index, 1 through PARTS.
  for (int index = 1; index <= parts; ++index) text += part.arg(index);
  return text + end;
}

TEST(ReplyMarkdownViewProgress, LongTextShowsItsFirstScreenAtOnceAndEndsEqualToAFullRender) {
  struct Case {
    const char* name;
    QString text;
  };
  // Each text is long enough to leave blocks pending after setMarkdown, either many blocks or one
  // block built in part.
  const Case cases[] = {
      {"ManyBlocks", longReply(60)},
      {"OneLongList", longBlock(QStringLiteral("清单：\n\n"), QStringLiteral("- 第 %1 项 **粗**\n  - 子项\n"), 300)},
      {"OneLongTable", longBlock(QStringLiteral("| 序号 | 文件 |\n|---|:--:|\n"), QStringLiteral("| %1 | `a_%1.cpp` |\n"), 300)},
      {"OneLongFence", longBlock(QStringLiteral("```cpp\n"), QStringLiteral("int v%1 = %1;\n"), 900, QStringLiteral("```\n后文\n"))},
      {"FenceOfEmptyLines", longBlock(QStringLiteral("```\n\n"), QStringLiteral("%1\n\n"), 600, QStringLiteral("```\n"))},
      {"OneLongIndentedCode", longBlock(QStringLiteral("说明\n\n"), QStringLiteral("    line %1\n"), 900)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ReplyMarkdownView view;
    view.resize(600, 400);
    view.setMarkdown(test.text);
    ASSERT_TRUE(view.hasPendingBlocks());
    EXPECT_FALSE(view.blockWidgets().empty());
    // What is built at once covers a screen: a source line is at least a line of text.
    EXPECT_GE(view.heightForWidth(600), view.screen()->availableGeometry().height());

    const std::vector<int> heights = finishInTurns(view, 600);
    ASSERT_FALSE(view.hasPendingBlocks());
    // How many turns it takes depends on the machine's speed; that it took later turns at all is
    // what the pending blocks above already show.
    EXPECT_FALSE(heights.empty());
    // The heights must never shrink from one turn to the next.
    EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end())) << "the height only grows";

    ReplyMarkdownView whole;
    whole.resize(600, 400);
    renderFully(whole, test.text);
    EXPECT_EQ(describe(view), describe(whole));
    // Height is compared first, then each block's place once both views are sized to their own
    // height for 600 px.
    EXPECT_EQ(view.heightForWidth(600), whole.heightForWidth(600));
    whole.resize(600, whole.heightForWidth(600));
    view.resize(600, view.heightForWidth(600));
    EXPECT_EQ(describeLayout(view), describeLayout(whole));
  }
}

TEST(ReplyMarkdownViewProgress, ChangesWhileBlocksWaitStillEndEqualToAFullRender) {
  // Many blocks waiting, and one long list, table and fence waiting in part.
  const QString bases[] = {
      longReply(40),
      longBlock(QStringLiteral("清单：\n\n"), QStringLiteral("- 第 %1 项\n"), 400),
      longBlock(QStringLiteral("| 序号 | 值 |\n|---|---|\n"), QStringLiteral("| %1 | 值 |\n"), 300),
      longBlock(QStringLiteral("```py\n"), QStringLiteral("x = %1\n"), 900),
  };
  for (const QString& text : bases) {
    struct Change {
      const char* name;
      std::function<void(ReplyMarkdownView&)> apply;
      QString expected;
    };
    const Change changes[] = {
        {"StreamsOn", [&](ReplyMarkdownView& v) {
           // Five appends of 7, 14 … 35 copies; the expected text is the last.
           for (int step = 1; step <= 5; ++step) v.setMarkdown(text + QStringLiteral("续写").repeated(step * 7));
         }, text + QStringLiteral("续写").repeated(35)},
        {"TailEdited", [&](ReplyMarkdownView& v) { v.setMarkdown(text.left(text.size() - 40) + QStringLiteral("改过的结尾\n")); },
         text.left(text.size() - 40) + QStringLiteral("改过的结尾\n")},
        {"TopEdited", [&](ReplyMarkdownView& v) { v.setMarkdown(QStringLiteral("# 新标题\n\n") + text); },
         QStringLiteral("# 新标题\n\n") + text},
        {"Shrinks", [&](ReplyMarkdownView& v) { v.setMarkdown(text.left(text.size() / 3)); }, text.left(text.size() / 3)},
        {"RebuiltWhole", [&](ReplyMarkdownView& v) { v.setFileLinksEnabled(true); }, text},
        {"LateDefinition", [&](ReplyMarkdownView& v) { v.setMarkdown(text + QStringLiteral("\n[文档]: https://example.com/d\n")); },
         text + QStringLiteral("\n[文档]: https://example.com/d\n")},
    };
    for (const Change& change : changes) {
      SCOPED_TRACE(change.name);
      ReplyMarkdownView growing;
      growing.resize(600, 400);
      growing.setMarkdown(text);
      QCoreApplication::processEvents();  // one turn: some blocks built, some still waiting
      ASSERT_TRUE(growing.hasPendingBlocks());
      change.apply(growing);
      finishInTurns(growing, 600);

      ReplyMarkdownView whole;
      whole.resize(600, 400);
      // The reference needs the same switch, or its file-link decisions would differ.
      if (std::string(change.name) == "RebuiltWhole") whole.setFileLinksEnabled(true);
      renderFully(whole, change.expected);
      EXPECT_EQ(growing.markdown(), change.expected);
      EXPECT_EQ(describe(growing), describe(whole));
      EXPECT_EQ(growing.heightForWidth(600), whole.heightForWidth(600));
    }
  }
}

TEST_F(ReplyMarkdownViewTest, BlocksAddedToAShownReplyAreShownPlaced) {
  view.show();
  // Each render extends a shown view. The final text has 3 list items, a table of 3 rows × 2
  // cells, and one paragraph, which gives 3 + 6 + 1 text blocks. Each must be visible and as tall
  // as its width asks.
  render(QStringLiteral("- 一\n- 二"));
  render(QStringLiteral("- 一\n- 二\n- 三\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"));
  render(QStringLiteral("- 一\n- 二\n- 三\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n后文"));
  view.resize(600, view.heightForWidth(600));
  QCoreApplication::processEvents();
  const auto texts = view.findChildren<TextBlock*>();
  ASSERT_EQ(texts.size(), 3 + 6 + 1);
  for (TextBlock* text : texts) {
    EXPECT_TRUE(text->isVisible()) << text->document().toPlainText().toStdString();
    EXPECT_EQ(text->height(), text->heightForWidth(text->width())) << text->document().toPlainText().toStdString();
  }
  auto* table = qobject_cast<TableBlock*>(view.blockWidgets().at(1));
  ASSERT_NE(table, nullptr);
  // In row 2, column 1 starts past column 0's right edge.
  EXPECT_GT(table->grid()->cell(2, 1)->x(), table->grid()->cell(2, 0)->geometry().right());
  // A table that fits builds no scroll bar at all.
  EXPECT_TRUE(table->findChildren<QScrollBar*>().isEmpty());
}

TEST(ReplyMarkdownViewProgress, StreamingIntoALongBlockBuiltInPartGoesOnInTurns) {
  struct Case {
    const char* name;
    QString text;
    QString more;
  };
  const Case cases[] = {
      {"List", longBlock(QStringLiteral("清单：\n\n"), QStringLiteral("- 第 %1 项\n"), 500), QStringLiteral("- 新的一项\n")},
      {"Table", longBlock(QStringLiteral("| 序号 | 值 |\n|---|---|\n"), QStringLiteral("| %1 | 值 |\n"), 400),
       QStringLiteral("| 新 | 行 |\n")},
      {"Fence", longBlock(QStringLiteral("```py\n"), QStringLiteral("x = %1\n"), 1500), QStringLiteral("y = 0\n")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ReplyMarkdownView view;
    view.resize(600, 400);
    // Once the long block is built in part, more lines arrive. They must not force the rest of the
    // block to be built in the same call, so the height stays under twice what was shown.
    view.setMarkdown(test.text);
    ASSERT_TRUE(view.hasPendingBlocks());
    const int shown = view.heightForWidth(600);
    view.setMarkdown(test.text + test.more);
    // The frame's new text does not build the rest of the block at once.
    EXPECT_TRUE(view.hasPendingBlocks());
    EXPECT_LT(view.heightForWidth(600), 2 * shown);
    finishInTurns(view, 600);
    ReplyMarkdownView whole;
    whole.resize(600, 400);
    renderFully(whole, test.text + test.more);
    EXPECT_EQ(describe(view), describe(whole));
    EXPECT_EQ(view.heightForWidth(600), whole.heightForWidth(600));
  }
}

TEST(ReplyMarkdownViewProgress, BurstIntoAShownReplyKeepsWhatWasShownAndEndsEqualToAFullRender) {
  // A shown reply that gets hundreds of lines in one frame: what was shown stays, the frame builds
  // only a slice of the new lines and the turns after it the rest.
  const QString start = longReply(3);
  const QString burst = start + longReply(60);
  ReplyMarkdownView view;
  view.resize(600, 400);
  view.setMarkdown(start);
  // Building the start in full gives every shown block a widget that can be kept.
  view.buildPendingBlocks();
  const std::vector<QWidget*> shown = view.blockWidgets();
  view.setMarkdown(burst);
  const std::vector<QWidget*> after = view.blockWidgets();
  // The last shown block was still open, so it may be replaced; the burst can leave one block
  // fewer than was shown, never less.
  ASSERT_GE(after.size(), shown.size() - 1);
  // Every block but the open last one keeps its widget.
  for (size_t index = 0; index + 1 < shown.size(); ++index) EXPECT_EQ(after[index], shown[index]) << index;
  EXPECT_TRUE(view.hasPendingBlocks());
  finishInTurns(view, 600);
  ReplyMarkdownView whole;
  whole.resize(600, 400);
  renderFully(whole, burst);
  EXPECT_EQ(describe(view), describe(whole));
  EXPECT_EQ(view.heightForWidth(600), whole.heightForWidth(600));
}

// A history of three rows: a short one, a long reply, and one taller than the viewport.
class LongReplyRows : public HistoryRowSource {
 public:
  explicit LongReplyRows(QString reply) : reply_(std::move(reply)) {}
  // Row 0 is 100 px high, row 1 is the reply, and row 2 is a 500 px filler, taller than the 400 px
  // viewport.
  int rowCount() const override { return 3; }
  QString rowKey(int index) const override { return QString::number(index); }
  QWidget* buildRow(int index, QWidget* parent) override {
    if (index == 1) {
      // The reply is held in a QPointer, so the test can reach it and see it as null if the
      // viewport deletes it.
      reply = new ReplyMarkdownView(parent);
      reply->setMarkdown(reply_);
      return reply;
    }
    auto* filler = new QWidget(parent);
    filler->setMinimumHeight(index == 0 ? 100 : 500);
    return filler;
  }
  void updateRow(int, QWidget*) override {}
  QPointer<ReplyMarkdownView> reply;

 private:
  QString reply_;
};

TEST(ReplyMarkdownViewInHistory, GrowingLongReplyKeepsTheFirstVisibleRowInPlace) {
  LongReplyRows rows(longReply(60));
  HistoryViewport viewport;
  viewport.resize(600, 400);
  viewport.setSource(&rows);
  viewport.show();
  // Scrolled to the bottom, row 2 is the first visible row. It is 500 px high in a 400 px
  // viewport, so its top sits 100 px above the view.
  viewport.scrollToOffset(viewport.maxScrollOffset());
  ASSERT_TRUE(rows.reply);
  ASSERT_TRUE(rows.reply->hasPendingBlocks());
  ASSERT_EQ(viewport.firstVisibleRow(), 2);
  QWidget* below = viewport.rowWidget(2);
  const int top = below->y();
  const int firstHeight = viewport.rowHeight(1);
  EXPECT_EQ(top, -100);
  // As the reply in row 1 builds its pending blocks, row 2 must keep its widget and its y on every
  // turn, so the reply's growth happens above the view.
  for (int turn = 0; turn < 10000 && rows.reply->hasPendingBlocks(); ++turn) {
    QCoreApplication::processEvents();
    ASSERT_EQ(viewport.rowWidget(2), below);
    ASSERT_EQ(below->y(), top) << "turn " << turn;
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(rows.reply->hasPendingBlocks());
  EXPECT_EQ(below->y(), top);
  EXPECT_GT(viewport.rowHeight(1), firstHeight) << "the reply grew above the row in view";
  // The row and the reply both end at the reply's height for the 600 px width.
  EXPECT_EQ(viewport.rowHeight(1), rows.reply->heightForWidth(600));
  EXPECT_EQ(rows.reply->height(), rows.reply->heightForWidth(600));
}

}  // namespace
}  // namespace halvex
