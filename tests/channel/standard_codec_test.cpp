/*
 * Tests the standard value codec through round trips over every value kind and size boundary,
 * known byte layouts, alignment, nesting limits and malformed input. Each value is a type byte.
 * Text, bytes and collections then carry a size: one byte up to 253, else 254 and a uint16 up to
 * 65535, else 255 and a uint32. Doubles and int32, int64 and float lists pad to their element
 * size, counted from the start of the whole message. Decoding must throw CodecError on anything
 * truncated, unknown, left over or nested past 256 levels.
 */
#include "channel/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace halvex::channel {
namespace {

// The bytes vary with position (7, 38, 69, … wrapping at 256), so a shifted or reordered copy
// fails to compare equal.
std::vector<uint8_t> byteRun(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// COUNT lists, one inside the other, around INNERMOST.
EncodableValue nestedLists(int count, EncodableValue innermost = {}) {
  EncodableValue value = std::move(innermost);
  // Each pass wraps the previous value in a one-element list, so count 2 around null gives
  // [[null]].
  for (int i = 0; i < count; ++i) value = EncodableList{std::move(value)};
  return value;
}

struct RoundTripCase {
  std::string name;
  EncodableValue value;
};

std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases = {
      {"null", EncodableValue()},
      {"true", true},
      {"false", false},
      {"int32 zero", int32_t{0}},
      {"int32 min", std::numeric_limits<int32_t>::min()},
      {"int32 max", std::numeric_limits<int32_t>::max()},
      {"int64 small", int64_t{68}},
      {"int64 min", std::numeric_limits<int64_t>::min()},
      {"int64 max", std::numeric_limits<int64_t>::max()},
      {"double", -1.5},
      {"double infinity", std::numeric_limits<double>::infinity()},
      {"double denormal", std::numeric_limits<double>::denorm_min()},
      {"empty text", ""},
      {"utf8 text", "更新包签名 héllo"},
      {"empty bytes", std::vector<uint8_t>{}},
      {"int32 list", std::vector<int32_t>{-1, 0, 1, std::numeric_limits<int32_t>::min()}},
      {"int64 list", std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -2}},
      {"double list", std::vector<double>{0.25, -0.0, 1e300}},
      {"float list", std::vector<float>{1.5f, -2.25f}},
      {"empty typed lists", EncodableList{std::vector<int32_t>{}, std::vector<int64_t>{},
                                          std::vector<double>{}, std::vector<float>{}}},
      {"empty list", EncodableList{}},
      {"empty map", EncodableMap{}},
      {"int32 and int64 side by side", EncodableList{int32_t{5}, int64_t{5}}},
      {"int32 and int64 keys stay apart",
       EncodableMap{{int32_t{1}, "int32"}, {int64_t{1}, "int64"}}},
      {"nested",
       EncodableMap{{"version", "0.1.66"},
                    {"build", int32_t{68}},
                    {"list", EncodableList{true, EncodableValue(), 2.5, EncodableMap{{"x", 1.0}}}},
                    {EncodableList{int32_t{1}, "key"}, EncodableMap{}},
                    {"pixels", EncodableList{int32_t{2}, int32_t{1}, byteRun(8)}}}},
      {"256 nested lists", nestedLists(256, "bottom")},
      {"1 MB bytes", byteRun(1 << 20)},
  };

  // Sizes on each side of the 254 and 255 escapes.
  for (size_t size : {253u, 254u, 255u, 65535u, 65536u, 70000u}) {
    // Sizes 253, 254, 65535 and 65536 hit the last one-byte size, the first uint16 size, the last
    // uint16 size and the first uint32 size. 255 and 70000 sit inside those ranges.
    const std::string suffix = " of " + std::to_string(size);
    cases.push_back({"text" + suffix, std::string(size, 'h')});
    cases.push_back({"bytes" + suffix, byteRun(size)});
    // For lists and maps it is the element count, not the byte length, that crosses each escape.
    cases.push_back({"list" + suffix, EncodableList(size, int32_t{7})});
    EncodableMap map;
    // Keys are the distinct int64 values 0 upward, so a map of SIZE entries really holds SIZE
    // entries.
    for (size_t i = 0; i < size; ++i) map.emplace(static_cast<int64_t>(i), "v");
    cases.push_back({"map" + suffix, std::move(map)});
  }
  // Typed lists also need the escaped count to come before their padding. 65536 forces the
  // four-byte count.
  for (size_t size : {253u, 254u, 65536u}) {
    cases.push_back({"int64 list of " + std::to_string(size), std::vector<int64_t>(size, -9)});
    cases.push_back({"float list of " + std::to_string(size), std::vector<float>(size, 0.5f)});
  }

