/*
 * Checks the strict JSON reader and the two writers in util/json.h. parse_strict_json must take
 * exactly one value with JSON white space around it, and must refuse duplicate keys at any depth,
 * invalid UTF-8, numbers too large for a double, trailing commas, comments and nesting past a
 * fixed depth. to_compact_json and to_settings_file_text are pinned to exact output bytes, so any
 * change to either format shows up as a string difference.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace velaro::util {
namespace {

TEST(StrictJson, AcceptsOneValueWithJsonWhiteSpaceAround) {
  for (const char* text : {" {\"theme\":\"dark\"} \r\n", "[\"light\"]", "\"x\"", "null", "\t0\n",
                           "[{\"k\":1},{\"k\":2}]", "{\"a\":{\"a\":1}}", "{\"s\":\"Ảnh\"}"}) {
    EXPECT_TRUE(parse_strict_json(text).has_value()) << text;
  }
  // The parsed value is an object, and at() returns its member, which is compared with the string
  // through nlohmann's equality.
  EXPECT_EQ(parse_strict_json("{\"theme\":\"dark\"}")->at("theme"), "dark");
}

TEST(StrictJson, RefusesWhatTheSettingsFileMustNotHold) {
  const char* cases[] = {
      "",
      "  \n",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} {}",           // a second value
      "{}x",
      "{}\f",                               // form feed is not JSON white space
      "{\"theme\":\"a\",\"theme\":\"b\"}",  // key given twice
      "{\"o\":{\"k\":1,\"k\":2}}",          // ... also deeper down
      "[{\"k\":1},{\"k\":1,\"k\":2}]",      // ... and inside an array
      "{\"s\":\"\xFF\"}",                   // invalid UTF-8 in a string
      "{\"n\":1e400}",                      // no double holds it
      "[1,]",
      "{\"a\":1,}",
      "// comment\n{}",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_strict_json(text).has_value()) << text;
  }
}

TEST(StrictJson, BoundsNesting) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 128 levels is the deepest accepted and 129 is refused, which pins the limit at exactly 128.
  EXPECT_TRUE(parse_strict_json(nested(128)).has_value());
  EXPECT_FALSE(parse_strict_json(nested(129)).has_value());
  // Half a million brackets would exhaust the stack of a plain recursive descent, so the depth
  // limit must refuse before going that deep.
  EXPECT_FALSE(parse_strict_json(nested(500000)).has_value());  // no stack overflow either
  // The braces are never closed, so this input has to fail on depth or on the missing ends.
  EXPECT_FALSE(parse_strict_json(std::string(200, '{')).has_value());
}

TEST(CompactJson, SortsMapKeysAndNeverThrows) {
  nlohmann::json value = {{"theme", "dark"}, {"dl_dir", "/tmp/Ảnh"}, {"b", {true, nullptr}}};
  EXPECT_EQ(to_compact_json(value),
            "{\"b\":[true,null],\"dl_dir\":\"/tmp/Ảnh\",\"theme\":\"dark\"}");
  // An invalid byte inside a string is replaced in the output rather than making the dump throw.
  EXPECT_EQ(to_compact_json(nlohmann::json("a\xFF"
                                           "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(to_compact_json(nlohmann::json("q\"\\\n\x01")), "\"q\\\"\\\\\\n\\u0001\"");
}

TEST(CompactJson, OrderedRecordsKeepTheirKeyOrder) {
  nlohmann::ordered_json entry;
  entry["id"] = "d1";
  entry["name"] = "a.pdf";
  entry["done"] = 5;
  // ordered_json keeps insertion order, so the keys come out as id, name, done, exactly as they
  // were set.
  EXPECT_EQ(to_compact_json(entry), "{\"id\":\"d1\",\"name\":\"a.pdf\",\"done\":5}");
}

TEST(SettingsFileText, IsFourLinesWithoutFinalBreak) {
  // Two-space indent, one key per line, the backslash doubled by JSON escaping, and no newline
  // after the closing brace.
  EXPECT_EQ(to_settings_file_text("light", "D:\\Ảnh"),
            "{\n  \"theme\": \"light\",\n  \"dl_dir\": \"D:\\\\Ảnh\"\n}");
  EXPECT_EQ(to_settings_file_text("auto", ""), "{\n  \"theme\": \"auto\",\n  \"dl_dir\": \"\"\n}");
}

}  // namespace
}  // namespace velaro::util
