// The composer's headless rules on tables of cases: which parts of a draft are painted as links,
// the "/" skill query, the skill fee line, and where an attachment's preview card goes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QScrollBar>

#include "app/features/composer/composer_actions.h"
#include "app/features/composer/composer_chips.h"
#include "app/features/composer/composer_links.h"
#include "app/features/composer/composer_scroll_controller.h"
#include "app/features/composer/composer_text_field.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// The painted links of TEXT as their texts, in order.
std::vector<QString> linkTexts(const QString& text) {
  std::vector<QString> texts;
  for (const ComposerLink& link : composerLinks(text)) texts.push_back(text.mid(link.start, link.length));
  return texts;
}

TEST(ComposerLinks, LinksEndWhereTheDraftsPunctuationBegins) {
  struct Case {
    QString text;
    std::vector<QString> links;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("看 https://example.com/a 吧"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("见 https://example.com/a."), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("https://example.com/a,;:!?"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("(https://example.com/a)"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("https://en.wikipedia.org/wiki/C_(language)"), {QStringLiteral("https://en.wikipedia.org/wiki/C_(language)")}},
      {QStringLiteral("https://example.com/a)."), {QStringLiteral("https://example.com/a")}},
      // The ")" goes, the "." before it stays: punctuation is trimmed only once, before ")".
      {QStringLiteral("https://example.com/a.)"), {QStringLiteral("https://example.com/a.")}},
      {QStringLiteral("https://example.com/a，下一句"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("https://example.com/a。"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("【https://example.com/a】"), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("\"https://example.com/a\""), {QStringLiteral("https://example.com/a")}},
      {QStringLiteral("https://a.cn\u3000https://b.cn"), {QStringLiteral("https://a.cn"), QStringLiteral("https://b.cn")}},
      {QStringLiteral("HTTPS://EXAMPLE.COM/X"), {QStringLiteral("HTTPS://EXAMPLE.COM/X")}},
      {QStringLiteral("http://"), {}},
      {QStringLiteral("https:///path-without-host"), {}},
      {QStringLiteral("ftp://example.com 与 example.com"), {}},
      {QStringLiteral("没有链接的草稿"), {}},
      {QStringLiteral("第一行 http://a.cn\n第二行 http://b.cn/x?q=1"), {QStringLiteral("http://a.cn"), QStringLiteral("http://b.cn/x?q=1")}},
  };
  for (const Case& item : cases) EXPECT_EQ(linkTexts(item.text), item.links) << item.text.toStdString();
}

TEST(ComposerLinks, HighlighterPaintsOnlyTheLinkWithoutChangingTheText) {
  QPlainTextEdit field;
  new ComposerLinkHighlighter(field.document(), false);
  const QString text = QStringLiteral("打开 https://example.com/a。然后");
  field.setPlainText(text);
  EXPECT_EQ(field.toPlainText(), text);
  const QList<QTextLayout::FormatRange> formats = field.document()->firstBlock().layout()->formats();
  ASSERT_EQ(formats.size(), 2);  // the first character, drawn after the globe mark, and the rest
  EXPECT_EQ(formats[0].start, 3);
  EXPECT_EQ(formats[0].length, 1);
  EXPECT_EQ(formats[1].start, 4);
  EXPECT_EQ(formats[0].length + formats[1].length, QStringLiteral("https://example.com/a").size());
  EXPECT_EQ(formats[1].format.foreground().color(), composerLinkColor(false));
  EXPECT_EQ(formats[0].format.fontWeight(), QFont::Bold);
  EXPECT_EQ(formats[1].format.fontWeight(), QFont::Bold);
}

TEST(ComposerLinks, AGlobeMarkStandsBeforeEachLinkAndTheTextStaysTheSame) {
  ComposerTextField field;
  field.resize(600, 120);
  field.show();
  const QString text = QStringLiteral("https://a.cn 与 看 http://b.cn/x");
  field.setDraftText(text);
  QApplication::processEvents();
  QFont bold = field.document()->defaultFont();
  bold.setWeight(QFont::Bold);
  const double globe = composerGlobeSize(field.document()->defaultFont());
  const double room = globe + 3 + QFontMetricsF(bold).horizontalAdvance(QLatin1Char('h'));
  const QImage shot = field.viewport()->grab().toImage();
  for (const int start : {0, int(text.indexOf(QLatin1String("http://")))}) {
    QTextCursor at(field.document());
    at.setPosition(start);
    const QRect before = field.cursorRect(at);
    at.setPosition(start + 1);
    // The link's first character takes the mark's room: the globe, a gap of 3, then itself.
    EXPECT_NEAR(field.cursorRect(at).left() - before.left(), room, 1.5) << start;
    int inked = 0;
    for (int x = before.left(); x < before.left() + int(globe); ++x) {
      for (int y = before.top(); y < before.bottom(); ++y) {
        const QColor pixel = shot.pixelColor(x, y);
        if (std::abs(pixel.blue() - 0xD6) < 40 && pixel.red() < 120) ++inked;
      }
    }
    EXPECT_GT(inked, 10) << start;  // the globe, in the link colour
  }
  field.selectAll();
  EXPECT_EQ(field.textCursor().selectedText(), text);  // the mark adds nothing to what is copied
  EXPECT_EQ(field.toPlainText(), text);
}

TEST(ComposerSlashQuery, OpensAfterTheStartOrABlankWithTheCaretAtTheEnd) {
  struct Case {
    QString text;
    int selectionStart;
    int selectionEnd;
    std::optional<SlashQuery> query;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("/"), 1, 1, SlashQuery{0, QString()}},
      {QStringLiteral("帮我 /周报"), 6, 6, SlashQuery{3, QStringLiteral("周报")}},
      {QStringLiteral("a/b"), 3, 3, std::nullopt},          // right after a letter
      {QStringLiteral("/ab/"), 4, 4, std::nullopt},         // a second "/" closes it
      {QStringLiteral("/ab "), 4, 4, std::nullopt},         // a blank closes it
      {QStringLiteral("/ab"), 1, 1, std::nullopt},          // caret away from the end
      {QStringLiteral("/ab"), 0, 3, std::nullopt},          // a selection
  };
  for (const Case& item : cases) {
    EXPECT_EQ(slashQueryOf(item.text, item.selectionStart, item.selectionEnd), item.query) << item.text.toStdString();
  }
}

TEST(ComposerSkillFee, FeeLineFollowsExecutionThenFeeMode) {
  const std::vector<std::pair<Json, QString>> cases = {
      {{{"execution", "laikeSidebar"}, {"feeMode", "per_call"}, {"fee", 3}}, QStringLiteral("技能免费，分析沿用模型算力计费")},
      {{{"feeMode", "free"}}, QStringLiteral("本次技能调用免费")},
      {{{"feeMode", "per_call"}, {"fee", 3}}, QStringLiteral("成功后扣 3 算力")},
      {{{"feeMode", "per_unit"}, {"fee", 1.5}}, QStringLiteral("每计费单位 1.5 算力")},
      {{{"feeMode", "per_unit"}}, QStringLiteral("本次技能费用暂未获取")},
      {{{"feeMode", "per_call"}, {"fee", "3"}}, QStringLiteral("本次技能费用暂未获取")},
      {Json::object(), QStringLiteral("本次技能费用暂未获取")},
  };
  for (const auto& [skill, line] : cases) EXPECT_EQ(skillFeeLine(skill), line) << skill.dump();
}

TEST(ComposerAttachmentPreview, CardGoesWhereThereIsRoomWithinTheWindow) {
  // Near the top: below the chip.
  const PreviewCardPlacement below = previewCardPlacement(QSize(800, 600), QRect(100, 40, 120, 26));
  EXPECT_FALSE(below.above);
  EXPECT_EQ(below.rect, QRect(100, 40 + 26 + 4, 260, 175));
  // In the lower part: above, at most 175 high, its bottom 4 above the chip.
  const PreviewCardPlacement above = previewCardPlacement(QSize(800, 600), QRect(100, 500, 120, 26));
  EXPECT_TRUE(above.above);
  EXPECT_EQ(above.rect.height(), 175);
  EXPECT_EQ(above.rect.bottom() + 1, 500 - 4);
  // A narrow window: W − 16 wide, never left of 8.
  const PreviewCardPlacement narrow = previewCardPlacement(QSize(200, 600), QRect(2, 40, 120, 26));
  EXPECT_EQ(narrow.rect.width(), 184);
  EXPECT_EQ(narrow.rect.left(), 8);
  // Little room on either side: the height shrinks to what is left.
  EXPECT_EQ(previewCardPlacement(QSize(800, 150), QRect(100, 100, 120, 26)).rect.height(), 90);
}

TEST(ComposerAttachmentPreview, TextPreviewRefusesBinaryHeadsOnly) {
  EXPECT_EQ(attachmentTextPreview(QByteArray()), QStringLiteral("文件为空"));
  EXPECT_EQ(attachmentTextPreview(QByteArray("a,b\n1,\0", 7)), QStringLiteral("无法以文本预览"));
  QByteArray lateZero(2048, 'x');
  lateZero.append('\0');
  EXPECT_EQ(attachmentTextPreview(lateZero), QString(2048, QLatin1Char('x')));
  EXPECT_EQ(attachmentTextPreview(QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n10")), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8…"));
  EXPECT_EQ(attachmentTextPreview(QByteArray("ok \xff")), QStringLiteral("ok \uFFFD"));
  EXPECT_TRUE(isPreviewableAttachment(QStringLiteral("DATA.CSV")));
  EXPECT_TRUE(isPreviewableAttachment(QStringLiteral("a.png")));
  EXPECT_FALSE(isPreviewableAttachment(QStringLiteral("archive.zip")));
}

TEST(ComposerAttachmentChipCard, HoverOpensAfterTheDelay_AClickPins_RemovalClosesFirst) {
  QWidget window;
  window.resize(600, 400);
  int removed = 0;
  auto* chip = new ComposerAttachmentChip(DraftFile{QStringLiteral("DATA.CSV"), "a,b\n1,2\n"}, [&] { ++removed; }, &window);
  chip->move(20, 300);
  auto* archive = new ComposerAttachmentChip(DraftFile{QStringLiteral("包.zip"), "PK"}, {}, &window);
  archive->move(20, 340);
  window.show();
  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);

  // Leaving before the delay opens nothing.
  QCoreApplication::sendEvent(chip->body(), &enter);
  QCoreApplication::sendEvent(chip->body(), &leave);
  spinUntil([] { return false; }, ComposerAttachmentChip::kHoverDelay + std::chrono::milliseconds(100));
  EXPECT_EQ(chip->previewCard(), nullptr);

  // Hovering opens the card above the chip (lower part of the window); leaving closes it.
  QCoreApplication::sendEvent(chip->body(), &enter);
  ASSERT_TRUE(spinUntil([&] { return chip->previewCard() != nullptr; }));
  EXPECT_LT(chip->previewCard()->geometry().bottom(), 300);
  QCoreApplication::sendEvent(chip->body(), &leave);
  EXPECT_EQ(chip->previewCard(), nullptr);

  // A click pins it through a leave; a second click closes it.
  QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(chip->body(), &click);
  ASSERT_NE(chip->previewCard(), nullptr);
  QCoreApplication::sendEvent(chip->body(), &leave);
  EXPECT_NE(chip->previewCard(), nullptr);
  QCoreApplication::sendEvent(chip->body(), &click);
  EXPECT_EQ(chip->previewCard(), nullptr);

  // Removing while the card is open closes it first.
  QCoreApplication::sendEvent(chip->body(), &click);
  ASSERT_NE(chip->previewCard(), nullptr);
  chip->removeButton()->click();
  EXPECT_EQ(chip->previewCard(), nullptr);
  EXPECT_EQ(removed, 1);

  // An archive is not previewable, and a chip without a remove action cannot remove.
  QCoreApplication::sendEvent(archive->body(), &enter);
  QCoreApplication::sendEvent(archive->body(), &click);
  spinUntil([] { return false; }, ComposerAttachmentChip::kHoverDelay + std::chrono::milliseconds(100));
  EXPECT_EQ(archive->previewCard(), nullptr);
  EXPECT_FALSE(archive->removeButton()->isEnabled());
}

TEST(ComposerScrollController, RevealsTheEndOnceOnlyWhileEditingAtTheEnd) {
  QPlainTextEdit field;
  field.resize(200, 60);
  field.show();
  QApplication::setActiveWindow(&field);
  field.setFocus();
  ASSERT_TRUE(field.hasFocus());
  ComposerScrollController controller(&field);
  QString lines;
  for (int i = 0; i < 40; ++i) lines += QStringLiteral("第 %1 行\n").arg(i);
  field.setPlainText(lines);
  QScrollBar* bar = field.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  // Unattached (the desktop field) it never scrolls.
  bar->setValue(0);
  field.moveCursor(QTextCursor::End);
  bar->setValue(0);
  controller.revealDraftEnd();
  EXPECT_FALSE(controller.isPending());

  controller.attach(bar);
  controller.revealDraftEnd();
  controller.revealDraftEnd();  // several changes within one frame: one reveal
  EXPECT_TRUE(controller.isPending());
  ASSERT_TRUE(spinUntil([&] { return !controller.isPending(); }));
  EXPECT_EQ(bar->value(), bar->maximum());

  // A caret in the middle does not scroll.
  QTextCursor middle = field.textCursor();
  middle.setPosition(5);
  field.setTextCursor(middle);
  bar->setValue(0);
  controller.revealDraftEnd();
  EXPECT_FALSE(controller.isPending());
}

}  // namespace
}  // namespace halvex::testing
