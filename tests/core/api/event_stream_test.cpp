// Line framing and event decoding, independent of the network.

#include <gtest/gtest.h>
#include <random>

#include "app/core/api/api_failure.h"
#include "app/core/api/event_stream.h"
#include "app/core/api/json_parse.h"

namespace halvex {
namespace {

std::vector<std::string> splitAll(const std::vector<std::string>& chunks) {
  SseLineSplitter splitter;
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    splitter.append(chunk);
    while (auto line = splitter.nextLine()) lines.emplace_back(*line);
  }
  if (auto last = splitter.finish()) lines.emplace_back(*last);
  return lines;
}

const std::string kBody = "data: {\"a\":1}\n\ndata: {\"b\":2}\r\n\r\ndata: {\"c\":3}\r\r: comment\nid: 7\r\ndata: tail";
const std::vector<std::string> kLines = {"data: {\"a\":1}", "", "data: {\"b\":2}", "", "data: {\"c\":3}", "",
                                         ": comment",       "id: 7", "data: tail"};

TEST(SseLineSplitterTest, LfCrAndCrLfEndLinesWhereverTheBodyIsCut) {
  EXPECT_EQ(splitAll({kBody}), kLines);
  // Every cut in two, and every cut in three around each CR and LF.
  for (size_t cut = 0; cut <= kBody.size(); ++cut) {
    EXPECT_EQ(splitAll({kBody.substr(0, cut), kBody.substr(cut)}), kLines) << "cut at " << cut;
  }
  for (size_t first = 0; first <= kBody.size(); ++first) {
    for (size_t second = first; second <= kBody.size(); ++second) {
      const auto lines = splitAll({kBody.substr(0, first), kBody.substr(first, second - first), kBody.substr(second)});
      ASSERT_EQ(lines, kLines) << "cuts at " << first << " and " << second;
    }
  }
  std::vector<std::string> bytes;
  for (char c : kBody) bytes.emplace_back(1, c);
  EXPECT_EQ(splitAll(bytes), kLines);
}

TEST(SseLineSplitterTest, CrAtTheEndOfAChunkThenLfIsOneTerminator) {
  EXPECT_EQ(splitAll({"a\r", "\nb\r", "", "\n", "c"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitAll({"a\r", "\r", "\n"}), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(splitAll({"a\n", "\n"}), (std::vector<std::string>{"a", ""}));
}

TEST(SseLineSplitterTest, LongLinesAcrossManyChunks) {
  std::mt19937 random(7);
  std::string body;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    std::string line = "data: " + std::string(random() % 70000, 'x');
    expected.push_back(line);
    body += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
  }
  std::vector<std::string> chunks;
  for (size_t at = 0; at < body.size();) {
    const size_t size = 1 + random() % 9000;
    chunks.push_back(body.substr(at, size));
    at += size;
  }
  EXPECT_EQ(splitAll(chunks), expected);
}

TEST(Utf8Test, AcceptsWellFormedAndRefusesEverythingElse) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"回复中断，请重试", true},
      {"\xF0\x9F\x98\x80 emoji", true},
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\xC0\xAF", false},               // overlong slash
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // past U+10FFFF
      {"\xE4\xBD", false},               // truncated at the end
      {"abc\x80", false},                // stray continuation
      {"\xFF", false},
      {"12345678\xE4\xBD\xA0\xC3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(DecodeEventLineTest, OnlyDataLinesWithObjectsAreEvents) {
  EXPECT_EQ(decodeEventLine("data: {\"type\":\"delta\",\"text\":\"hi\"}"),
            (Json{{"type", "delta"}, {"text", "hi"}}));
  for (const char* skipped : {"", ": keep-alive", "event: delta", "id: 4", "data:{\"type\":\"delta\"}",
                              "data: [1,2]", "data: 42", "data: \"text\"", "data: null", "DATA: {}"}) {
    EXPECT_FALSE(decodeEventLine(skipped).has_value()) << skipped;
  }
  // Out-of-range numbers and nesting past the limit are format errors too, never another exception.
  const std::string deep = "data: {\"a\":" + std::string(kMaximumJsonDepth, '[') + std::string(kMaximumJsonDepth, ']') + "}";
  for (const std::string& malformed : {std::string("data: {\"type\":"), std::string("data: "), std::string("data: {]"),
                                       std::string("data: 1e400"), std::string("data: {\"type\":\"delta\",\"n\":-1e400}"),
                                       std::string("data: {\"a\":1} trailing"), deep}) {
    EXPECT_THROW(decodeEventLine(malformed), ResponseFormatError) << malformed.substr(0, 60);
  }
  // Invalid bytes fail even on a line that would be skipped.
  EXPECT_THROW(decodeEventLine(": \xFF"), ResponseFormatError);
  EXPECT_THROW(decodeEventLine("data: {\"text\":\"\xC3\"}"), ResponseFormatError);
}

TEST(SseLineSplitterTest, ALineLongerThanTheLimitIsAFormatError) {
  const std::string megabyte(size_t(1) << 20, 'x');
  // At the limit, across many chunks: still a line.
  SseLineSplitter atLimit;
  for (size_t sent = 0; sent < SseLineSplitter::kMaximumLineBytes; sent += megabyte.size()) {
    atLimit.append(megabyte);
    ASSERT_FALSE(atLimit.nextLine());
  }
  atLimit.append("\n");
  const auto line = atLimit.nextLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), SseLineSplitter::kMaximumLineBytes);

