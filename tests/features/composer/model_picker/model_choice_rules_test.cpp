// The chooser's rules without widgets: brands, status, tags, context windows, efforts, placement.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/features/composer/model_picker/model_choice_rules.h"
#include "app/features/composer/model_picker/model_menu_placement.h"
#include "app/root/client_theme.h"

namespace halvex::testing {
namespace {

// Checks the model picker's rule functions with hand-made Json rows and the client's themes,
// comparing each return with literals. Brand grouping, status labels, colours and details, tag
// colours, context-window snapping and titles, reasoning-effort parsing and menu placement are
// each tested on their own. The placement test traces its numbers through one 1200 × 800 window
// and then through narrow ones.
TEST(ModelBrands, GroupByIdThenNameThenOther_InOrderOfFirstModel) {
  // Brands are keyed by brand_id when present, else by brand_name, else "other"; a null brand_id
  // counts as absent. Order follows each brand's first model: b1 from a, "other" from x, 乙厂 from
  // c.
  const auto models = rows(Json::array({
      {{"id", "a"}, {"brand_id", "b1"}, {"brand_name", "甲厂"}},
      {{"id", "x"}},
      {{"id", "b"}, {"brand_id", "b1"}, {"brand_name", "别名"}},  // same id, other name: one brand, first name
      {{"id", "c"}, {"brand_name", "乙厂"}},
      {{"id", "y"}, {"brand_id", nullptr}},
      {{"id", "d"}, {"brand_name", "乙厂"}},
  }));
  const auto brands = modelsByBrand(models);
  ASSERT_EQ(brands.size(), 3u);
  EXPECT_EQ(brands[0].key, QStringLiteral("b1"));
  EXPECT_EQ(brands[0].name(), QStringLiteral("甲厂"));
  ASSERT_EQ(brands[0].models.size(), 2u);
  EXPECT_EQ(modelId(brands[0].models[1]), QStringLiteral("b"));
  EXPECT_EQ(brands[1].key, QStringLiteral("other"));
  EXPECT_EQ(brands[1].name(), QStringLiteral("其他"));
  EXPECT_EQ(brands[1].models.size(), 2u);
  EXPECT_EQ(brands[2].key, QStringLiteral("乙厂"));
  EXPECT_EQ(brands[2].models.size(), 2u);
}

TEST(ModelStatusRules, LabelsAndColoursPerTheme) {
  const AppTheme light = clientTheme(Preferences{}, false);
  const AppTheme dark = clientTheme(Preferences{}, true);
  struct Case {
    Json status;
    const char* label;
    QRgb lightColour;
    QRgb darkColour;
  };
  // An unknown status and a missing one both fall back to the placeholder label and the theme's
  // onSurfaceVariant; the three known statuses each have a fixed colour per theme.
  const std::vector<Case> cases = {
      {"idle", "空闲", 0xFF128044, 0xFF6ADE9A},
      {"congested", "拥挤", 0xFF927000, 0xFFFFD34D},
      {"busy", "繁忙", 0xFFC33434, 0xFFFF8E8E},
      {"offline", "暂无数据", light.colorScheme.onSurfaceVariant().rgba(), dark.colorScheme.onSurfaceVariant().rgba()},
      {nullptr, "暂无数据", light.colorScheme.onSurfaceVariant().rgba(), dark.colorScheme.onSurfaceVariant().rgba()},
  };
  for (const auto& each : cases) {
    const Json entry{{"id", "m"}, {"api_status", each.status}};
    EXPECT_EQ(modelStatus(light.colorScheme, entry).label, QString::fromUtf8(each.label)) << each.status.dump();
    EXPECT_EQ(modelStatus(light.colorScheme, entry).color.rgba(), each.lightColour) << each.status.dump();
    EXPECT_EQ(modelStatus(dark.colorScheme, entry).color.rgba(), each.darkColour) << each.status.dump();
  }
}

TEST(ModelStatusRules, DetailsJoinThePresentPartsInOrder) {
  // The sample count is always shown out of 60; parts appear in the order samples, success, first
  // token, whatever order the Json gives.
  EXPECT_EQ(statusDetails(Json{{"sample_count", 12}}), QStringLiteral("已统计 12/60 次"));
  EXPECT_EQ(statusDetails(Json::object()), QString());
  EXPECT_EQ(statusDetails(Json{{"avg_first_token_ms", 820}, {"success_percent", 99.5}, {"sample_count", 60}}),
            QStringLiteral("已统计 60/60 次 · 成功率 99.5% · 平均首 Token 820 ms"));
  // An unparsable time drops its part.
  EXPECT_EQ(statusDetails(Json{{"success_percent", 100}, {"api_status_at", "昨天"}}), QStringLiteral("成功率 100%"));

  // The timestamp is UTC and is shown in local time to the second, so the .250 fraction is
  // dropped.
  const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
  const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(statusDetails(Json{{"api_status_at", "2026-03-04T05:06:07.250Z"}}), QStringLiteral("最近完成 ") + local);
}

TEST(ModelTags, OnlyHashAndSixDigitsCount_TextByLuminance) {
  struct Case {
    const char* colour;
    std::optional<QRgb> background;
  };
  // Only "#" followed by six hex digits gives a colour; three digits, no hash, a non-hex "g",
  // seven digits or an empty string give none.
  const std::vector<Case> cases = {
      {"#ffd34d", 0xFFFFD34D}, {"#128044", 0xFF128044}, {"#FFF", std::nullopt}, {"128044", std::nullopt},
      {"#12804g", std::nullopt}, {"#1280440", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& each : cases) {
    const auto colour = tagColor(Json{{"picker_tag_color", each.colour}});
    ASSERT_EQ(colour.has_value(), each.background.has_value()) << each.colour;
    if (colour) {
      EXPECT_EQ(colour->rgba(), *each.background) << each.colour;
    }
  }
  // Dark text on the light yellow, white text on the dark green.
  EXPECT_EQ(tagTextColor(QColor::fromRgb(0xffd34d)), QColor(Qt::black));
  EXPECT_EQ(tagTextColor(QColor::fromRgb(0x128044)), QColor(Qt::white));
}

TEST(ContextWindow, SelectedOptionLabelsAndTitles) {
  // Worked snaps: none gives 300000, 450000 gives 300000, 600000 stays, 2000000 gives 1000000 and
  // 100000 gives 300000.
  const std::vector<std::pair<std::optional<qint64>, qint64>> selections = {
      {std::nullopt, 300000}, {450000, 300000}, {600000, 600000}, {2000000, 1000000}, {100000, 300000}};
  for (const auto& [window, expected] : selections) {
    EXPECT_EQ(selectedContext(window), expected) << window.value_or(-1);
  }
  EXPECT_EQ(contextLabel(300000), QStringLiteral("300K"));
  EXPECT_EQ(contextLabel(1000000), QStringLiteral("1M"));
  EXPECT_EQ(contextLabel(2000000), QStringLiteral("2M"));
  // 128500 is shown as plain digits rather than with a unit.
  EXPECT_EQ(contextLabel(128500), QStringLiteral("128500"));

  const Json configured{{"context_tokens", 200000}};
  const Json plain{{"id", "m"}};
  const Json large{{"context_tokens", 1000000}};
  // A string limit is not an integer, so it is treated as missing and the 300K default applies.
  const Json notInteger{{"context_tokens", "200000"}};
  EXPECT_EQ(contextMenuTitle(&configured), QStringLiteral("上下文窗口 · 平台配置上限 200K"));
  EXPECT_EQ(contextMenuTitle(&plain), QStringLiteral("上下文窗口 · 平台默认上限 300K"));
  EXPECT_EQ(contextMenuTitle(nullptr), QStringLiteral("上下文窗口 · 平台默认上限 300K"));
  // A one-million limit shows the bare title with no limit part.
  EXPECT_EQ(contextMenuTitle(&large), QStringLiteral("上下文窗口"));
  EXPECT_EQ(contextMenuTitle(&notInteger), QStringLiteral("上下文窗口 · 平台默认上限 300K"));
  EXPECT_EQ(modelContextLimit(&configured), 200000);
  EXPECT_EQ(modelContextLimit(&notInteger), 300000);
  // What a turn sends: the smaller of the remembered window and the model's limit.
  EXPECT_EQ(std::min(selectedContext(600000), modelContextLimit(&configured)), 200000);
}

TEST(ReasoningEffortRules, NamesLabelsAndTheModelsDefault) {
  EXPECT_EQ(effortName(ReasoningEffort::XHigh), QStringLiteral("xhigh"));
  EXPECT_EQ(effortLabel(ReasoningEffort::XHigh), QStringLiteral("极致"));
  EXPECT_EQ(effortToString(ReasoningEffort::Low), QStringLiteral("ReasoningEffort.low"));
  EXPECT_EQ(defaultEffort(Json{{"reasoning_level", "high"}}), ReasoningEffort::High);
  EXPECT_EQ(defaultEffort(Json{{"reasoning_level", "高"}}), ReasoningEffort::High);
  EXPECT_EQ(defaultEffort(Json{{"reasoning_level", "极致"}}), ReasoningEffort::XHigh);
  EXPECT_EQ(defaultEffort(Json{{"reasoning_level", "medium"}}), std::nullopt);
  EXPECT_EQ(defaultEffort(Json::object()), std::nullopt);
}

TEST(ModelMenuPlacementRules, SidesEdgesAndBounds) {
  const QSizeF window(1200, 800);
  // A button in the left half: facts on the right, menu ends at the button's right edge.
  auto left = placeModelMenu(window, QRectF(100, 700, 120, 36), false);
  EXPECT_FALSE(left.factsOnLeft);
  // The facts panel (266) sits next to a 256 wide menu.
  EXPECT_DOUBLE_EQ(left.menuWidth, 256);
  EXPECT_DOUBLE_EQ(left.factsWidth, 266);
  EXPECT_DOUBLE_EQ(left.menuLeft, 10);  // 220 - 256 clamped up to 10
  EXPECT_DOUBLE_EQ(left.factsLeft, 10 + 256);
  // Below has 46 px (< 48) and above more: it opens above, bottom edge 8 px above the button.
  EXPECT_TRUE(left.opensAbove);
  // The edge is the button's top, 700, minus the 8 px gap.
  EXPECT_DOUBLE_EQ(left.edge, 692);
  EXPECT_DOUBLE_EQ(left.maxHeight, 440);  // 682 clamped
  EXPECT_DOUBLE_EQ(left.panelRect(10, 256, 100).bottom(), 692);

  // A button in the right half: facts on the left.
  auto right = placeModelMenu(window, QRectF(1000, 100, 120, 36), false);
  EXPECT_TRUE(right.factsOnLeft);
  EXPECT_DOUBLE_EQ(right.menuLeft, 1120 - 256);
  EXPECT_DOUBLE_EQ(right.factsLeft, right.menuLeft - 266);
  EXPECT_FALSE(right.opensAbove);
  // Opening below, the edge is the button's bottom, 136, plus the 8 px gap.
  EXPECT_DOUBLE_EQ(right.edge, 144);

  // Preferring above with less than 48 px there but more below: below.
  auto flipped = placeModelMenu(window, QRectF(100, 40, 120, 36), true);
  EXPECT_FALSE(flipped.opensAbove);
  EXPECT_DOUBLE_EQ(flipped.maxHeight, 440);
  // Preferring above with room: above, height bounded by the room.
  auto above = placeModelMenu(window, QRectF(100, 300, 120, 36), true);
  EXPECT_TRUE(above.opensAbove);
  // 282 is the 292 px edge less a 10 px margin.
  EXPECT_DOUBLE_EQ(above.maxHeight, 282);

  // Too narrow for the facts panel (b < 160), and narrower than the menu: never inverted bounds.
  auto narrow = placeModelMenu(QSizeF(440, 600), QRectF(100, 500, 120, 36), false);
  EXPECT_FALSE(narrow.factsFit);
  auto tiny = placeModelMenu(QSizeF(200, 300), QRectF(20, 250, 120, 36), false);
  // A 200 px window leaves 180 for the menu after 10 px on each side.
  EXPECT_DOUBLE_EQ(tiny.menuWidth, 180);
  EXPECT_DOUBLE_EQ(tiny.menuLeft, 10);
  EXPECT_FALSE(tiny.factsFit);
  auto wide = placeModelMenu(QSizeF(700, 600), QRectF(100, 500, 120, 36), false);
  EXPECT_TRUE(wide.factsFit);
}

}  // namespace
}  // namespace halvex::testing
