// The scheduled-task editor and its pickers: defaults, every repeat rule, the "/" skill
// reference and its suggestions, the checks of "确定", popup placement and the month pages.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/features/schedules/schedule_pickers.h"
#include "app/features/schedules/scheduled_task_editor.h"
#include "app/features/schedules/scheduled_task_editor_rules.h"
#include "app/features/schedules/scheduled_task_records.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

using namespace scheduled_tasks;

// Three model entries: "img" carries an image modality, so chatModels leaves it out; "m2" has no
// display name, so its label falls back to its id.
const std::vector<Json> kModels{Json{{"id", "m1"}, {"display_name", "模型一"}},
                                Json{{"id", "img"}, {"display_name", "画图"}, {"modality", "image"}},
                                Json{{"id", "m2"}}};
// "s3" is not executable, so the editor labels it "技能已下架" and never suggests it; "s2" charges per
// call, so its label gets a fee suffix, e.g. "翻译（5 算力/次）".
const std::vector<Json> kSkills{
    Json{{"id", "s1"}, {"name", "周报助手"}, {"description", "Weekly report"}, {"executable", true}},
    Json{{"id", "s2"}, {"name", "翻译"}, {"executable", true}, {"feeMode", "per_call"}, {"fee", 5}},
    Json{{"id", "s3"}, {"name", "旧技能"}, {"executable", false}}};

// Every editor here gets the same skills and default model "m1". An empty spec leaves every field
// to the editor's own defaults.
ScheduledTaskEditorRequest request(Json spec = Json::object(), std::vector<Json> models = kModels) {
  ScheduledTaskEditorRequest made;
  made.spec = std::move(spec);
  made.skills = kSkills;
  made.models = std::move(models);
  made.defaultModel = QStringLiteral("m1");
  return made;
}

// today() gives the day in UTC+8 (see the records tests), so this matches the start date the
// editor fills in on any machine.
QDate todayHere() { return today(QDateTime::currentDateTime()); }

// With an empty spec the model button shows the display name of the default model. The skill
// chip's row stays hidden while no skill is chosen.
TEST(ScheduledTaskEditor, ANewTaskStartsDaily_AtNine_LongTerm_WeekdayOne_NoPush) {
  ScheduledTaskEditor editor(request());
  EXPECT_EQ(editor.fieldTexts(), (QStringList{"重复： 每天", "时间： 09:00", "有效期： 长期有效"}));
  EXPECT_EQ(editor.spec()["weekday"], 1);
  EXPECT_EQ(editor.spec()["push"], false);
  EXPECT_EQ(editor.modelButton()->text(), QStringLiteral("模型一"));
  EXPECT_TRUE(editor.skillChip()->parentWidget()->isHidden());
}

TEST(ScheduledTaskEditor, EveryRepeatRuleShowsItsFields_AndFillsItsDefaults) {
  const QString day = date(todayHere());
  // Each rule lists the exact field texts in order. "once" adds an unset run date, "weekly" adds a
  // weekday, and the four date-based rules add today as their start date.
  const struct {
    const char* value;
    QStringList fields;
  } cases[] = {
      {"once", {"重复： 单次", "时间： 09:00", "有效期： 长期有效", "执行日期： 请选择"}},
      {"daily", {"重复： 每天", "时间： 09:00", "有效期： 长期有效"}},
      {"weekdays", {"重复： 工作日", "时间： 09:00", "有效期： 长期有效"}},
      {"weekly", {"重复： 每周", "时间： 09:00", "有效期： 长期有效", "执行日： 周一"}},
      {"biweekly", {"重复： 每双周", "时间： 09:00", "有效期： 长期有效", "起算日期： " + day}},
      {"monthly", {"重复： 每月", "时间： 09:00", "有效期： 长期有效", "起算日期： " + day}},
      {"yearly", {"重复： 每年", "时间： 09:00", "有效期： 长期有效", "起算日期： " + day}},
      {"interval", {"重复： 间隔", "时间： 09:00", "有效期： 长期有效", "起算日期： " + day, "间隔分钟： 60"}},
  };
  // A fresh editor per rule keeps one rule's defaults from leaking into the next case.
  for (const auto& c : cases) {
    ScheduledTaskEditor editor(request());
    editor.chooseRepeat(QString::fromLatin1(c.value));
    EXPECT_EQ(editor.fieldTexts(), c.fields) << c.value;
  }
  // Switching on keeps what the other rules set: the date, weekday and interval stay in the spec.
  ScheduledTaskEditor editor(request(Json{{"date", "2030-01-02"}, {"intervalMinutes", 15}}));
  // Switching to interval keeps the date and interval already in the spec instead of resetting
  // them to defaults.
  editor.chooseRepeat(QStringLiteral("interval"));
  EXPECT_EQ(editor.spec()["date"], "2030-01-02");
  EXPECT_EQ(editor.spec()["intervalMinutes"], 15);
  // A weekday chosen while the rule isn't weekly is still stored, and it survives a later switch
  // to "daily".
  editor.chooseWeekday(7);
  editor.chooseRepeat(QStringLiteral("daily"));
  EXPECT_EQ(editor.spec()["weekday"], 7);
  EXPECT_EQ(editor.spec()["intervalMinutes"], 15);
}

