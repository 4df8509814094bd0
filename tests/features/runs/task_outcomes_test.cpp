/*
 * Tests the pure helpers of task_outcomes.h, which read a project run's step records and the
 * user's request text. They find saved image names, the number of images asked for and row-merge
 * requests. They also check that a named account's profile page was read, and pick the progress
 * line shown after the last step. Each step is a JSON object with name, path, result and optional
 * raw arguments text.
 */
#include <gtest/gtest.h>

#include "app/features/runs/task_outcomes.h"

namespace halvex::runs {
namespace {

// The arguments are stored as a raw JSON string, as a step reports them, and only when given.
Json step(const char* name, const char* result, const char* arguments = nullptr) {
  Json made{{"name", name}, {"path", ""}, {"result", result}};
  if (arguments) made["arguments"] = arguments;
  return made;
}

// Two valid image file names: "image-", a UUID and an extension.
const char* kImageA = "image-0123abcd-0123-4567-89ab-0123456789ab.png";
const char* kImageB = "image-ffffffff-0000-1111-2222-333333333333.webp";

// Only generate_image results that begin with the saved marker count, names are cut at the comma
// and line break, and each name is listed once; read_file steps, a bare marker and a failure add
// nothing.
TEST(TaskOutcomesTest, SavedImagesAreTheValidNamesOfImageStepsOnce) {
  const std::string first = std::string("图片已生成：") + kImageA + "，说明文字，" + kImageB + "\n第二行";
  const std::string again = std::string("图片已生成：") + kImageA;
  const std::vector<Json> steps{step("generate_image", first.c_str()), step("read_file", again.c_str()),
                                step("generate_image", again.c_str()), step("generate_image", "图片已生成："),
                                step("generate_image", "失败 · 额度不足")};
  EXPECT_EQ(savedImagePaths(steps), (QStringList{QString::fromUtf8(kImageA), QString::fromUtf8(kImageB)}));
  EXPECT_EQ(savedImagesLine(steps), QString::fromUtf8("已保存图片：") + kImageA + QString::fromUtf8("、") + kImageB + QString::fromUtf8("。"));
  EXPECT_TRUE(savedImagePaths({step("read_file", "x")}).isEmpty());
  EXPECT_EQ(savedImagesLine({}), QString());
}

// The last count wins ("2 张, then 3 张" gives 3), Chinese numerals count (两 is 2, 十 is 10), and
// counts of reference images or sheets are not image counts.
TEST(TaskOutcomesTest, RequestedImageCountTakesTheLastCountOfImages) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"生成 3 张海报", 3},        {"画两张", 2},       {"先生成 2 张，再来 3 张", 3}, {"参考 2 张参考图", std::nullopt},
      {"生成 5 张表", std::nullopt}, {"一共十张", 10},  {"出12张图", 12},              {"做一个海报", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(requestedImageCount(QString::fromUtf8(text)), count) << text;
}

// With no count in the text, the positive counts of generate_image steps are added up (2 + 3 = 5),
// while -1, unparsable text and read_file's 9 are skipped; a count in the text takes precedence.
TEST(TaskOutcomesTest, ImageTargetFallsBackToTheStepsCounts) {
  const std::vector<Json> steps{step("generate_image", "", "{\"count\": 2}"), step("generate_image", "", "{\"count\": -1}"),
                                step("generate_image", "", "not json"), step("read_file", "", "{\"count\": 9}"),
                                step("generate_image", "", "{\"count\": 3}")};
  EXPECT_EQ(imageTarget(QString(), steps), 5);
  EXPECT_EQ(imageTarget(QStringLiteral("画两张"), steps), 2);
  EXPECT_EQ(imageTarget(QString(), {step("read_file", "")}), std::nullopt);
  // Arguments that are not a JSON object, or missing arguments, read as an empty object.
  EXPECT_EQ(stepArguments(step("x", "", "[1]")), Json::object());
  EXPECT_EQ(stepArguments(Json{{"name", "x"}}), Json::object());
}

// Two or more .xlsx sources and exactly one output are needed; quotes and backticks are stripped,
// upper-case XLSX matches, and x.xlsx in the earlier sentence is not a source.
TEST(TaskOutcomesTest, RowMergeNeedsSeveralSourcesAndOneOutput) {
  EXPECT_EQ(requestedRowMerge(QStringLiteral("把 north.xlsx 和 south.xlsx 按行合并为 merged.xlsx，保留表头")),
            (RowMerge{{QStringLiteral("north.xlsx"), QStringLiteral("south.xlsx")}, QStringLiteral("merged.xlsx")}));
  EXPECT_EQ(requestedRowMerge(QStringLiteral("把 a.xlsx、b.xlsx 和 c.xlsx 纵向合并为 `总表.xlsx`")),
            (RowMerge{{QStringLiteral("a.xlsx"), QStringLiteral("b.xlsx"), QStringLiteral("c.xlsx")}, QStringLiteral("总表.xlsx")}));
  EXPECT_EQ(requestedRowMerge(QStringLiteral("先看 x.xlsx。把 “一月.XLSX” 与 \"二月.xlsx\" 逐行追加到 `年度.xlsx`，再检查")),
            (RowMerge{{QStringLiteral("一月.XLSX"), QStringLiteral("二月.xlsx")}, QStringLiteral("年度.xlsx")}));
  // One source, two outputs, or no "merge into" output all give nullopt.
  EXPECT_EQ(requestedRowMerge(QStringLiteral("a.xlsx 按行合并为 out.xlsx")), std::nullopt);
  EXPECT_EQ(requestedRowMerge(QStringLiteral("a.xlsx b.xlsx 按行合并为 one.xlsx 和 two.xlsx")), std::nullopt);
  EXPECT_EQ(requestedRowMerge(QStringLiteral("合并 a.xlsx b.xlsx")), std::nullopt);
}

// The profile counts only when its username matches the one account the text names, by @name or by
// URL, and whatever the order of the steps; two named accounts, none, an unknown name or
// profile=null give nullopt.
TEST(TaskOutcomesTest, VerifiedProfileNeedsOneConfirmedPageOfTheNamedAccount) {
  const Json alice = step("browser_read", "主页\nhttps://site.example/u/alice\nprofile={\"username\":\"alice\",\"name\":\"A\"}");
  const Json bob = step("browser_read", "主页\nhttps://site.example/u/bob\nprofile={\"username\":\"bob\"}");
  const Json nullProfile = step("browser_read", "主页\nhttps://site.example/u/alice\nprofile=null");
  EXPECT_EQ(verifiedProfile(QStringLiteral("分析 @alice 的账号"), {bob, alice}), QStringLiteral("https://site.example/u/alice"));
  EXPECT_EQ(verifiedProfile(QStringLiteral("看看 https://site.example/u/alice，"), {alice, bob}),
            QStringLiteral("https://site.example/u/alice"));
  EXPECT_EQ(verifiedProfile(QStringLiteral("分析 @carol"), {alice}), std::nullopt);
  EXPECT_EQ(verifiedProfile(QStringLiteral("对比 https://site.example/u/alice 和 https://site.example/u/bob"), {alice}),
            std::nullopt);
  EXPECT_EQ(verifiedProfile(QStringLiteral("分析账号"), {alice}), std::nullopt);
  EXPECT_EQ(verifiedProfile(QStringLiteral("分析 @alice"), {nullProfile}), std::nullopt);
  EXPECT_TRUE(accountAnalysis(QStringLiteral("帮我诊断一下这个抖音账号")));
  EXPECT_TRUE(accountAnalysis(QStringLiteral("这个博主的内容分析")));
  // A line break between "analyse" and "account" is not read as an account analysis request.
  EXPECT_FALSE(accountAnalysis(QStringLiteral("分析\n账号")));
}

// The line follows the last step: a failure is reported as blocked under the given label, an image
// step as saved of its own count (1 of 4), browser_open as a page check, and anything else as
// checking the label's result.
TEST(TaskOutcomesTest, ProgressFollowsTheLastStep) {
  const std::string saved = std::string("图片已生成：") + kImageA;
  const std::pair<std::vector<Json>, const char*> cases[] = {
      {{step("read_file", "失败 · 没有这个文件")}, "读取文件遇阻，正在核对原因"},
      {{step("generate_image", saved.c_str(), "{\"count\": 4}")}, "已保存 1/4 张图片，正在核对产物"},
      {{step("browser_open", "ok")}, "正在核对页面是否已变化"},
      {{step("read_file", "ok")}, "正在核对读取文件结果"},
  };
  for (const auto& [steps, text] : cases) {
    EXPECT_EQ(businessProgress(QString(), steps, QStringLiteral("读取文件")), QString::fromUtf8(text)) << text;
  }
  // For an account analysis request, reading a page checks the target account and its source.
  EXPECT_EQ(businessProgress(QStringLiteral("分析这个账号"), {step("browser_read", "")}, QStringLiteral("读取页面")),
            QStringLiteral("正在核对目标账号和来源"));
}

}  // namespace
}  // namespace halvex::runs
