/*
 * Tests DiffTextView, which holds diff lines made by diffPreviewLines from an answer's files
 * array, and FileChangesPreview, which fills a view with those lines. The fixture appends the
 * whole sample in one call to a 400 by 300 view and waits for it to be exposed. The tests check
 * how batches join into one text and how offsets and places map to each other, then the line
 * colours by pixel, selection by mouse and keys, the context menu and the accessibility interface.
 * Separate tests scroll over 40,000 lines and fill a long diff over several event-loop turns.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "app/core/theme/app_theme.h"
#include "app/features/chat/view/diff_text_view.h"
#include "app/features/chat/view/file_changes_model.h"
#include "app/features/chat/view/file_changes_preview.h"

namespace halvex::testing {
namespace {

// Two files: a path with non-ASCII characters and a hunk with a context, a removed and an added
// line, and a patch without a final break that holds a tab. Each file becomes its path line
// followed by its patch lines, seven lines in all.
std::vector<DiffLine> sampleLines() {
  return diffPreviewLines(Json{{"files", Json::array({Json{{"path", "src/说明.md"}, {"patch", "@@ -1,2 +1,2 @@\n keep\n-old line\n+new line\n"}},
                                                      Json{{"path", "b.txt"}, {"patch", "+\tonly"}}})}});
}

class DiffTextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(400, 300);
    view.append(lines, 0, lines.size());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  // Just inside the left edge of the character at PLACE, in the viewport.
  QPoint at(DiffTextView::Place place) const { return view.characterRect(place).topLeft() + QPoint(1, 2); }

  std::vector<DiffLine> lines = sampleLines();
  DiffTextView view{13};
};

TEST_F(DiffTextViewTest, HoldsTheLinesAsTheTextBoxDidWhicheverWayTheyArrive) {
  const QString whole = QStringLiteral("src/说明.md\n@@ -1,2 +1,2 @@\n keep\n-old line\n+new line\nb.txt\n+\tonly");
  EXPECT_EQ(view.text(), whole);
  EXPECT_EQ(view.lineCount(), 7);
  EXPECT_EQ(view.characterCount(), whole.size());
  // Batches of any size, including empty ones and a text ending with a break.
  std::vector<DiffLine> ended = lines;
  // A break after the last line leaves an empty eighth line.
  ended.back().text += QLatin1Char('\n');
  for (size_t batch : {size_t(1), size_t(3), size_t(100)}) {
    DiffTextView other(13);
    for (size_t from = 0; from < ended.size(); from += batch) other.append(ended, from, std::min(ended.size(), from + batch));
    // An empty range at the end must add nothing.
    other.append(ended, ended.size(), ended.size());
    EXPECT_EQ(other.text(), whole + QLatin1Char('\n')) << batch;
    EXPECT_EQ(other.lineCount(), 8) << "the empty line after the last break";
  }
  for (qsizetype offset : {qsizetype(0), qsizetype(9), qsizetype(10), whole.size()}) {
    EXPECT_EQ(view.offsetOf(view.placeOfOffset(offset)), offset);
  }
}

TEST_F(DiffTextViewTest, PaintsAddedAndRemovedLinesInTheirColours) {
  const QImage shot = view.viewport()->grab().toImage();
  // The grab is in device pixels, so the view's logical rectangles are scaled by its ratio.
  const qreal scale = shot.devicePixelRatio();
  // Some pixel of the line's first characters in COLOUR (the stems of glyphs are fully inked).
  const auto hasColour = [&](int line, const QColor& colour) {
    // The band covers columns 0 through 6 of the line.
    const QRect band = view.characterRect({line, 0}).united(view.characterRect({line, 6}));
    for (int y = static_cast<int>(band.top() * scale); y <= band.bottom() * scale; ++y) {
      for (int x = static_cast<int>(band.left() * scale); x <= band.right() * scale; ++x) {
        const QColor pixel = shot.pixelColor(x, y);
        const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                             std::abs(pixel.blue() - colour.blue());
        // A summed channel difference under 40 counts as the colour.
        if (distance < 40) return true;
      }
    }
    return false;
  };
  const QColor gain = changeGainColor(&view);
  const QColor loss = changeLossColor(&view);
  EXPECT_TRUE(hasColour(3, loss));
  EXPECT_FALSE(hasColour(3, gain));
  EXPECT_TRUE(hasColour(4, gain));
  EXPECT_FALSE(hasColour(2, gain) || hasColour(2, loss)) << "a context line is in the text colour";
}

TEST_F(DiffTextViewTest, ADragSelectsAcrossLinesAndCtrlCCopiesIt) {
  QWidget* area = view.viewport();
  QTest::mousePress(area, Qt::LeftButton, {}, at({2, 1}));
  QTest::mouseMove(area, at({3, 4}));
  QTest::mouseRelease(area, Qt::LeftButton, {}, at({3, 4}));
  EXPECT_EQ(view.selectedText(), QStringLiteral("keep\n-old"));
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("keep\n-old"));

  // Shift extends from where the selection started, by click and by key.
  QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, at({4, 1}));
  EXPECT_EQ(view.selectedText(), QStringLiteral("keep\n-old line\n+"));
  QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view.selectedText(), QStringLiteral("keep\n-old line\n+new line"));
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_FALSE(view.hasSelection()) << "a move without Shift drops the selection";

  // Column 2 of "-old line" lies inside "old", and the word excludes the leading "-".
  QTest::mouseDClick(area, Qt::LeftButton, {}, view.characterRect({3, 2}).center());
  EXPECT_EQ(view.selectedText(), QStringLiteral("old")) << "a double click takes the word";
}

TEST_F(DiffTextViewTest, TheMenuCopiesTheSelectionAndSelectsAll) {
  std::unique_ptr<QMenu> menu(view.createContextMenu());
  // Actions are found by object name, not by their shown text.
  QAction* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
  QAction* all = menu->findChild<QAction*>(QStringLiteral("select-all"));
  ASSERT_TRUE(copy && all);
  EXPECT_FALSE(copy->isEnabled()) << "nothing selected yet";
  EXPECT_TRUE(copy->text().endsWith(QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)));
  all->trigger();
  // After select all the menu is built again, and the new copy action is enabled.
  menu.reset(view.createContextMenu());
  copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
  ASSERT_TRUE(copy->isEnabled());
  QGuiApplication::clipboard()->clear();
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), view.text());
}

TEST_F(DiffTextViewTest, AssistiveTechnologyReadsTheTextAndSelection) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().readOnly);
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->characterCount(), view.characterCount());
  EXPECT_EQ(text->text(10, 26), QStringLiteral("@@ -1,2 +1,2 @@\n"));
  EXPECT_EQ(accessible->text(QAccessible::Value), view.text());
  text->setSelection(0, 11, 13);
  // Offsets 11 and 12 are the second "@" and the blank after it.
  EXPECT_EQ(view.selectedText(), QStringLiteral("@ "));
  int start = 0;
  int end = 0;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(11, 13));
  EXPECT_EQ(text->offsetAtPoint(view.viewport()->mapToGlobal(at({2, 2}))), 28);
}

TEST(DiffTextViewScrollTest, ScrollsOverEveryLineAndTheWidestOne) {
  std::vector<DiffLine> lines;
  for (int index = 0; index < 40000; ++index) lines.push_back({QStringLiteral("+line %1\n").arg(index), DiffLineKind::Gain});
  lines.push_back({QStringLiteral("-") + QString(300, QLatin1Char('w')), DiffLineKind::Loss});
  DiffTextView view(13);
  view.resize(400, 300);
  view.append(lines, 0, lines.size());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
  // The last line's end is in view at both ends of the scroll.
  const QRect last = view.characterRect({view.endPlace().line, view.endPlace().column - 1});
  EXPECT_TRUE(view.viewport()->rect().contains(last)) << last.x() << "," << last.y();
  // Ctrl+Home brings both bars back to 0.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
}

TEST(FileChangesPreviewFillTest, ALongDiffFillsInOverTurnsAsOneText) {
  // Files that end without a final break, one of them right where a turn's batch ends.
  std::string patch;
  for (int line = 0; line < 3999; ++line) patch += "+line " + std::to_string(line) + "\n";
  patch += "-last without break";
  Json files = Json::array();
  for (int index = 0; index < 5; ++index) files.push_back(Json{{"path", "f" + std::to_string(index) + ".txt"}, {"patch", patch}});
  // A files entry that is not an object is included, and the expected text comes from
  // diffPreviewLines, whatever it makes of that entry.
  files.push_back("not an entry");
  files.push_back(Json{{"path", "end.txt"}, {"patch", "+x\n"}});
  const Json answer{{"files", files}};
  QString expected;
  for (const DiffLine& line : diffPreviewLines(answer)) expected += line.text;

  FileChangesPreview preview(nullptr, QString(), answer);
  preview.resize(500, 400);
  preview.show();
  // Right after show the preview is still filling, so filling spans more than one turn.
  EXPECT_FALSE(preview.isComplete()) << "a long diff is not filled in one turn";
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.isComplete(); }));
  EXPECT_EQ(preview.shownText(), expected);
}

}  // namespace
}  // namespace halvex::testing
