/*
 * Checks how single values are read out of parsed JSON. jsonCount takes a member only when it is a
 * whole, non-negative number that fits a qint64. jsonWholeNumber keeps the lowest qint64 and
 * refuses NaN and infinity. jsonText and jsonTextOrEmpty read strings only, while jsonScalarText
 * also gives numbers as text. Every case starts from a document parsed with the library parser and
 * runs on its own.
 */
#include "app/core/api/json_members.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvex {
namespace {

// 12.0 counts as 12 because it has no fraction. 9.3e18 is past the qint64 maximum of about
// 9.22e18, and 9223372036854775808 parses as an unsigned value one past that maximum, so both give
// nullopt. A missing member, a non-object document, a string, a bool or a null give nullopt as
// well.
TEST(JsonMembers, ACountIsAWholeNonNegativeNumberInRange) {
  struct Case {
    const char* json;
    std::optional<qint64> count;
  };
  const Case cases[] = {
      {R"({"n": 12})", 12},
      {R"({"n": 0})", 0},
      {R"({"n": 12.0})", 12},
      {R"({"n": 9223372036854775807})", std::numeric_limits<qint64>::max()},
      {R"({"n": 9223372036854775808})", std::nullopt},  // unsigned, one past the range
      {R"({"n": 18446744073709551615})", std::nullopt},
      {R"({"n": 9.3e18})", std::nullopt},
      {R"({"n": 1e300})", std::nullopt},
      {R"({"n": -1e300})", std::nullopt},
      {R"({"n": -5.5})", std::nullopt},
      {R"({"n": -3})", std::nullopt},
      {R"({"n": 2.5})", std::nullopt},
      {R"({"n": "12"})", std::nullopt},
      {R"({"n": true})", std::nullopt},
      {R"({"n": null})", std::nullopt},
      {R"({"m": 12})", std::nullopt},
      {R"([12])", std::nullopt},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(jsonCount(Json::parse(testCase.json), "n"), testCase.count) << testCase.json;
  }
}

TEST(JsonMembers, AWholeNumberKeepsTheLowestValueAndRefusesNonFiniteOnes) {
  // -9223372036854775807.0 - 1.0 is exactly -2^63 as a double, the lowest qint64. Since the test
  // expects it back, the range check must admit that end and not refuse it.
  EXPECT_EQ(jsonWholeNumber(Json(-9223372036854775807.0 - 1.0)), std::numeric_limits<qint64>::min());
  EXPECT_EQ(jsonWholeNumber(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(jsonWholeNumber(Json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(jsonWholeNumber(Json(-7)), -7);
}

TEST(JsonMembers, TextIsReadOnlyFromStringsAndScalarTextAlsoFromNumbers) {
  const Json object = Json::parse(R"({"s": "名字", "i": 42, "u": 18446744073709551615, "d": 0.5, "b": false,
                                      "o": {}})");
  EXPECT_EQ(jsonText(object, "s"), QStringLiteral("名字"));
  for (const char* name : {"i", "d", "b", "o", "absent"}) {
    EXPECT_EQ(jsonText(object, name), std::nullopt) << name;
    EXPECT_EQ(jsonTextOrEmpty(object, name), QString()) << name;
  }
  EXPECT_EQ(jsonText(Json::array(), "s"), std::nullopt);
  EXPECT_EQ(jsonText(object["s"]), QStringLiteral("名字"));
  // Read from a bare value, a non-string gives an empty QString, where the member form above gives
  // nullopt.
  EXPECT_EQ(jsonText(object["i"]), QString());

  EXPECT_EQ(jsonScalarText(object, "s"), QStringLiteral("名字"));
  EXPECT_EQ(jsonScalarText(object, "i"), QStringLiteral("42"));
  // The expected text is the full unsigned maximum, a value no qint64 can hold.
  EXPECT_EQ(jsonScalarText(object, "u"), QStringLiteral("18446744073709551615"));
  EXPECT_EQ(jsonScalarText(object, "d"), QStringLiteral("0.5"));
  EXPECT_EQ(jsonScalarText(object, "b"), std::nullopt);
  EXPECT_EQ(jsonScalarText(object, "o"), std::nullopt);
}

}  // namespace
}  // namespace halvex
