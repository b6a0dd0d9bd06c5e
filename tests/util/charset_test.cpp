// Text of a declared character set read as UTF-8.
#include "util/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velaro::util::decode_text;

TEST(Charset, DecodesByTheDeclaredCharset) {
  struct Case {
    std::string charset, bytes, text;
  } cases[] = {
      {"", "caf\xc3\xa9", "café"},
      {"utf-8", "caf\xe9!", "caf\uFFFD!"},  // malformed UTF-8 is replaced
      {"windows-1252", "caf\xe9 \x80 \x93x\x94", "café € “x”"},
      {"CP1252", "\x81", "\uFFFD"},  // a byte windows-1252 leaves undefined
      {"iso-8859-1", "caf\xe9 \x80", "café \u0080"},
      {"latin1", "\xe9", "é"},
      {"utf-16", std::string("\xff\xfe\x63\0a\0f\0\xe9\0", 10), "café"},
      {"utf-16", std::string("\xfe\xff\0c\0a\0f\0\xe9", 10), "café"},
      {"utf-16le", std::string("\xff\xfe{\0}\0", 6), "{}"},      // its mark goes too
      {"utf-16be", std::string("\0c\xd8\0\0!", 6), "c\uFFFD!"},  // a lone surrogate
      {"utf-16le", std::string("a\0b", 3), "a\uFFFD"},           // cut off at the end
      {"koi8-r", "\xf0\xd2\xc9", "При"},
      {"no-such-charset", "caf\xc3\xa9", "café"},  // unknown: as UTF-8
      {"utf-8//ignore", "caf\xe9", "caf\uFFFD"},   // no iconv suffixes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.charset), c.text) << c.charset;
  }
}

}  // namespace