  // Every padding length before each aligned kind: a byte list of 0..8 bytes shifts what follows.
  for (size_t shift = 0; shift <= 8; ++shift) {
    const std::string suffix = " after " + std::to_string(shift) + " bytes";
    // The outer list takes offsets 0–1, and the byte list takes 2 + SHIFT bytes, so the next type
    // byte sits at 4 + SHIFT. With shift 3 the double's type byte is at 7 and its payload needs no
    // pad. With shift 0 it is at 4 and needs three.
    cases.push_back({"double" + suffix, EncodableList{byteRun(shift), 3.25}});
    cases.push_back({"int32 list" + suffix, EncodableList{byteRun(shift), std::vector<int32_t>{1, -2}}});
    cases.push_back({"int64 list" + suffix, EncodableList{byteRun(shift), std::vector<int64_t>{3}}});
    cases.push_back({"double list" + suffix, EncodableList{byteRun(shift), std::vector<double>{4.5}}});
    cases.push_back({"float list" + suffix, EncodableList{byteRun(shift), std::vector<float>{5.5f}}});
  }
  return cases;
}

TEST(StandardCodec, EveryValueDecodesToItself) {
  for (const auto& testCase : roundTripCases()) {
    SCOPED_TRACE(testCase.name);
    // encode starts a fresh buffer, so the value's own type byte is offset 0 for padding.
    const Bytes encoded = StandardCodec::encode(testCase.value);
    EncodableValue decoded;
    ASSERT_NO_THROW(decoded = StandardCodec::decode(encoded));
    // Variant equality compares the kind first, so int32 decoded as int64 fails here.
    EXPECT_EQ(decoded.index(), testCase.value.index());
    EXPECT_TRUE(decoded == testCase.value);
  }
}

TEST(StandardCodec, NotANumberSurvives) {
  // NaN is checked apart from the round-trip table because a NaN double never compares equal to
  // itself.
  const auto decoded = StandardCodec::decode(StandardCodec::encode(std::nan("")));
  ASSERT_TRUE(decoded.is<double>());
  EXPECT_TRUE(std::isnan(*decoded.as<double>()));
}

