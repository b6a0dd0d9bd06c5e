// UTF-8 text helpers: character caps, Unicode white space, repair of invalid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velaro::util {

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subpart replaced by U+FFFD, as browsers decode UTF-8.
std::string replace_invalid_utf8(std::string_view text);

// The first `n` Unicode scalar values of `text`. Ill-formed input is repaired first
// (each U+FFFD counts as one character), so the result is always valid UTF-8.
std::string take_chars(std::string_view text, std::size_t n);

// Number of Unicode scalar values, counting each ill-formed subpart as one.
std::size_t count_chars(std::string_view text);

// Membership in the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// General Category Cf (format characters: the bidi controls, zero-width marks, tags).
bool is_unicode_format_char(char32_t cp);

// General Category Cc: U+0000 to U+001F and U+007F to U+009F.
bool is_unicode_control_char(char32_t cp);

// Whether `text` holds a Cc character (a NUL included).
bool has_control_char(std::string_view text);

// `text` without Unicode white space at either end. Ill-formed bytes are kept as they are.
std::string_view trim_white_space(std::string_view text);

// Runs of Unicode white space become one space; none is left at either end.
std::string collapse_white_space(std::string_view text);

// Decodes one scalar value at `text[pos]` and advances `pos`. An ill-formed subpart gives
// U+FFFD and advances past that subpart only. `pos` must be below `text.size()`.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// ASCII letters to lower case; other bytes as they are.
std::string ascii_lowercase(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace velaro::util
