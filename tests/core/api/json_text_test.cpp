#include "app/core/api/json_text.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// The spliced body reads back as the object would with the list in place, member order kept,
// whatever the items hold (quotes, line breaks, non-ASCII text, nesting) and wherever the list
// stands among the members.
TEST(JsonText, SplicedListReadsBackAsTheWholeObject) {
  const std::vector<Json> items{Json::object(),
                                Json{{"name", "写入\"文件\"\n"}, {"n", 1}},
                                Json{{"nested", Json::array({1, 2.5, nullptr, "\\"})}}};
  for (size_t count = 0; count <= items.size(); ++count) {
    JsonArrayText text;
    Json list = Json::array();
    for (size_t index = 0; index < count; ++index) {
      text.append(items[index]);
      list.push_back(items[index]);
    }
    EXPECT_EQ(Json::parse(text.text()), list);
    for (const Json& object : {Json{{"key", "k"}, {"steps", nullptr}, {"quoted \"name\"", true}},
                               Json{{"steps", nullptr}, {"key", "k"}}, Json{{"key", "k"}, {"steps", nullptr}},
                               Json{{"steps", nullptr}}}) {
      const QByteArray encoded = encodeWithMember(object, "steps", text);
      Json expected = object;
      expected["steps"] = list;
      EXPECT_EQ(encoded.toStdString(), expected.dump()) << count;
    }
  }
}

TEST(JsonText, TheMemberToFillMustExist) {
  EXPECT_THROW(encodeWithMember(Json{{"key", "k"}}, "steps", JsonArrayText()), std::invalid_argument);
  EXPECT_THROW(encodeWithMember(Json::array(), "steps", JsonArrayText()), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