TEST(EncodableValue, MapKeysOrderByKindThenContentWithNaNAsOneKey) {
  const double nan = std::nan("");
  EncodableMap map;
  // Keys go in out of order, with NaN given twice. The expected order below shows kind ranked
  // first: null, int32, int64, double, text, list. Within doubles NaN comes after the numbers, and
  // the empty list comes before [1].
  for (const EncodableValue& key : std::vector<EncodableValue>{
           "b", 2.0, nan, int64_t{0}, "a", int32_t{1}, -1.0, nan, EncodableList{int32_t{1}},
           EncodableList{}, EncodableValue()}) {
    map.emplace(key, int32_t{0});
  }
  std::vector<EncodableValue> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  ASSERT_EQ(keys.size(), 10u);  // the two NaNs are one key
  const std::vector<EncodableValue> expected = {
      EncodableValue(), int32_t{1}, int64_t{0}, -1.0, 2.0, nan, "a", "b", EncodableList{},
      EncodableList{int32_t{1}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // compareValues is used here so that the stored NaN key matches the expected NaN.
    EXPECT_EQ(compareValues(keys[i], expected[i]), 0);
  }

  // A hostile map with repeated NaN keys decodes to one entry holding the last value.
  Bytes repeated = {13, 2};
  for (int32_t value : {1, 2}) {
    StandardCodec::encodeTo(nan, repeated);
    StandardCodec::encodeTo(value, repeated);
  }
  const auto decoded = StandardCodec::decode(repeated);
  ASSERT_EQ(decoded.as<EncodableMap>()->size(), 1u);
  // The later value is the one kept, so a repeated key overwrites the earlier entry.
  EXPECT_TRUE(decoded.as<EncodableMap>()->begin()->second == EncodableValue(int32_t{2}));
}

TEST(StandardCodec, KnownEncodings) {
  struct Case {
    std::string name;
    EncodableValue value;
    Bytes prefix;  // the encoding starts with these bytes
    size_t size;   // and has this many in all
  };
  // For long encodings only the prefix is compared, and the size covers the rest. For example,
  // text of 254 is type 7, escape 254, the uint16 254 as (254, 0), then 254 bytes: 4 + 254 in all.
  const std::vector<Case> cases = {
      {"null", EncodableValue(), {0}, 1},
      {"true", true, {1}, 1},
      {"false", false, {2}, 1},
      {"int32", int32_t{-2}, {3, 0xFE, 0xFF, 0xFF, 0xFF}, 5},
      {"int64 of a small number stays int64", int64_t{1}, {4, 1, 0, 0, 0, 0, 0, 0, 0}, 9},
      {"top-level double aligned to 8", 1.0, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 16},
      {"text of 253 uses one size byte", std::string(253, 'a'), {7, 253, 'a'}, 2 + 253},
      {"text of 254 escapes to uint16", std::string(254, 'a'), {7, 254, 254, 0, 'a'}, 4 + 254},
      {"text of 65535 still uint16", std::string(65535, 'a'), {7, 254, 0xFF, 0xFF, 'a'}, 4 + 65535},
      {"text of 65536 escapes to uint32", std::string(65536, 'a'), {7, 255, 0, 0, 1, 0, 'a'}, 6 + 65536},
      {"double after text pads to 8",
       EncodableList{"a", 1.0},
       {12, 2, 7, 1, 'a', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
       16},
      {"int32 list after a bool pads to 4",
       EncodableList{true, std::vector<int32_t>{1}},
       {12, 2, 1, 9, 1, 0, 0, 0, 1, 0, 0, 0},
       12},
      {"float list pads to 4", std::vector<float>{1.0f}, {14, 1, 0, 0, 0, 0, 0x80, 0x3F}, 8},
      {"int64 list pads to 8", std::vector<int64_t>{-1},
       {10, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 16},
      {"bytes are not padded", std::vector<uint8_t>{9, 8}, {8, 2, 9, 8}, 4},
      {"map", EncodableMap{{"k", EncodableValue()}}, {13, 1, 7, 1, 'k', 0}, 6},
      {"list of 254 escapes its count", EncodableList(254), {12, 254, 254, 0, 0}, 4 + 254},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Bytes encoded = StandardCodec::encode(testCase.value);
    // The size is asserted first, so the prefix slice below cannot run past the end of a short
    // encoding.
    ASSERT_EQ(encoded.size(), testCase.size);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + testCase.prefix.size()), testCase.prefix);
  }
}

TEST(StandardCodec, AlignmentCountsFromTheMessageStart) {
  // encodeTo appends; padding depends on where the value lands in the whole message.
  Bytes message{0xAA};
  // With one byte ahead of it, the double's type byte is at offset 1, and six zero bytes pad its
  // payload to offset 8: 16 bytes in all.
  StandardCodec::encodeTo(2.0, message);
  EXPECT_EQ(message, (Bytes{0xAA, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}));
}

TEST(StandardCodec, EncodingNestingBeyondTheLimitThrows) {
  // The limit is 256 levels: 256 lists around null encode, while 257 throw.
  EXPECT_NO_THROW(StandardCodec::encode(nestedLists(256)));
  EXPECT_THROW(StandardCodec::encode(nestedLists(257)), CodecError);
  // A map counts as a level too, so 255 lists, the map and its inner list make 257.
  EncodableValue deepMap = nestedLists(255, EncodableMap{{"k", EncodableList{}}});
  EXPECT_THROW(StandardCodec::encode(deepMap), CodecError);
}

// Decodes from a buffer of exactly the message's size, so a read past the end is a heap overflow
// that the address sanitizer reports rather than a read of a neighbour's bytes.
EncodableValue decodeExact(const Bytes& message) {
  auto buffer = std::make_unique<uint8_t[]>(message.size());
  std::copy(message.begin(), message.end(), buffer.get());
  return StandardCodec::decode(std::span<const uint8_t>(buffer.get(), message.size()));
}

TEST(StandardCodec, EveryTruncationOfARichMessageThrows) {
  // The value mixes every kind with a 300-character text, a 260-byte run and a 254-item list, all
  // of which take the uint16 escape. Cuts therefore land inside escaped sizes, padding and nested
  // payloads alike.
  const EncodableValue rich = EncodableList{
      EncodableValue(), true, false, int32_t{-3}, int64_t{1} << 40, 6.5,
      std::string(300, 'x'), byteRun(260),
      std::vector<int32_t>{1, 2, 3}, std::vector<int64_t>{4, 5}, std::vector<double>{0.5},
      std::vector<float>{2.5f, 3.5f},
      EncodableMap{{"a", EncodableList{int32_t{1}, "b"}}, {int32_t{2}, EncodableMap{{"c", 1.0}}}},
      EncodableList(254, int32_t{1}),
  };
  const Bytes full = StandardCodec::encode(rich);
  ASSERT_TRUE(decodeExact(full) == rich);
  // Every strict prefix must throw, including the empty one.
  for (size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
    EXPECT_THROW(decodeExact(Bytes(full.begin(), full.begin() + length)), CodecError);
  }
}

TEST(StandardCodec, MalformedMessagesThrow) {
  // f4 gives a uint32 size or count of 4294967295, far more than the bytes that follow.
  const Bytes f4 = {0xFF, 0xFF, 0xFF, 0xFF};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  Bytes deep;
  // Each {12, 1} opens a one-element list, so 257 of them before the closing null go one past the
  // limit.
  for (int i = 0; i < 257; ++i) deep.insert(deep.end(), {12, 1});
  deep.push_back(0);
  Bytes veryDeep;  // deep enough to overflow the stack if depth were not limited
  for (int i = 0; i < 200000; ++i) veryDeep.insert(veryDeep.end(), {12, 1});
  veryDeep.push_back(0);
  Bytes deepMaps;
  // Each {13, 1, 0} opens a one-entry map with a null key whose value is the next map.
  for (int i = 0; i < 257; ++i) deepMaps.insert(deepMaps.end(), {13, 1, 0});
  deepMaps.push_back(0);

  // Some cases fail on room rather than length. Two map entries need at least four bytes for null
  // keys and values, but only three remain. In a list, a double whose type byte is at offset 3
  // needs four pad bytes, and only one follows.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty message", {}},
      {"type byte 5 is not a kind we carry", {5, 1, '7'}},
      {"type byte 15", {15}},
      {"type byte 255", {255}},
      {"unknown type inside a list", {12, 1, 99}},
      {"trailing byte after null", {0, 0}},
      {"trailing byte after int32", {3, 1, 0, 0, 0, 9}},
      {"text size past the end", {7, 5, 'a', 'b'}},
      {"text with huge uint32 size", join({{7, 255}, f4})},
      {"bytes with uint16 size past the end", {8, 254, 0x00, 0x01, 1, 2, 3}},
      {"list count larger than the bytes left", {12, 3, 0, 0}},
      {"list with huge count", join({{12, 255}, f4, {0, 0, 0}})},
      {"map with huge count", join({{13, 255}, f4, {0, 0, 0, 0}})},
      {"map count needing two bytes per entry", {13, 2, 0, 0, 0}},
      {"int64 list with huge count", join({{10, 255}, f4, {0, 0}, Bytes(16, 0)})},
      {"float list count past the end", {14, 2, 0, 0, 1, 2, 3, 4}},
      {"double missing its padding", {12, 2, 0, 6, 0}},
      {"escape byte without its size", {7, 254, 1}},
      {"257 nested lists", deep},
      {"200000 nested lists", veryDeep},
      {"257 nested maps", deepMaps},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decodeExact(message), CodecError);
  }
}

TEST(StandardCodec, NestingUpToTheLimitDecodes) {
  Bytes message;
  for (int i = 0; i < 256; ++i) message.insert(message.end(), {12, 1});
  message.push_back(0);
  // The decoder accepts exactly the depth the encoder allows.
  EXPECT_TRUE(StandardCodec::decode(message) == nestedLists(256));
}

TEST(StandardCodec, ReaderReadsValuesOneAfterAnother) {
  Bytes message = {1};
  StandardCodec::encodeTo("x", message);
  StandardCodec::encodeTo(0.5, message);
  // The reader keeps a cursor, so a caller can take a raw leading byte and then read successive
  // values from the same message.
  CodecReader reader(message);
  EXPECT_EQ(reader.readByte(), 1);
  EXPECT_TRUE(reader.readValue() == EncodableValue("x"));
  EXPECT_TRUE(reader.readValue() == EncodableValue(0.5));
  EXPECT_TRUE(reader.atEnd());
  // Reading past the end throws CodecError instead of returning a byte.
  EXPECT_THROW(reader.readByte(), CodecError);
}

}  // namespace
}  // namespace halvex::channel