  // One byte more fails, whether the terminator is still to come, already there, or never comes.
  for (const std::string tail : {"x", "x\n"}) {
    SseLineSplitter past;
    for (size_t sent = 0; sent < SseLineSplitter::kMaximumLineBytes; sent += megabyte.size()) past.append(megabyte);
    past.append(tail);
    EXPECT_THROW(past.nextLine(), ResponseFormatError);
  }
  SseLineSplitter unterminated;
  unterminated.append(std::string(SseLineSplitter::kMaximumLineBytes + 1, 'x'));
  EXPECT_THROW(unterminated.finish(), ResponseFormatError);
}

// The order-keeping reader must give exactly the library parser's document (member order, the
// first place and last value of a duplicate member, number kinds), also past the size at which
// it indexes an object's members.
TEST(ParseJsonTest, GivesTheLibraryParsersDocument) {
  std::string large = "{";
  for (int i = 0; i < 200; ++i) large += "\"k" + std::to_string((i * 7919) % 200) + "\":" + std::to_string(i) + ",";
  large += "\"k5\":{\"again\":true}}";
  const std::string documents[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"z":{"y":[1,-2,3.5,18446744073709551615,-9223372036854775808,1e-400,true,null,"\u00e9\ud83d\ude00"]},"a":{}})",
      R"([[],{},[{"x":"y"}],""])",
      R"("text")",
      "  42  ",
      large,
  };
  for (const std::string& text : documents) {
    const std::optional<Json> parsed = parseJson(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
  EXPECT_EQ(parseJson(R"({"b":1,"a":2,"b":3})")->begin().key(), "b");
}

TEST(ParseJsonTest, RefusesWhatIsNoDocumentAndSaysWhy) {
  const std::string deepest = std::string(kMaximumJsonDepth, '[') + std::string(kMaximumJsonDepth, ']');
  EXPECT_TRUE(parseJson(deepest));
  // The library parser alone would take a NUL for the end and accept the "{}" before it.
  for (const std::string& text : {std::string(), std::string("{"), std::string("1e400"), std::string("[1] [2]"),
                                  std::string("\"\xC3\""), std::string("{}\0[", 4), "[" + deepest + "]"}) {
    std::string whyNot;
    EXPECT_FALSE(parseJson(text, &whyNot)) << text.substr(0, 40);
    EXPECT_FALSE(whyNot.empty()) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace halvex
