/*
 * Checks three text-to-number readers against a table each, where every case holds either the
 * value expected or the exact failure text expected. outcomeOf runs a reader inside a lambda and
 * turns a thrown ToolError into the text alternative, so a success and a failure are compared in
 * the same way. The window handle reader must read like an unsigned 64-bit library reader: leading
 * blanks and a sign are accepted, trailing text is ignored and negatives wrap. The process id
 * reader must give a 32-bit result. ParseIntInRange must consume the whole text and keep the value
 * inside an inclusive range.
 */
#include "desktop_tools/number_readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {
namespace {

// Either the value read or the exact text of the failure.
template <typename T>
using Outcome = std::variant<T, std::string>;

// The first alternative of the variant is deduced from what read() returns. Only ToolError is
// caught, so any other exception leaves the test and fails it.
template <typename Read>
auto outcomeOf(Read read) -> Outcome<decltype(read())> {
  try {
    return read();
  } catch (const ToolError& failure) {
    return std::string(failure.text());
  }
}

struct HandleCase {
  std::string text;
  Outcome<std::uint64_t> expected;
};

// "-1" wraps to 2^64 - 1, which is UINT64_MAX. In "0x10" reading stops at the 'x' after "0", so
// the result is 0.
TEST(NumberReaders, WindowHandleReadsLikeTheLibraryUnsigned64Reader) {
  const HandleCase cases[] = {
      {"0", std::uint64_t{0}},
      {"12345", std::uint64_t{12345}},
      {"  \t42", std::uint64_t{42}},
      {"+7", std::uint64_t{7}},
      {"42abc", std::uint64_t{42}},  // characters after the digits are ignored
      {"42 17", std::uint64_t{42}},
      {"-1", UINT64_MAX},  // a sign wraps, as the library does
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::string("stoull argument out of range")},
      {"-18446744073709551616", std::string("stoull argument out of range")},
      {"999999999999999999999999x", std::string("stoull argument out of range")},
      {"", std::string("invalid stoull argument")},
      {"abc", std::string("invalid stoull argument")},
      {"-", std::string("invalid stoull argument")},
      {" + 5", std::string("invalid stoull argument")},
      {"0x10", std::uint64_t{0}},  // base 10 only
  };
  for (const HandleCase& testCase : cases) {
    // The text is printed between quotes so that leading blanks, or an empty text, show in a
    // failure message.
    EXPECT_EQ(outcomeOf([&] { return readWindowHandle(testCase.text); }), testCase.expected)
        << '"' << testCase.text << '"';
  }
}

struct ProcessCase {
  std::string text;
  Outcome<std::uint32_t> expected;
};

// The 32-bit limit is expected even where unsigned long is 64 bits wide. "-4294967295" wraps to
// 2^32 - 4294967295 = 1, while "-4294967296" has a magnitude past 32 bits and is reported out of
// range.
TEST(NumberReaders, ProcessIdReadsAsUnsigned32WhateverTheWidthOfLong) {
  const ProcessCase cases[] = {
      {"4242", std::uint32_t{4242}},
      {" 4242rest", std::uint32_t{4242}},
      {"4294967295", std::uint32_t{4294967295u}},
      {"4294967296", std::string("stoul argument out of range")},
      {"-1", std::uint32_t{4294967295u}},
      {"-4294967295", std::uint32_t{1}},
      {"-4294967296", std::string("stoul argument out of range")},
      {"pid", std::string("invalid stoul argument")},
      {"\n", std::string("invalid stoul argument")},
  };
  for (const ProcessCase& testCase : cases) {
    EXPECT_EQ(outcomeOf([&] { return readProcessId(testCase.text); }), testCase.expected)
        << '"' << testCase.text << '"';
  }
}

struct BoundedCase {
  std::string text;
  std::int32_t minimum;
  std::int32_t maximum;
  Outcome<std::int32_t> expected;
};

// A trailing blank, trailing letters and a value outside the bounds all give the same
// "invalid_number". For example, "0" with minimum 1 fails even though its digits fill the text.
TEST(NumberReaders, ParseIntInRangeNeedsTheWholeTextAndTheRange) {
  const BoundedCase cases[] = {
      {"800", 1, 65535, 800},
      {" 800", 1, 65535, 800},  // leading white space is accepted
      {"+800", 1, 65535, 800},
      {"800 ", 1, 65535, std::string("invalid_number")},
      {"800px", 1, 65535, std::string("invalid_number")},
      {"0", 1, 65535, std::string("invalid_number")},
      {"70000", 1, 65535, std::string("invalid_number")},
      {"65535", 1, 65535, 65535},
      {"-6", -6, 6, -6},
      {"7", -6, 6, std::string("invalid_number")},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX},
      {"2147483648", INT32_MIN, INT32_MAX, std::string("stoi argument out of range")},
      {"-2147483649", INT32_MIN, INT32_MAX, std::string("stoi argument out of range")},
      // The range failure of the reader comes before the check that the digits fill the text.
      {"99999999999x", 0, 100, std::string("stoi argument out of range")},
      {"", 0, 100, std::string("invalid stoi argument")},
      {"x1", 0, 100, std::string("invalid stoi argument")},
      {" ", 0, 100, std::string("invalid stoi argument")},
  };
  // The lambda captures testCase by reference and runs at once inside outcomeOf, so the reference
  // never outlives the loop step.
  for (const BoundedCase& testCase : cases) {
    EXPECT_EQ(outcomeOf([&] {
                return ParseIntInRange(testCase.text, testCase.minimum, testCase.maximum);
              }),
              testCase.expected)
        << '"' << testCase.text << '"';
  }
}

}  // namespace
}  // namespace halvex::desktop_tools
