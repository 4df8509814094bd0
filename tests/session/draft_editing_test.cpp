// The draft's editing rule, its limit in user-perceived characters and the clipboard commands
// of the edit menu.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include "app/features/composer/text_edit_draft.h"
#include "app/session/draft_editing.h"

namespace halvex {
namespace {

// Each constant is one user-perceived character made of several code points, so its UTF-16 length
// is greater than one while the draft limit counts it once.
const QString kFamily = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // 👨‍👩‍👧
const QString kFlag = QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");  // 🇨🇳
const QString kAccented = QString::fromUtf8("e\xCC\x81");                      // e + combining acute

// Each row pairs a text with the count userPerceivedLength must give for it; combined sequences
// and CR LF must each count as a single character.
TEST(DraftLimit, CountsUserPerceivedCharacters) {
  struct Case {
    QString text;
    int expected;
  };
  const Case cases[] = {
      {QString(), 0},
      {QStringLiteral("abc"), 3},
      {QStringLiteral("你好"), 2},
      {kFamily, 1},
      {kFlag, 1},
      {kAccented, 1},
      {QStringLiteral("a") + kFamily + QStringLiteral("\r\n"), 3},  // CR LF is one
  };
  // Streaming the text into the failure message names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(userPerceivedLength(c.text), c.expected) << c.text.toStdString();
  // Together these bound the limit from both sides: a long run of multi-unit characters fits
  // because only characters are counted, while 8001 one-unit characters do not, so the limit is
  // 8000 characters.
  EXPECT_TRUE(fitsDraftLimit(kFamily.repeated(8000)));  // 40000 code units, 8000 characters
  EXPECT_FALSE(fitsDraftLimit(QString(8001, QLatin1Char('x'))));
}

// Editing is refused only when the first argument is true and the second false; true with true and
// false with false are both allowed.
TEST(DraftLimit, EditableWithoutOperationOrWhileStreaming) {
  EXPECT_TRUE(canEditDraft(false, false));
  EXPECT_TRUE(canEditDraft(true, true));
  EXPECT_FALSE(canEditDraft(true, false));
}

// With 7990 characters, 20 more makes 8010 and is refused, while 10 more makes exactly 8000 and is
// accepted, so the limit itself is allowed.
TEST(ReplaceSelection, RefusesAResultPastTheLimitAndPlacesTheCaretByCodeUnits) {
  const ComposerValue full{QString(7990, QLatin1Char('x')), DraftSelection::collapsed(7990)};
  EXPECT_FALSE(replaceSelection(full, QString(20, QLatin1Char('y'))).has_value());
  EXPECT_TRUE(replaceSelection(full, QString(10, QLatin1Char('y'))).has_value());  // exactly 8000

  // Selected emoji replaced: the limit counts characters, the caret code units.
  const ComposerValue emoji{QStringLiteral("a") + kFamily + QStringLiteral("b"),
                         {1, 1 + static_cast<int>(kFamily.size())}};
  // The selection spans exactly the family emoji, so two flags replace one character and the count
  // goes from 3 to 4.
  const auto pasted = replaceSelection(emoji, kFlag + kFlag);
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(pasted->text, QStringLiteral("a") + kFlag + kFlag + QStringLiteral("b"));
  // The caret collapses at the selection start, 1, plus the pasted text's length in UTF-16 code
  // units, not plus its two characters.
  EXPECT_EQ(pasted->selection, DraftSelection::collapsed(1 + 8));

  // 7999 characters plus one flag is 8000 and fits; two flags make 8001 and are refused, although
  // the code-unit length is already far past 8000 in both cases.
  const ComposerValue wide{kFamily.repeated(7999), DraftSelection::collapsed(0)};
  EXPECT_TRUE(replaceSelection(wide, kFlag).has_value());
  EXPECT_FALSE(replaceSelection(wide, kFlag + kFlag).has_value());

  // An invalid selection is a caret at the end.
  const auto appended = replaceSelection({QStringLiteral("ab"), {}}, QStringLiteral("c"));
  // With "ab" and a default-constructed selection, "c" goes after "b" and the caret collapses at
  // 3. The optional is read unchecked because the result is well inside the limit.
  EXPECT_EQ(appended->text, QStringLiteral("abc"));
  EXPECT_EQ(appended->selection, DraftSelection::collapsed(3));
}

// A real QPlainTextEdit behind a TextEditDraft, plus the application-wide clipboard; the clipboard
// outlives each test, so every test sets or clears it before relying on its content.
class ClipboardCommands : public ::testing::Test {
 protected:
  QPlainTextEdit field;
  // Declared after the field, so it is constructed after the widget it points to and destroyed
  // before it.
  TextEditDraft draft{&field};
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Replaces the whole value; start and end are code-unit offsets into the text.
  void set(const QString& text, int start, int end) { draft.setValue({text, {start, end}}); }
};

TEST_F(ClipboardCommands, PasteReplacesTheSelectionAndCutTakesIt) {
  set(QStringLiteral("hello world"), 6, 11);
  clipboard->setText(QStringLiteral("there"));
  // The lambda is the editing-allowed check. The return value reports whether the draft changed,
  // which is why Copy returns false even after it fills the clipboard.
  EXPECT_TRUE(editClipboard(ClipboardCommand::Paste, &draft, [] { return true; }));
  EXPECT_EQ(draft.value().text, QStringLiteral("hello there"));
  // "world" at 6..11 becomes "there", and the caret lands at 6 + 5 = 11.
  EXPECT_EQ(draft.value().selection, DraftSelection::collapsed(11));

  set(QStringLiteral("hello world"), 0, 6);
  EXPECT_TRUE(editClipboard(ClipboardCommand::Cut, &draft, [] { return true; }));
  EXPECT_EQ(draft.value().text, QStringLiteral("world"));
  EXPECT_EQ(clipboard->text(), QStringLiteral("hello "));
  // The cut goes through the widget's undo history, so one undo brings back the removed text.
  EXPECT_TRUE(draft.canUndo());
  draft.undo();
  EXPECT_EQ(draft.value().text, QStringLiteral("hello world"));
}

TEST_F(ClipboardCommands, CopyLeavesTheDraftAndNothingHappensWithoutSelectionOrText) {
  set(QStringLiteral("hello"), 1, 3);
  // Offsets 1..3 of "hello" put "el" on the clipboard, but the draft is untouched, so the result
  // is false.
  EXPECT_FALSE(editClipboard(ClipboardCommand::Copy, &draft, [] { return true; }));
  EXPECT_EQ(clipboard->text(), QStringLiteral("el"));
  EXPECT_EQ(draft.value().text, QStringLiteral("hello"));

  clipboard->setText(QStringLiteral("kept"));
  set(QStringLiteral("hello"), 2, 2);
  // A collapsed selection has nothing to cut, so the clipboard keeps the text set just before.
  EXPECT_FALSE(editClipboard(ClipboardCommand::Cut, &draft, [] { return true; }));
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));

