/*
 * Reads and writes IP address hosts. ends_in_number decides from a domain's last dot-separated
 * part whether the whole host must be an IPv4 address; parse_ipv4 then splits it on dots, reads
 * each part in decimal, octal or hex through parse_ipv4_number and combines the parts into one
 * 32-bit value, and serialize_ipv4 writes it as four dotted decimal bytes. parse_ipv6 fills eight
 * 16-bit pieces, handling one "::" and a dotted IPv4 tail, and serialize_ipv6 writes them in
 * lowercase hex inside brackets, compressing the first longest zero run. parse_host calls these
 * after domain mapping or for bracketed input.
 */
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/url_internal.h"

namespace velaro::util::url_detail {

// ---------------------------------------------------------------------------------------
// IPv4 and IPv6

// Parses one IPv4 part; values above 2^40 saturate (every such value fails later anyway).
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  // An empty part fails, as in "1..2"; the caller has already dropped one trailing dot.
  if (s.empty()) return false;
  int radix = 10;
  // A "0x" prefix selects hex; "0x" alone leaves nothing to read, so the loop does not run and the
  // value is 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  value = 0;
  for (char ch : s) {
    const int c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      d = hex_value(c);
    } else {
      if (!is_digit(c) || (radix == 8 && c > '7')) return false;
      d = c - '0';
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Saturating also keeps the next multiply from overflowing: 2^40 * 16 + 15 still fits in 64
    // bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return true;
}

// One trailing dot is ignored, so "1.2.3.4." is judged by "4" and "example.com." by "com".
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // a lone "." has one empty part
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // A last part that is empty even after that one dot is dropped, as in "a..", means the host is
  // not numeric.
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
  // All digits is enough, even when too large or invalid octal such as "09"; parse_ipv4 then
  // rejects it, and the host fails rather than being kept as a domain.
  if (digits) return true;
  std::uint64_t v;
  // A part that is not all digits counts only if it parses as a number, in practice hex such as
  // "0x1F"; "com" fails and the host stays a domain.
  return parse_ipv4_number(last, v);
}

bool parse_ipv4(std::string_view s, std::uint32_t& address) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    // A fifth part fails, so at most four numbers are ever stored.
    if (count == 4) return false;
    if (!parse_ipv4_number(s.substr(start, dot - start), numbers[count])) return false;
    ++count;
    if (dot == s.size()) break;
    start = dot + 1;
  }
  // Every part before the last names exactly one byte, so must be at most 255.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last part fills all remaining bytes: one part allows 2^32, four parts 2^8. "1.65536" has
  // count 2 and limit 2^24, and gives 0x01000000 + 0x10000, which prints as 1.1.0.0.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  // Leading part i lands in byte 3 - i, the first part in the top byte.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

// The top byte is written first; no brackets or trailing dot.
void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
}

bool parse_ipv6(std::string_view s, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  std::size_t piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : kEof; };
  // A leading colon is only valid as "::"; then piece and compress both become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (at(p) != kEof) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      // A second "::" fails; a lone ':' reaches here only right after the separator consumed
      // below, so this branch marks where the "::" gap starts.
      if (compress != -1) return false;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth is left unread, and the check below fails on
    // it.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dot after a group means the group starts an IPv4 tail: p rewinds to its first digit and
    // the tail is reread as decimal. It needs two pieces, hence piece > 6 fails.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != kEof) {
        int part = -1;
        if (seen > 0) {
          // Every part after the first needs a leading dot, and there are at most four parts.
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_digit(at(p))) return false;
        while (is_digit(at(p))) {
          const int d = at(p) - '0';
          if (part == -1) {
            part = d;
          } else if (part == 0) {
            return false;
          } else {
            part = part * 10 + d;
          }
          if (part > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon that ends the input, as in "1::2:", fails.
      if (at(p) == kEof) return false;
    } else if (at(p) != kEof) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces written after "::" are moved to the end, back to front. For "1::2", compress is 1
    // and piece is 2: one swap moves address[1] into address[7], giving 1,0,0,0,0,0,0,2.
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" the address must have exactly eight pieces.
    return false;
  }
  return true;
}

// best_len starts at 1 so a single zero piece is never compressed, and the strict > keeps the
// first of equally long runs.
void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // After "::" the rest of that zero run is skipped; the first non-zero piece clears the flag.
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // Mid-address only one ':' is written, since the piece before already wrote its trailing
    // colon; a run at the end gives "[1::]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[5];
    int len = 0;
    bool started = false;
    // Leading zero digits are dropped, but the last nibble is always written, so a zero piece
    // prints as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (a[i] >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        buf[len++] = "0123456789abcdef"[d];
        started = true;
      }
    }
    out.append(buf, static_cast<std::size_t>(len));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

}  // namespace velaro::util::url_detail
