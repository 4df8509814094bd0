/*
 * Tests how a skill reply, which is a fixed prefix followed by a JSON object, is read by
 * SkillResult::fromReply into a skill name, display text, details, data and, for a report, a
 * DiagnosisReport. It also tests how SkillProfile, the chat message model and the result views use
 * those values. Each reply is built with reply(), which puts the dumped Json body after the
 * prefix, and each output with textOutput(). Each test feeds in such a reply and checks the fields
 * that parsing produced.
 */
#include <gtest/gtest.h>

#include "app/features/chat/message/chat_message_model.h"
#include "app/features/chat/message/skill_result.h"
#include "app/features/chat/message/skill_result_views.h"

namespace halvex {
namespace {

// Builds the raw text the parser expects: the prefix, then the compact JSON dump of BODY. Tests
// therefore only have to state the body.
QString reply(const Json& body) { return QStringLiteral("技能接口返回：") + QString::fromStdString(body.dump()); }

// One output of type text. The label is passed on as written, so a trailing space in it reaches
// the parser unchanged.
Json textOutput(const char* label, const std::string& value) {
  return Json{{"label", label}, {"type", "text"}, {"value", value}};
}

// A result needs the prefix, a JSON object (not an array or broken text) and a skill that is not
// blank after trimming. A reply with only a skill gives a result with no text.
TEST(SkillResultTest, OnlyAPrefixedObjectWithASkillIsAResult) {
  EXPECT_FALSE(SkillResult::fromReply(QStringLiteral("技能接口返回：{not json")));
  EXPECT_FALSE(SkillResult::fromReply(QStringLiteral("技能接口返回：[1,2]")));
  EXPECT_FALSE(SkillResult::fromReply(reply(Json{{"skill", "  "}})));
  EXPECT_FALSE(SkillResult::fromReply(QStringLiteral("普通回复")));
  // The skill name is stored trimmed, so " 抖音分析 " becomes 抖音分析.
  const auto plain = SkillResult::fromReply(reply(Json{{"skill", " 抖音分析 "}}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->skill, QStringLiteral("抖音分析"));
  EXPECT_FALSE(plain->text);
}

TEST(SkillResultTest, AMissingTaskReadsAsTheNotFoundText) {
  const QString notFound = QStringLiteral("未找到这个任务。请先提交任务，再用返回的任务 ID 查询。");
  // The code is accepted both as the number 500 and as the string "500". The message may come
  // under msg or under message.
  for (const Json& code : {Json(500), Json("500")}) {
    const auto result = SkillResult::fromReply(reply(Json{{"skill", "查询"}, {"code", code}, {"msg", "任务不存在"}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, notFound);
  }
  const auto withMessage = SkillResult::fromReply(reply(Json{{"skill", "查询"}, {"code", 500}, {"message", "任务不存在"}}));
  EXPECT_EQ(withMessage->text, notFound);
  // When outputs are present they win over the not-found text: the text is then the label and the
  // value on two lines.
  const auto withData = SkillResult::fromReply(reply(Json{{"skill", "查询"}, {"code", 500}, {"msg", "任务不存在"},
                                                          {"data", Json::object()}, {"outputs", Json::array({textOutput("结果", "有数据")})}}));
  EXPECT_EQ(withData->text, QStringLiteral("结果\n有数据"));
}

TEST(SkillResultTest, RoleFieldsKeepTheFirstValueAndOnlyAVideoFillsTheData) {
  // The second 标题 label carries a trailing space. In the text each output is written as label and
  // value on two lines, with a blank line between outputs, and each label keeps its space.
  const Json outputs = Json::array({textOutput("标题", "第一"), textOutput("标题 ", "第二"), textOutput("说明", "正文")});
  const auto result = SkillResult::fromReply(reply(Json{{"skill", "s"}, {"data", Json{{"id", 1}}}, {"outputs", outputs}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, QStringLiteral("标题\n第一\n\n标题 \n第二\n\n说明\n正文"));
  // details holds only the 说明 output and none of the title outputs.
  EXPECT_EQ(result->details, QStringLiteral("说明\n正文"));
  // Without a video output, data is the reply's own data unchanged.
  EXPECT_EQ(result->data, (Json{{"id", 1}}));

  // Adding a video link output and an output marked with role cover fills data with title,
  // videoUrl and cover. The first title value, 第一, replaces the reply's own title 旧.
  Json video = outputs;
  video.push_back(textOutput("视频下载链接", "https://v.example/a.mp4"));
  video.push_back(Json{{"label", "封面"}, {"type", "text"}, {"value", "https://v.example/c.jpg"}, {"role", "cover"}});
  const auto withVideo = SkillResult::fromReply(reply(Json{{"skill", "s"}, {"data", Json{{"id", 1}, {"title", "旧"}}}, {"outputs", video}}));
  EXPECT_EQ(withVideo->data, (Json{{"id", 1}, {"title", "第一"}, {"videoUrl", "https://v.example/a.mp4"}, {"cover", "https://v.example/c.jpg"}}));
}

TEST(SkillResultTest, SegmentsAreWrittenWithMinutesSecondsAndMilliseconds) {
  // Times are in milliseconds, and a segment whose start is not a number is skipped. For example,
  // 3725005 ms is 62 minutes 5.005 seconds, so minutes are never carried into hours.
  const Json segments = Json::array({Json{{"start", 0}, {"end", 1500}, {"text", "开场"}},
                                     Json{{"start", 61250}, {"end", 62000}, {"text", "中段"}},
                                     Json{{"start", "bad"}, {"end", 1}, {"text", "跳过"}},
                                     Json{{"start", 3725005}, {"end", 3726000}, {"text", "结尾"}}});
  // The empty segment list and the image output add nothing, so only the 字幕 block is written. Each
  // line is start – end, two spaces, then the segment text.
  const auto result = SkillResult::fromReply(
      reply(Json{{"skill", "s"}, {"outputs", Json::array({Json{{"label", "字幕"}, {"type", "timestampedSegments"}, {"value", segments}},
                                                           Json{{"label", "空"}, {"type", "timestampedSegments"}, {"value", Json::array()}},
                                                           Json{{"label", "其他"}, {"type", "image"}, {"value", "x"}}})}}));
  EXPECT_EQ(result->text, QStringLiteral("字幕\n0:00.000 – 0:01.500  开场\n1:01.250 – 1:02.000  中段\n62:05.005 – 62:06.000  结尾"));
  // With only this block, details equals the whole text.
  EXPECT_EQ(result->details, *result->text);
}

TEST(SkillResultTest, AProfileNeedsNicknameAndAvatarAndLoadsOnlyPlainHttps) {
  const auto profileOf = [](const char* avatar) {
    // Labels still match with surrounding spaces ("账号昵称 "). The nickname value keeps its leading
    // space, the avatar is trimmed, and every other pair goes to values in order.
    return SkillProfile::parse({{QStringLiteral("账号昵称 "), QStringLiteral(" 小明")}, {QStringLiteral("粉丝"), QStringLiteral("12万")},
                                {QStringLiteral("头像链接"), QString::fromUtf8(avatar)}});
  };
  const auto https = profileOf(" https://img.example/a.png ");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->nickname, QStringLiteral(" 小明"));
  EXPECT_EQ(https->avatar, QStringLiteral("https://img.example/a.png"));
  EXPECT_EQ(https->values, (std::vector<std::pair<QString, QString>>{{QStringLiteral("粉丝"), QStringLiteral("12万")}}));
  // An http link, a link with credentials and a script URL still give a profile, but one without
  // an avatar.
  for (const char* refused : {"http://img.example/a.png", "https://user:pw@img.example/a.png", "javascript:alert(1)"}) {
    const auto profile = profileOf(refused);
    ASSERT_TRUE(profile) << refused;
    EXPECT_FALSE(profile->avatar) << refused;
  }
  // A nickname with no avatar entry gives no profile at all.
  EXPECT_FALSE(SkillProfile::parse({{QStringLiteral("昵称"), QStringLiteral("小明")}}));
}

// A report body: a title line, a 综合评分 line carrying the score, a lead line, then sections, each
// opened by a heading line. TAIL is appended after them.
std::string report(const std::string& tail) {
  return "抖音账号诊断 · 小明的账号\n综合评分 86 · 良好\n近 30 天数据\n关键发现\n涨粉稳定\n优化建议\n多发短视频\n" + tail;
}

TEST(SkillResultTest, DiagnosisReportSplitsScoreLeadAndSectionsAndDropsTheLastFooter) {
  // The tail repeats 关键发现, adds the scoring section, and ends with the 数据来源 footer followed by
  // spaces and a newline. Because the footer is the last line, it is dropped from the text.
  const auto result = SkillResult::fromReply(reply(Json{{"skill", "诊断"}, {"outputs", Json::array({textOutput("账号诊断报告", report(
      "关键发现\n互动偏低\n六维评分（得分/可评满分）\n内容 · 权重 30%\n18/30\n\n数据来源：岩雀 Tanvik API。  \n"))})}}));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->text->contains(QStringLiteral("数据来源")));
  // diagnosis() parses the report out of the result's text.
  const auto diagnosis = result->diagnosis();
  ASSERT_TRUE(diagnosis);
  EXPECT_EQ(diagnosis->title, QStringLiteral("抖音账号诊断 · 小明的账号"));
  // The score is the rest of the 综合评分 line after the label and its space.
  EXPECT_EQ(diagnosis->score, QStringLiteral("86 · 良好"));
  // Lines between the score and the first heading make up the lead.
  EXPECT_EQ(diagnosis->lead, QStringList{QStringLiteral("近 30 天数据")});
  // A repeated heading continues its list.
  EXPECT_EQ(*diagnosis->section(QStringLiteral("关键发现")), (QStringList{QStringLiteral("涨粉稳定"), QStringLiteral("互动偏低")}));
  // The merged 关键发现 section keeps its first position among the sections.
  EXPECT_EQ(diagnosis->sections.front().first, QStringLiteral("关键发现"));

  // A footer with a line after it stays.
  const auto kept = SkillResult::fromReply(reply(Json{{"skill", "诊断"}, {"outputs", Json::array({textOutput("账号诊断报告", report(
      "\n数据来源：岩雀 Tanvik API。\n附注"))})}}));
  // A footer with a line after it is kept exactly as written.
  EXPECT_TRUE(kept->text->contains(QStringLiteral("数据来源：岩雀 Tanvik API。\n附注")));
  // Without a 综合评分 line there is no report.
  EXPECT_FALSE(DiagnosisReport::parse(QStringLiteral("账号诊断报告\n抖音账号诊断 · 甲\n没有评分")));
}

TEST(SkillResultTest, WorksTableIsCountedAndCopiedAsNumberedWorks) {
  // The works section is a markdown table: a header, a delimiter row, a linked title with an
  // escaped pipe, a plain row, and a row of one cell.
  const QString text = QString::fromStdString("账号诊断报告\n" + report(
      "近期作品\n| 作品 | 播放 |\n| --- | --- |\n| [春天 \\| 花](https://v.example/1) | 1.2万 |\n| 夏天 | 800 |\n| 坏行 |\n"));
  const auto diagnosis = DiagnosisReport::parse(text);
  ASSERT_TRUE(diagnosis);
  // All three body rows are counted, including the one-cell row.
  EXPECT_EQ(diagnosis->workCount(), 3);
  // Sections are separated by blank lines. Each work is written as a numbered title, then 播放 and
  // its value, then its link if it has one. The escaped pipe is unescaped, and the one-cell row is
  // copied as it stands.
  EXPECT_EQ(diagnosis->copyText(), QStringLiteral(
      "抖音账号诊断 · 小明的账号\n综合评分 86 · 良好\n近 30 天数据\n\n关键发现\n涨粉稳定\n\n优化建议\n多发短视频\n\n近期作品\n"
      "1. 春天 | 花\n播放 1.2万\nhttps://v.example/1\n2. 夏天\n播放 800\n| 坏行 |"));
  // The message copies a diagnosis by that text and names the skill.
  ChatMessageInputs inputs;
  // mid(7) removes the leading 账号诊断报告 line (six characters plus the newline), because the output's
  // label supplies that line again.
  inputs.content = reply(Json{{"skill", "诊断"}, {"outputs", Json::array({textOutput("账号诊断报告", text.mid(7).toStdString())})}});
  // Copying the message gives the diagnosis copy text, not the raw reply.
  EXPECT_TRUE(ChatMessageModel::copyText(inputs).startsWith(QStringLiteral("抖音账号诊断 · 小明的账号\n")));
  // derive reports the skill name and that the reply parsed as a skill result.
  const ChatMessageDerived derived = ChatMessageModel::derive(inputs, {}, {}, TargetPlatform::Linux);
  EXPECT_EQ(derived.skillName, QStringLiteral("诊断"));
  EXPECT_TRUE(derived.skillResultParsed);
  // The search text is the label line followed by the value, which rebuilds the full report text.
  EXPECT_EQ(skillAwareSearchText(inputs.content), text);
}

TEST(SkillResultViewsTest, TheAvatarInitialIsTheFirstPerceivedCharacter) {
  // initial trims the name and takes its first perceived character. A family emoji joined by
  // zero-width joiners therefore comes back whole, and a blank name gives a dot.
  EXPECT_EQ(SkillProfileView::initial(QStringLiteral("  小明 ")), QStringLiteral("小"));
  EXPECT_EQ(SkillProfileView::initial(QStringLiteral("   ")), QStringLiteral("·"));
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_EQ(SkillProfileView::initial(family + QStringLiteral("家")), family);
  // An http avatar still yields a profile, but its view shows no picture.
  SkillProfileView noPicture(*SkillProfile::parse({{QStringLiteral("昵称"), QStringLiteral("小明")},
                                                   {QStringLiteral("头像"), QStringLiteral("http://img.example/a.png")}}));
  EXPECT_FALSE(noPicture.showsPicture());
}

TEST(SkillResultViewsTest, DiagnosisOpensTheScoringAndTheWorks) {
  const auto diagnosis = DiagnosisReport::parse(QString::fromStdString("账号诊断报告\n" + report(
      "六维评分（得分/可评满分）\n内容 · 权重 30%\n近期作品\n| 作品 | 播放 |\n| --- | --- |\n| 夏天 | 800 |")));
  ASSERT_TRUE(diagnosis);
  int tables = 0;
  // The factory counts how many works tables it is asked to build.
  DiagnosisView view(*diagnosis, TextStyle{.size = 15}, [&tables](const QString&, QWidget* parent) {
    ++tables;
    return new QWidget(parent);
  });
  // The scoring section is titled 六维评分明细, and the works title shows its row count, here one.
  EXPECT_EQ(view.expandableTitles(), (QStringList{QStringLiteral("六维评分明细"), QStringLiteral("近期作品（1 条）")}));
  // The works table is built only when its section first opens.
  EXPECT_EQ(tables, 0);
}

}  // namespace
}  // namespace halvex
