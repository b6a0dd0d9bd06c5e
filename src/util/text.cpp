/*
 * UTF-8 helpers built on sequence_length, which checks one sequence against the well-formed byte
 * ranges and also measures the maximal ill-formed subpart. decode_utf8, is_valid_utf8,
 * replace_invalid_utf8, count_chars and take_chars all advance by its lengths, so each ill-formed
 * subpart counts as one U+FFFD. The tests for white space, format and control characters work on
 * decoded scalar values. Trimming and collapsing call them through decode_utf8. The ASCII case
 * helpers work byte by byte and ignore the locale.
 */
#include "util/text.h"

namespace velaro::util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence that starts at `pos`, or 0 when none does.
// Also gives the length of the maximal ill-formed subpart through `bad_len`.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad_len) {
  // The caller keeps `pos` below `s.size()`.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // The narrowed ranges rule out overlong forms (E0 needs A0, F0 needs 90), surrogates (ED stops
  // at 9F) and values above U+10FFFF (F4 stops at 8F). C0, C1, F5 to FF and lone continuation
  // bytes reach the else branch with a bad length of 1.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  // `i` stops at the end of the text or at the first out-of-range byte. Example: E2 82 41 breaks
  // at i == 2, so bad_len is 2 and one U+FFFD covers E2 82, while 41 is read next.
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  // Only when every continuation byte passed does `i` reach need + 1.
  if (i == need + 1) return i;
  bad_len = i;
  return 0;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t len = sequence_length(text, pos, bad);
  if (len == 0) {
    pos += bad;
    return kReplacement;
  }
  const auto b0 = static_cast<unsigned char>(text[pos]);
  char32_t cp;
  if (len == 1) {
    cp = b0;
  } else if (len == 2) {
    // Each mask keeps the payload bits of the lead byte. Example: C3 A9 gives 0x03, then (0x03 <<
    // 6) | 0x29 = U+00E9.
    cp = b0 & 0x1F;
  } else if (len == 3) {
    cp = b0 & 0x0F;
  } else {
    cp = b0 & 0x07;
  }
  for (std::size_t i = 1; i < len; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // The branch is picked by the value's range. Example: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29
  // = A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII bytes skip the call to sequence_length.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence_length(text, pos, bad);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

namespace {

// Copies the character at pos, or U+FFFD for the ill-formed subpart there.
void append_repaired_char(std::string& out, std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t len = sequence_length(text, pos, bad);
  if (len == 0) {
    append_utf8(out, kReplacement);
    pos += bad;
  } else {
    out.append(text.substr(pos, len));
    pos += len;
  }
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // A starting size only: each bad byte can turn into three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_repaired_char(out, text, pos);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // Each decode step advances at least one byte, so the loop ends, and each scalar value or
  // ill-formed subpart adds one.
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_utf8(text, pos);
  return count;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t pos = 0;
  // Stops after `n` characters or at the end of the text; an `n` of zero gives an empty string.
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    append_repaired_char(out, text, pos);
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A, the spaces of different widths.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_unicode_format_char(char32_t cp) {
  // Unicode 15.1.
  struct Range {
    char32_t first, last;
  };
  // The ranges are ascending and do not overlap, so the scan can stop at the first range that
  // starts above `cp`.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Values below the first range are answered without the scan.
  if (cp < 0xAD) return false;
  for (const Range& r : kFormat) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

// The C0 block, DEL and the C1 block.
bool is_unicode_control_char(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Ill-formed bytes decode to U+FFFD, which is not a control character.
    if (is_unicode_control_char(decode_utf8(text, pos))) return true;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading side: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  // Trailing side: step back over one scalar value at a time.
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes, never before `begin`, to find where the
    // last sequence starts.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t probe = start;
    const char32_t cp = decode_utf8(text, probe);
    // If decoding from `start` does not end exactly at `end`, the tail is ill-formed and trimming
    // stops. Example: for "a" then 0x80, `start` backs up to 0, `probe` ends at 1 rather than 2,
    // and 0x80 is kept.
    if (probe != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (is_unicode_white_space(cp)) {
      // Set only once something has been written, so leading white space is dropped. A trailing
      // run is never written, because no later character flushes it.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    // Copies the original bytes, so ill-formed bytes (decoded as U+FFFD, which is not white space)
    // pass through unchanged.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

namespace {

// A byte-only mapping, so UTF-8 lead and continuation bytes are never changed.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Lowering keeps every byte in place, so strings of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace velaro::util
