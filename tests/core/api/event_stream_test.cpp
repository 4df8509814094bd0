// Line framing and event decoding, independent of the network.

#include <gtest/gtest.h>
#include <random>

#include "app/core/api/api_failure.h"
#include "app/core/api/event_stream.h"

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
  for (const char* malformed : {"data: {\"type\":", "data: ", "data: {]"}) {
    EXPECT_THROW(decodeEventLine(malformed), ResponseFormatError) << malformed;
  }
  // Invalid bytes fail even on a line that would be skipped.
  EXPECT_THROW(decodeEventLine(": \xFF"), ResponseFormatError);
  EXPECT_THROW(decodeEventLine("data: {\"text\":\"\xC3\"}"), ResponseFormatError);
}

}  // namespace
}  // namespace halvex