// Title and prompt are trimmed of blanks and newlines before saving. A single run without a date
// is refused with the combined message, and finished() stays empty.
TEST(ScheduledTaskEditor, SaveChecksNameContentModelSkillAndTheDateOfASingleRun) {
  ScheduledTaskEditor editor(request());
  editor.titleField()->setText(QStringLiteral("  早报  "));
  editor.promptField()->setPlainText(QStringLiteral("\n 总结新闻 \n"));
  editor.chooseRepeat(QStringLiteral("once"));
  editor.save();
  EXPECT_EQ(editor.errorText(), QStringLiteral("请补齐名称、内容、执行时间并选择可用的模型或技能"));
  EXPECT_FALSE(editor.finished());

  editor.setDate("date", QStringLiteral("2030-05-01"));
  // setTime(7, 5) is written zero-padded as "07:05".
  editor.setTime(7, 5);
  editor.save();
  ASSERT_TRUE(editor.finished());
  const Json& spec = *editor.finished();
  EXPECT_EQ(spec["title"], "早报");
  EXPECT_EQ(spec["prompt"], "总结新闻");
  EXPECT_EQ(spec["model"], "m1");
  // No skill chosen is sent as JSON null, not as an empty string.
  EXPECT_TRUE(spec["skill"].is_null());
  EXPECT_EQ(spec["time"], "07:05");
  EXPECT_EQ(spec["date"], "2030-05-01");
  EXPECT_EQ(spec["repeat"], "once");

  // An interval that spells no whole number is sent as null; other members ride along.
  ScheduledTaskEditor interval(request(Json{{"title", "t"}, {"prompt", "p"}, {"tone", "brief"}, {"until", "2031-01-01"}}));
  // The interval field exists only once the interval rule is chosen; the ASSERT stops here if it
  // doesn't.
  interval.chooseRepeat(QStringLiteral("interval"));
  ASSERT_NE(interval.intervalField(), nullptr);
  // An empty, fractional or non-numeric interval doesn't block saving; it only becomes null in the
  // saved spec.
  for (const char* text : {"", "1.5", "abc"}) {
    // Ctrl+A then Delete clears the field through key events, so the editor sees the same edits a
    // user's typing would cause.
    QTest::keyClick(interval.intervalField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(interval.intervalField(), Qt::Key_Delete);
    QTest::keyClicks(interval.intervalField(), QString::fromLatin1(text));
    interval.save();
    ASSERT_TRUE(interval.finished()) << text;
    EXPECT_TRUE((*interval.finished())["intervalMinutes"].is_null()) << text;
  }
  // After clear(), typing "45" is saved as the integer 45. The unknown member "tone" from the
  // request is carried into the result.
  interval.intervalField()->clear();
  QTest::keyClicks(interval.intervalField(), QStringLiteral("45"));
  interval.save();
  EXPECT_EQ((*interval.finished())["intervalMinutes"], 45);
  EXPECT_EQ((*interval.finished())["tone"], "brief");
  // An empty date string stores null for "until", which the field texts show as long-term.
  interval.setDate("until", QString());
  EXPECT_TRUE(interval.spec()["until"].is_null());
}

// A withdrawn skill blocks saving until the only tool button in the chip's row removes it; saving
// then succeeds with the chat model.
TEST(ScheduledTaskEditor, AWithdrawnSkillOrNoChatModelBlocksSaving) {
  ScheduledTaskEditor withdrawn(request(Json{{"title", "t"}, {"prompt", "p"}, {"skill", "s3"}}));
  EXPECT_EQ(withdrawn.skillChip()->text(), QStringLiteral("技能已下架"));
  withdrawn.save();
  EXPECT_FALSE(withdrawn.finished());
  withdrawn.skillChip()->parentWidget()->findChild<QToolButton*>()->click();  // "移除技能"
  withdrawn.save();
  ASSERT_TRUE(withdrawn.finished());

  // The only model is an image model, so there is no chat model, the button reads "暂无模型", and
  // saving is refused.
  ScheduledTaskEditor noModel(request(Json{{"title", "t"}, {"prompt", "p"}}, {Json{{"id", "img"}, {"modality", "image"}}}));
  EXPECT_EQ(noModel.modelButton()->text(), QStringLiteral("暂无模型"));
  noModel.save();
  EXPECT_FALSE(noModel.finished());

  // A model the catalogue lost gives way to its first chat model.
  ScheduledTaskEditor lost(request(Json{{"model", "gone"}}));
  // The unknown model "gone" is replaced by "m1", which here is both the first chat model and the
  // default.
  EXPECT_EQ(lost.model(), QStringLiteral("m1"));
  // skillLabels starts with an empty-id "使用模型" entry, lists executable skills only, and adds the
  // per-call fee to the label.
  EXPECT_EQ(skillLabels(kSkills), (LabelTable{{"", "使用模型"}, {"s1", "周报助手"}, {"s2", "翻译（5 算力/次）"}}));
  EXPECT_EQ(chatModels(kModels), (LabelTable{{"m1", "模型一"}, {"m2", "m2"}}));
}

// The slash opens only at the start or after a blank, Han character or full-width punctuation. The
// query runs from the slash to the caret, and a blank inside it or a second slash closes it, as in
// "x /a b" and "a//".
TEST(ScheduledTaskEditor, SlashOpensSuggestionsOnlyAfterASpaceAHanCharacterOrPunctuation) {
  const struct {
    const char* text;
    bool opens;
    const char* query;
  } cases[] = {
      {"/", true, ""},       {"abc/", false, ""}, {"请/", true, ""},    {"写 /周", true, "周"},
      {"好，/tr", true, "tr"}, {"x /a b", false, ""}, {"a//", false, ""}, {"：/w", true, "w"},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    // The caret sits at the end, given as an equal selection start and end.
    const auto query = skillQuery(text, int(text.size()), int(text.size()));
    EXPECT_EQ(query.has_value(), c.opens) << c.text;
    if (query) EXPECT_EQ(query->query, QString::fromUtf8(c.query)) << c.text;
  }
  // Start 0 and end 2 is a selection, not a caret, so no query opens.
  EXPECT_FALSE(skillQuery(QStringLiteral("请/"), 0, 2));  // a range is no caret

  ScheduledTaskEditor editor(request());
  // insertPlainText goes through the editor's own change handling. "weekly" finds only s1, so
  // matching covers the description "Weekly report" regardless of case.
  editor.promptField()->insertPlainText(QStringLiteral("请/weekly"));
  ASSERT_FALSE(editor.suggestions()->isHidden());
  ASSERT_EQ(editor.suggestions()->count(), 1);
  EXPECT_EQ(editor.suggestions()->item(0)->text(), QStringLiteral("周报助手"));
  editor.promptField()->clear();
  editor.promptField()->insertPlainText(QStringLiteral("请/ab"));
  // A query with no match still shows one row, the "没有匹配的技能" notice.
  EXPECT_EQ(editor.suggestions()->item(0)->text(), QStringLiteral("没有匹配的技能"));
  editor.promptField()->clear();
  editor.promptField()->insertPlainText(QStringLiteral("请/"));
  // An empty query lists every executable skill: s1 and s2.
  ASSERT_EQ(editor.suggestions()->count(), 2);  // the withdrawn skill is not offered
  // Choosing row 1 (s2) removes the typed "/", leaves the caret after "请" at position 1, sets the
  // skill, labels the chip and switches the prompt placeholder.
  editor.chooseSuggestion(1);
  EXPECT_EQ(editor.promptField()->toPlainText(), QStringLiteral("请"));
  EXPECT_EQ(editor.promptField()->textCursor().position(), 1);
  EXPECT_EQ(editor.skill(), QStringLiteral("s2"));
  EXPECT_EQ(editor.skillChip()->text(), QStringLiteral("翻译（5 算力/次）"));
  EXPECT_EQ(editor.promptField()->placeholderText(), QStringLiteral("输入技能所需的内容"));
}

// A letter right before the insertion point gets a blank before the slash, and the caret lands
// after the slash ("abc /" gives 5). A selection is replaced, so "ab c" from 3 to 4 becomes "ab /"
// with no extra blank. Negative positions mean the end of the text.
TEST(ScheduledTaskEditor, ReferenceSkillInsertsASlash_WithABlankAfterALetter) {
  EXPECT_EQ(referenceSkill(QString(), 0, 0).text, QStringLiteral("/"));
  EXPECT_EQ(referenceSkill(QStringLiteral("abc"), 3, 3).text, QStringLiteral("abc /"));
  EXPECT_EQ(referenceSkill(QStringLiteral("abc"), 3, 3).caret, 5);
  EXPECT_EQ(referenceSkill(QStringLiteral("ab c"), 3, 4).text, QStringLiteral("ab /"));
  EXPECT_EQ(referenceSkill(QStringLiteral("abc"), -1, -1).text, QStringLiteral("abc /"));
  // A Han character also counts as a letter here, so "总结" gains " /". The suggestions then open at
  // once.
  ScheduledTaskEditor editor(request(Json{{"prompt", "总结"}}));
  editor.promptField()->moveCursor(QTextCursor::End);
  editor.referenceButton()->click();
  EXPECT_EQ(editor.promptField()->toPlainText(), QStringLiteral("总结 /"));
  EXPECT_FALSE(editor.suggestions()->isHidden());
}

// Popups keep an 8 px margin from the window and sit 4 px from the anchor.
TEST(SchedulePickers, PopupPlacementKeepsInsideTheWindowAndPrefersAbove) {
  // Wider than the window: 8 from both edges.
  auto narrow = placeSchedulePopup(QRectF(100, 400, 120, 40), QSizeF(560, 250), QSizeF(500, 800));
  // The popup is 560 wide in a 500 window, so it shrinks to 500 − 2×8 = 484 and starts at 8.
  EXPECT_EQ(narrow.rect.width(), 484);
  EXPECT_EQ(narrow.rect.left(), 8);
  // Low in the window with room above: above, right edges aligned.
  auto low = placeSchedulePopup(QRectF(300, 600, 120, 40), QSizeF(232, 264), QSizeF(800, 800));
  // Right edges align, 420 − 232 = 188. The top is 600 − 4 − 264 = 332.
  EXPECT_TRUE(low.above);
  EXPECT_EQ(low.rect, QRectF(188, 332, 232, 264));
  // Near the top with less room above than below: below, at most as high as the room below.
  auto high = placeSchedulePopup(QRectF(300, 60, 120, 40), QSizeF(232, 600), QSizeF(800, 500));
  // There are 60 px above and 400 below, so the popup goes below at 100 + 4 = 104, with its height
  // cut to what remains above the bottom margin.
  EXPECT_FALSE(high.above);
  EXPECT_EQ(high.rect.top(), 104);
  EXPECT_EQ(high.rect.height(), 500 - 8 - 100 - 4);
  // Right edges would leave the window on the left: the anchor's left edge instead.
  auto left = placeSchedulePopup(QRectF(10, 600, 40, 40), QSizeF(175, 100), QSizeF(800, 800));
  // Aligning right edges would give 50 − 175 = −125, past the margin, so the popup starts at the
  // anchor's left edge, 10.
  EXPECT_EQ(left.rect.left(), 10);
}

TEST(SchedulePickers, MonthPagesStartOnMonday_AndPageTogether) {
  // March 2026 begins on a Sunday and has 31 days.
  EXPECT_FALSE(ScheduleDatePanel::dayInCell(QDate(2026, 3, 1), 0, 5));
  // Rows hold weeks from Monday to Sunday. Sunday the 1st takes row 0, column 6, and cells outside
  // the month return an empty optional.
  EXPECT_EQ(ScheduleDatePanel::dayInCell(QDate(2026, 3, 1), 0, 6), QDate(2026, 3, 1));
  EXPECT_EQ(ScheduleDatePanel::dayInCell(QDate(2026, 3, 1), 5, 0), QDate(2026, 3, 30));
  EXPECT_EQ(ScheduleDatePanel::dayInCell(QDate(2026, 3, 1), 5, 1), QDate(2026, 3, 31));
  EXPECT_FALSE(ScheduleDatePanel::dayInCell(QDate(2026, 3, 1), 5, 2));
  // April has 30 days: no 31st anywhere on its page.
  for (int r = 0; r < 6; ++r) {
    // Every filled cell on April's page must belong to April.
    for (int c = 0; c < 7; ++c) {
      const auto day = ScheduleDatePanel::dayInCell(QDate(2026, 4, 1), r, c);
      if (day) EXPECT_EQ(day->month(), 4);
    }
  }

  // December 2026 starts on a Tuesday, so row 2, column 0 is 14 December, before the first
  // selectable day of 10 January 2027.
  ScheduleDatePanel january(QDate(2027, 1, 15), QDate(2027, 1, 10), false, false);
  january.pagingButton(0, QStringLiteral("上个月"))->click();
  EXPECT_EQ(january.heading(0), QStringLiteral("2026年 12月"));
  EXPECT_FALSE(january.dayButton(0, 2, 0)->isEnabled());  // before the first selectable day

  // A panel built with true, true shows a second page one month on. Paging page 1 forward moves
  // page 0 along with it, and "下一年" moves a whole year.
  ScheduleDatePanel two(QDate(2026, 3, 20), QDate(2026, 3, 10), true, true);
  EXPECT_EQ(two.heading(1), QStringLiteral("2026年 4月"));
  two.pagingButton(1, QStringLiteral("下个月"))->click();
  EXPECT_EQ(two.heading(0), QStringLiteral("2026年 4月"));
  two.pagingButton(0, QStringLiteral("下一年"))->click();
  EXPECT_EQ(two.heading(0), QStringLiteral("2027年 4月"));
  EXPECT_NE(two.longTermButton(), nullptr);
  // These offsets are the scroll positions the time panel's lists open at, checked again in the
  // popup case below.
  EXPECT_EQ(ScheduleTimePanel::startOffset(2), 0);
  EXPECT_EQ(ScheduleTimePanel::startOffset(30), 864);
}

TEST(SchedulePickers, APopupAnswersItsChoice_OrNothingForATapOutside) {
  QWidget window;
  window.resize(800, 600);
  auto* anchor = new QPushButton(QStringLiteral("时间"), &window);
  anchor->setGeometry(300, 400, 120, 40);
  window.show();

  // The panel opens at 2 and 30, so the hours list starts at 0 and the minutes list at 864.
  auto* panel = new ScheduleTimePanel(2, 30);
  auto answer = schedulePopup(anchor, 232, 264, panel);
  ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(panel->hours()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(panel->minutes()->verticalScrollBar()->value(), 864);
  // Emitting itemClicked directly picks hour 21. The minute stays 30, so the answer after
  // confirming is 21:30.
  panel->hours()->itemClicked(panel->hours()->item(21));
  panel->confirmButton()->click();
  // runTask drives the popup's coroutine to its end and returns the answered QVariant.
  EXPECT_EQ(runTask(std::move(answer)).toTime(), QTime(21, 30));

  auto* dates = new ScheduleDatePanel(QDate(2026, 3, 20), QDate(2026, 3, 10), false, true);
  auto outside = schedulePopup(anchor, 292, 290, dates);
  ASSERT_TRUE(spinUntil([&] { return dates->isVisible(); }));
  // openIn finds the open popup in the window. A click at its corner lies outside the panel and
  // ends the popup with an invalid QVariant.
  SchedulePopup* popup = SchedulePopup::openIn(&window);
  ASSERT_NE(popup, nullptr);
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(runTask(std::move(outside)).isValid());

  auto* longTerm = new ScheduleDatePanel(QDate(2026, 3, 20), QDate(2026, 3, 10), false, true);
  auto cleared = schedulePopup(anchor, 292, 290, longTerm);
  // The long-term choice answers a valid empty string, which callers can tell apart from an
  // outside tap's invalid value.
  longTerm->longTermButton()->click();
  const QVariant value = runTask(std::move(cleared));
  EXPECT_TRUE(value.isValid());
  EXPECT_TRUE(value.toString().isEmpty());
}

}  // namespace
}  // namespace halvex::testing
