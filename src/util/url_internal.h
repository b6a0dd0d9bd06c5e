// Pieces the URL parser's files share: character classes, percent-encode sets,
// schemes, and the host and IP address parsers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/url.h"

namespace velaro::util::url_detail {

// ---------------------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr int kEof = -1;

// Or-ing 0x20 folds ASCII capitals onto small letters, so one range test covers both cases; kEof
// (-1) stays -1 under the or, so it is never taken for a letter.
constexpr bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
// Expects a byte that passed is_hex; for 'F', 0x46 | 0x20 is 'f', giving 15. Any other byte gives
// a meaningless value.
constexpr int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

using EncodeSet = std::array<bool, 256>;

// Every set starts with the C0 controls, DEL and all bytes from 0x80 up, since c > 0x7E covers
// 0x7F too; `extra` only adds bytes to that base.
constexpr EncodeSet make_set(std::string_view extra) {
  EncodeSet set{};
  for (int c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7E;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet kC0Set = make_set("");
constexpr EncodeSet kFragmentSet = make_set(" \"<>`");
constexpr EncodeSet kQuerySet = make_set(" \"#<>");
constexpr EncodeSet kSpecialQuerySet = make_set(" \"#<>'");
constexpr EncodeSet kPathSet = make_set(" \"#<>?^`{}");
constexpr EncodeSet kUserinfoSet = make_set(" \"#<>?^`{}/:;=@[\\]|");

// Bytes that a state copies as they are: neither encoded nor ending the part.
constexpr EncodeSet make_plain(const EncodeSet& set, std::string_view stops) {
  // A byte is plain when its set leaves it unencoded and it is not one of `stops`; the parser's
  // copy_run copies runs of such bytes in one append.
  EncodeSet plain{};
  for (int c = 0; c < 256; ++c) plain[c] = !set[c];
  for (char c : stops) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}

constexpr EncodeSet kPathPlain = make_plain(kPathSet, "/?#");
// Special schemes treat a backslash as a path separator, so it must end the run as well.
constexpr EncodeSet kSpecialPathPlain = make_plain(kPathSet, "/\\?#");
constexpr EncodeSet kQueryPlain = make_plain(kQuerySet, "#");
constexpr EncodeSet kSpecialQueryPlain = make_plain(kSpecialQuerySet, "#");
constexpr EncodeSet kFragmentPlain = make_plain(kFragmentSet, "");
// The space stops the run because the opaque-path state must look at the byte after each space
// before writing it.
constexpr EncodeSet kOpaquePathPlain = make_plain(kC0Set, "?# ");

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Encoded bytes take two uppercase hex digits, high nibble first: 0xC3 gives c >> 4 = 12 and c &
// 15 = 3, so "%C3".
inline void encode_byte(std::string& out, unsigned char c, const EncodeSet& set) {
  if (set[c]) {
    const char buf[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
    out.append(buf, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

inline void encode_bytes(std::string& out, std::string_view in, const EncodeSet& set) {
  for (char c : in) encode_byte(out, static_cast<unsigned char>(c), set);
}

// parse_host applies this test to opaque hosts of non-special schemes; a single match makes the
// whole host fail.
constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains forbid more than opaque hosts: all C0 controls, '%' and DEL as well. domain_to_ascii
// checks its output against this.
constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------
// Schemes

enum class Scheme : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Switching on length first means each input is compared with at most two literals. Matching is
// exact, so the parser lowercases scheme bytes before calling this.
inline Scheme classify(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return Scheme::kWs;
      break;
    case 3:
      if (s == "wss") return Scheme::kWss;
      if (s == "ftp") return Scheme::kFtp;
      break;
    case 4:
      if (s == "http") return Scheme::kHttp;
      if (s == "file") return Scheme::kFile;
      break;
    case 5:
      if (s == "https") return Scheme::kHttps;
      break;
    default:
      break;
  }
  return Scheme::kOther;
}

// -1 means no default port (file and other schemes); the port state stores a port equal to this
// value as -1, so it is not serialised.
inline int default_port(Scheme s) {
  switch (s) {
    case Scheme::kHttp:
    case Scheme::kWs:
      return 80;
    case Scheme::kHttps:
    case Scheme::kWss:
      return 443;
    case Scheme::kFtp:
      return 21;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------------------
// Hosts (url_host.cpp) and IP addresses (url_ip.cpp)

// Parses a host into its serialisation and kind; `scratch` is storage reused between calls.
bool parse_host(std::string_view input, bool not_special, std::string& host, HostKind& kind,
                std::string& scratch);

bool ends_in_number(std::string_view s);
bool parse_ipv4(std::string_view s, std::uint32_t& address);
void serialize_ipv4(std::uint32_t address, std::string& out);
// `address` receives eight 16-bit pieces, most significant first; the input has no brackets.
bool parse_ipv6(std::string_view s, std::array<std::uint16_t, 8>& address);
void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out);

}  // namespace velaro::util::url_detail