  clipboard->clear();
  // Pasting from an empty clipboard changes nothing and reports false.
  EXPECT_FALSE(editClipboard(ClipboardCommand::Paste, &draft, [] { return true; }));
  EXPECT_EQ(draft.value().text, QStringLiteral("hello"));
}

TEST_F(ClipboardCommands, RefusedWhenEditingIsNoLongerAllowedButTheCutTextStaysOnTheClipboard) {
  set(QStringLiteral("hello world"), 0, 5);
  // The refusing check is consulted only after the selection has been copied, so the text reaches
  // the clipboard while the draft stays whole.
  EXPECT_FALSE(editClipboard(ClipboardCommand::Cut, &draft, [] { return false; }));
  EXPECT_EQ(draft.value().text, QStringLiteral("hello world"));
  EXPECT_EQ(clipboard->text(), QStringLiteral("hello"));
}

TEST_F(ClipboardCommands, PastePastTheLimitLeavesTheDraftUnchanged) {
  set(QString(7990, QLatin1Char('x')), 7990, 7990);
  clipboard->setText(QString(20, QLatin1Char('y')));
  // 7990 plus 20 exceeds 8000, so the paste is refused as replaceSelection refuses it, and the
  // length stays 7990.
  EXPECT_FALSE(editClipboard(ClipboardCommand::Paste, &draft, [] { return true; }));
  EXPECT_EQ(draft.value().text.size(), 7990);
}

// Commands are looked up by the edit menu's labels; a label outside the three clipboard commands
// yields no command.
TEST(ClipboardCommandNames, AreTheMenuLabels) {
  EXPECT_EQ(clipboardCommandNamed(QStringLiteral("剪切")), ClipboardCommand::Cut);
  EXPECT_EQ(clipboardCommandNamed(QStringLiteral("复制")), ClipboardCommand::Copy);
  EXPECT_EQ(clipboardCommandNamed(QStringLiteral("粘贴")), ClipboardCommand::Paste);
  EXPECT_FALSE(clipboardCommandNamed(QStringLiteral("全选")).has_value());
}

}  // namespace
}  // namespace halvex
