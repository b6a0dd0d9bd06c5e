#include "util/text.h"

#include <gtest/gtest.h>

namespace velaro::util {
namespace {

TEST(TakeChars, CountsScalarValuesNotBytes) {
  const std::string text = "Ảnh cưới";  // eight characters, precomposed
  EXPECT_EQ(take_chars(text, 3), "Ảnh");
  EXPECT_EQ(take_chars(text, 3).size(), 5u);
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars("😀x", 1), "😀");  // beyond the BMP: one character, four bytes
  EXPECT_EQ(count_chars(text), 8u);
}

TEST(TakeChars, RepairsIllFormedInputAndCountsEachSubpartOnce) {
  EXPECT_EQ(take_chars("ab\xFF"
                       "cd",
                       3),
            "ab\xEF\xBF\xBD");
  // A truncated three-byte sequence is one subpart, so one character.
  EXPECT_EQ(take_chars("\xE1\xBA"
                       "x",
                       2),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(take_chars("a\xC3", 5), "a\xEF\xBF\xBD");
}

TEST(Utf8, ReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"Vi\xE1\xBB\x87t", "Vi\xE1\xBB\x87t"},
      {"\xF0\x90\x80"
       "A",
       r + "A"},                            // truncated four-byte form: one
      {"\xC0\xAF", r + r},                  // overlong lead bytes: one each
      {"\xED\xA0\x80", r + r + r},          // a surrogate: ED cannot take A0
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE1\x80", r},                      // cut off at the end
      {"a\x80"
       "b",
       "a" + r + "b"},  // stray continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(WhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                      0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Look-alikes that are not White_Space.
  for (char32_t cp : {0x200B, 0x180E, 0xFEFF, 0x1C, 0x00}) {
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(WhiteSpace, TrimsBothEnds) {
  EXPECT_EQ(trim_white_space("  word  "), "word");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 a b\xE2\x80\xA8\t"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B stays
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("a\xFF "), "a\xFF");  // a stray byte is text, not space
}

TEST(WhiteSpace, CollapsesRunsToOneSpace) {
  EXPECT_EQ(collapse_white_space("  a  \t b  "), "a b");
  EXPECT_EQ(collapse_white_space("x\r\ny"), "x y");
  EXPECT_EQ(collapse_white_space("Báo\xC2\xA0\xC2\xA0"
                                 "cáo\xE3\x80\x80"),
            "Báo cáo");
  EXPECT_EQ(collapse_white_space("   "), "");
}

TEST(EqualsIgnoringAsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("tarvik", "tarvik:"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@[", "`{"));              // neighbours of the letters
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é
}

}  // namespace
}  // namespace velaro::util
