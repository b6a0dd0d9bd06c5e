#include "util/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/text.h"

namespace velaro::util {

namespace {

// ---------------------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr int kEof = -1;

constexpr bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
constexpr int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

using EncodeSet = std::array<bool, 256>;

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
  EncodeSet plain{};
  for (int c = 0; c < 256; ++c) plain[c] = !set[c];
  for (char c : stops) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}

constexpr EncodeSet kPathPlain = make_plain(kPathSet, "/?#");
constexpr EncodeSet kSpecialPathPlain = make_plain(kPathSet, "/\\?#");
constexpr EncodeSet kQueryPlain = make_plain(kQuerySet, "#");
constexpr EncodeSet kSpecialQueryPlain = make_plain(kSpecialQuerySet, "#");
constexpr EncodeSet kFragmentPlain = make_plain(kFragmentSet, "");
constexpr EncodeSet kOpaquePathPlain = make_plain(kC0Set, "?# ");

constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void encode_byte(std::string& out, unsigned char c, const EncodeSet& set) {
  if (set[c]) {
    const char buf[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
    out.append(buf, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

void encode_bytes(std::string& out, std::string_view in, const EncodeSet& set) {
  for (char c : in) encode_byte(out, static_cast<unsigned char>(c), set);
}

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

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------
// Schemes

enum class Scheme : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

Scheme classify(std::string_view s) {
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

int default_port(Scheme s) {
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
// Windows drive letters and dot segments

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) { return s == "." || is_dot_2e(s); }

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_2e(s.substr(1))) || (s[3] == '.' && is_dot_2e(s.substr(0, 3)));
    case 6:
      return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Punycode (RFC 3492), for building and checking A-labels

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

bool punycode_encode(const std::u32string& input, std::string& out) {
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  std::size_t basic = 0;
  for (char32_t c : input) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  std::size_t handled = basic;
  if (basic > 0) out.push_back('-');
  while (handled < input.size()) {
    std::uint32_t m = UINT32_MAX;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    const std::uint64_t grow = static_cast<std::uint64_t>(m - n) * (handled + 1);
    if (grow > UINT32_MAX - delta) return false;
    delta += static_cast<std::uint32_t>(grow);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, static_cast<std::uint32_t>(handled + 1), handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  const std::size_t delim = input.rfind('-');
  std::size_t pos = 0;
  if (delim != std::string_view::npos) {
    for (std::size_t j = 0; j < delim; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return false;
      out.push_back(static_cast<unsigned char>(input[j]));
    }
    pos = delim + 1;
  }
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return false;
      const int c = static_cast<unsigned char>(input[pos++]);
      std::uint32_t digit;
      if (is_digit(c)) {
        digit = static_cast<std::uint32_t>(c - '0' + 26);
      } else if (is_alpha(c)) {
        digit = static_cast<std::uint32_t>((c | 0x20) - 'a');
      } else {
        return false;
      }
      if (digit > (UINT32_MAX - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > UINT32_MAX / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > UINT32_MAX - n) return false;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Domain to ASCII (UTS #46 through libidn2, with the URL Standard's settings)

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

bool has_deviation(std::u32string_view label) {
  for (char32_t c : label) {
    if (c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D || c == 0x1E9E) return true;
  }
  return false;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(decode_utf8(utf8, pos));
  return out;
}

bool starts_with_xn(std::string_view s) {
  return s.size() >= 4 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

// The URL Standard asks for nontransitional processing without the STD3 and hyphen rules.
// libidn2 adds the stricter IDNA2008 code point rules on top; where it refuses a label for
// those alone, its transitional mode (same mapping when no deviation character is present)
// gives the UTS #46 answer.
// Refusals that come from IDNA2008's rules (or its older Unicode data) and not from UTS #46.
bool is_idna2008_only(int rc) {
  return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE ||
         rc == IDN2_UNASSIGNED;
}

bool idn2_label(const std::string& label, std::u32string_view decoded, std::string& out, int& rc) {
  char* raw = nullptr;
  rc = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, IdnFree> hold(raw);
  if (rc != IDN2_OK && !has_deviation(decoded) && is_idna2008_only(rc)) {
    raw = nullptr;
    rc = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_TRANSITIONAL);
    hold.reset(raw);
  }
  if (rc != IDN2_OK) return false;
  out.append(raw);
  return true;
}

// The Unicode form of one processed label piece (an A-label or plain ASCII).
bool label_unicode(std::string_view ascii, std::u32string& out) {
  if (starts_with_xn(ascii)) {
    std::u32string decoded;
    if (!punycode_decode(ascii.substr(4), decoded)) return false;
    out += decoded;
    return true;
  }
  for (char c : ascii) out.push_back(static_cast<unsigned char>(to_lower(c)));
  return true;
}

// libidn2 always applies the hyphen and DNS length rules; the URL Standard applies neither.
// Such a label is processed in pieces (cut at hyphens and between two ASCII characters, where
// neither mapping nor normalisation can join them) and its A-label built from their
// Unicode forms.
bool piecewise_label(std::string_view label, std::string& out) {
  std::u32string whole;
  std::size_t piece_start = 0;
  auto flush = [&](std::size_t end) {
    const std::string_view piece = label.substr(piece_start, end - piece_start);
    const std::size_t at = piece_start;
    piece_start = end;
    if (piece.empty()) return true;
    bool ascii = true;
    for (char c : piece) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return label_unicode(piece, whole);
    std::string a_label;
    int rc = 0;
    const std::u32string decoded = to_u32(piece);
    if (idn2_label(std::string(piece), decoded, a_label, rc)) return label_unicode(a_label, whole);
    // A mark after a hyphen does not lead the label; a digit in front (which composes with
    // nothing) lets libidn2 map the piece, and is dropped again.
    if (rc != IDN2_LEADING_COMBINING || at == 0) return false;
    a_label.clear();
    if (!idn2_label("0" + std::string(piece), decoded, a_label, rc)) return false;
    std::u32string unicode;
    if (!label_unicode(a_label, unicode) || unicode.empty() || unicode[0] != '0') return false;
    whole.append(unicode, 1);
    return true;
  };
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    // Sharp s and final sigma stand alone too: they are valid as they are, and cutting
    // them out lets the transitional fallback treat the rest.
    const bool sharp_s =
        c == 0xC3 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) == 0x9F;
    const bool final_sigma =
        c == 0xCF && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) == 0x82;
    if (sharp_s || final_sigma) {
      if (!flush(i)) return false;
      whole.push_back(sharp_s ? 0xDF : 0x3C2);
      piece_start = i + 2;
      ++i;
    } else if (c == '-') {
      if (!flush(i)) return false;
      whole.push_back('-');
      piece_start = i + 1;
    } else if (c < 0x80 && i > piece_start && static_cast<unsigned char>(label[i - 1]) < 0x80) {
      if (!flush(i)) return false;
    }
  }
  if (!flush(label.size())) return false;
  bool ascii_only = true;
  for (char32_t c : whole) ascii_only = ascii_only && c < 0x80;
  if (ascii_only) {
    for (char32_t c : whole) out.push_back(static_cast<char>(c));
    return true;
  }
  out += "xn--";
  return punycode_encode(whole, out);
}

// Mappings that newer UTS #46 tables have and libidn2's older ones lack.
char32_t premap(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(to_lower(static_cast<char>(cp)));
  if (cp == 0x1E9E) return 0xDF;  // capital sharp s, formerly "ss"
  // Default-ignorable fillers and format characters that are now ignored (0: drop).
  if (cp == 0x115F || cp == 0x1160 || cp == 0x3164 || cp == 0xFFA0 || cp == 0x17B4 ||
      cp == 0x17B5 || (cp >= 0x1D173 && cp <= 0x1D17A)) {
    return 0;
  }
  // Capitals whose small letters came later, and Georgian capitals and Mtavruli, map to
  // their small letters.
  if (cp == 0x2132) return 0x214E;
  if (cp == 0x2183) return 0x2184;
  if (cp == 0x04C0) return 0x04CF;
  if ((cp >= 0x10A0 && cp <= 0x10C5) || cp == 0x10C7 || cp == 0x10CD) return cp - 0x10A0 + 0x2D00;
  if ((cp >= 0x1C90 && cp <= 0x1CBA) || (cp >= 0x1CBD && cp <= 0x1CBF)) return cp - 0x1C90 + 0x10D0;
  return cp;
}

constexpr std::size_t kMaxIdnaLabel = 4096;

bool process_label(std::string_view label, std::string& out) {
  bool ascii = true;
  for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !starts_with_xn(label)) {
    for (char c : label) out.push_back(to_lower(c));
    return true;
  }
  // Punycode is quadratic; no real label comes near this, so a giant one is refused.
  if (label.size() > kMaxIdnaLabel) return false;
  std::string lowered;
  lowered.reserve(label.size());
  for (std::size_t pos = 0; pos < label.size();) {
    const char32_t cp = premap(decode_utf8(label, pos));
    if (cp != 0) append_utf8(lowered, cp);
  }
  if (lowered.empty()) return true;  // only ignored characters
  // An A-label holds ASCII only, and its content must be valid Punycode for non-ASCII text.
  if (starts_with_xn(lowered) && !ascii) return false;
  std::u32string decoded;
  if (ascii) {
    if (!punycode_decode(std::string_view(lowered).substr(4), decoded) || decoded.empty())
      return false;
    bool all_ascii = true;
    for (char32_t c : decoded) all_ascii = all_ascii && c < 0x80;
    if (all_ascii) return false;
  } else {
    decoded = to_u32(lowered);
  }
  const std::size_t mark = out.size();
  int rc = 0;
  bool ok = idn2_label(lowered, decoded, out, rc);
  bool joiner = false;
  for (char32_t c : decoded) joiner = joiner || c == 0x200C || c == 0x200D;
  if (!ok && !ascii &&
      ((is_idna2008_only(rc) && has_deviation(decoded) && !joiner) || rc == IDN2_TOO_BIG_LABEL ||
       rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_2HYPHEN ||
       rc == IDN2_HYPHEN_STARTEND)) {
    out.resize(mark);
    ok = piecewise_label(lowered, out);
  }
  if (!ok) return false;
  // Without the hyphen rules a label still must not read as an A-label once decoded.
  const std::string_view result = std::string_view(out).substr(mark);
  if (starts_with_xn(result)) {
    std::u32string unicode;
    if (!punycode_decode(result.substr(4), unicode)) return false;
    if (unicode.size() >= 4 && unicode[0] == 'x' && unicode[1] == 'n' && unicode[2] == '-' &&
        unicode[3] == '-') {
      return false;
    }
  }
  return true;
}

bool domain_to_ascii(std::string_view domain, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // An ASCII domain is only lowercased: its A-labels are not checked.
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = to_lower(domain[i]);
  } else {
    // Split on the full stop and the three characters that map to it.
    std::size_t start = 0;
    std::size_t pos = 0;
    auto flush = [&](std::size_t end) {
      return process_label(domain.substr(start, end - start), out);
    };
    while (pos < domain.size()) {
      const std::size_t here = pos;
      const char32_t cp = decode_utf8(domain, pos);
      if (cp == '.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
        if (!flush(here)) return false;
        out.push_back('.');
        start = pos;
      }
    }
    if (!flush(domain.size())) return false;
  }
  if (out.empty()) return false;
  for (char c : out) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// IPv4 and IPv6

// Parses one IPv4 part; values above 2^40 saturate (every such value fails later anyway).
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  int radix = 10;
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
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return true;
}

bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // a lone "." has one empty part
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  std::uint64_t v;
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
    if (count == 4) return false;
    if (!parse_ipv4_number(s.substr(start, dot - start), numbers[count])) return false;
    ++count;
    if (dot == s.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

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
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (at(p) != kEof) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != kEof) {
        int part = -1;
        if (seen > 0) {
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
      if (at(p) == kEof) return false;
    } else if (at(p) != kEof) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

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
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[5];
    int len = 0;
    bool started = false;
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

// ---------------------------------------------------------------------------------------
// The record being built

struct Record {
  std::string scheme;
  Scheme type = Scheme::kOther;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  std::string host;  // serialised
  std::int32_t port = -1;
  bool opaque_path = false;
  std::string path;  // "/seg/seg" for lists, the text itself for opaque paths
  std::uint32_t path_count = 0;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  std::string scratch;  // host parsing

  void reset() {
    scheme.clear();
    type = Scheme::kOther;
    username.clear();
    password.clear();
    host_kind = HostKind::kNone;
    host.clear();
    port = -1;
    opaque_path = false;
    path.clear();
    path_count = 0;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }

  bool special() const { return type != Scheme::kOther; }

  std::string_view first_segment() const {
    if (path_count == 0) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? end : end - 1);
  }

  void shorten_path() {
    if (type == Scheme::kFile && path_count == 1 && is_normalized_drive_letter(first_segment()))
      return;
    if (path_count == 0) return;
    path.resize(path.rfind('/'));
    --path_count;
  }
};

bool parse_host(std::string_view input, bool not_special, Record& r) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    r.host.clear();
    serialize_ipv6(address, r.host);
    r.host_kind = HostKind::kIpv6;
    return true;
  }
  if (not_special) {
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return false;
    }
    r.host.clear();
    encode_bytes(r.host, input, kC0Set);
    r.host_kind = r.host.empty() ? HostKind::kEmpty : HostKind::kOpaque;
    return true;
  }
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    r.scratch = percent_decode(input);
    if (!is_valid_utf8(r.scratch)) r.scratch = replace_invalid_utf8(r.scratch);
    domain = r.scratch;
  }
  if (!domain_to_ascii(domain, r.host)) return false;
  if (ends_in_number(r.host)) {
    std::uint32_t address;
    if (!parse_ipv4(r.host, address)) return false;
    r.host.clear();
    serialize_ipv4(address, r.host);
    r.host_kind = HostKind::kIpv4;
    return true;
  }
  r.host_kind = HostKind::kDomain;
  return true;
}

enum class State : std::uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Trims C0 controls and spaces, drops tabs and newlines, and repairs invalid UTF-8.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Eight bytes at a time: any byte with its high bit set, any tab, LF or CR.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_byte = [](std::uint64_t w, std::uint64_t b) {
    const std::uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
  };
  std::uint64_t high = 0, controls = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, input.data() + i, 8);
    high |= w & kHighs;
    controls |= has_byte(w, '\t') | has_byte(w, '\n') | has_byte(w, '\r');
  }
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    high |= c & 0x80;
    controls |= c == '\t' || c == '\n' || c == '\r';
  }
  const bool strip = controls != 0;
  const bool repair = high != 0 && !is_valid_utf8(input);
  if (!strip && !repair) return input;
  storage.clear();
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  }
  if (repair) storage = replace_invalid_utf8(storage);
  return storage;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The parser

class UrlParser {
 public:
  static std::optional<Url> run(std::string_view raw, const Url* base);

 private:
  static void copy_authority(Record& r, const Url& base);
  static void copy_path(Record& r, const Url& base);
  static void copy_query(Record& r, const Url& base);
  static std::optional<Url> assemble(const Record& r);
};

void UrlParser::copy_authority(Record& r, const Url& base) {
  r.username.assign(base.username_view());
  r.password.assign(base.password_view());
  r.host_kind = base.host_kind_;
  r.host.assign(base.hostname_view());
  r.port = base.port_;
}

void UrlParser::copy_path(Record& r, const Url& base) {
  const std::string_view path = base.pathname_view();
  r.path.assign(path);
  r.opaque_path = base.opaque_path_;
  r.path_count = 0;
  if (!r.opaque_path) {
    for (char c : path) r.path_count += c == '/';
  }
}

void UrlParser::copy_query(Record& r, const Url& base) {
  const auto q = base.query_view();
  r.has_query = q.has_value();
  r.query.assign(q.value_or(std::string_view()));
}

std::optional<Url> UrlParser::assemble(const Record& r) {
  const std::size_t size = r.scheme.size() + r.username.size() + r.password.size() + r.host.size() +
                           r.path.size() + r.query.size() + r.fragment.size() + 16;
  // Offsets are 32-bit; an address of 4 GiB is refused rather than mis-sliced.
  if (size >= Url::kAbsent) return std::nullopt;
  Url url;
  std::string& h = url.href_;
  h.reserve(size);
  h = r.scheme;
  url.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  if (r.host_kind != HostKind::kNone) {
    h += "//";
    url.username_start_ = static_cast<std::uint32_t>(h.size());
    h += r.username;
    url.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!r.password.empty()) {
      h.push_back(':');
      h += r.password;
    }
    url.password_end_ = static_cast<std::uint32_t>(h.size());
    if (!r.username.empty() || !r.password.empty()) h.push_back('@');
    url.host_start_ = static_cast<std::uint32_t>(h.size());
    h += r.host;
    url.host_end_ = static_cast<std::uint32_t>(h.size());
    if (r.port >= 0) {
      char digits[6];
      int len = 0;
      for (int v = r.port; len == 0 || v > 0; v /= 10)
        digits[len++] = static_cast<char>('0' + v % 10);
      h.push_back(':');
      while (len > 0) h.push_back(digits[--len]);
    }
  } else {
    const auto at = static_cast<std::uint32_t>(h.size());
    url.username_start_ = url.username_end_ = url.password_end_ = url.host_start_ = url.host_end_ =
        at;
    // A path whose first segment is empty must not read as an authority.
    if (!r.opaque_path && r.path_count > 1 && r.path.size() >= 2 && r.path[1] == '/') h += "/.";
  }
  url.path_start_ = static_cast<std::uint32_t>(h.size());
  h += r.path;
  url.query_start_ = Url::kAbsent;
  if (r.has_query) {
    url.query_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h += r.query;
  }
  url.fragment_start_ = Url::kAbsent;
  if (r.has_fragment) {
    url.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h += r.fragment;
  }
  url.port_ = r.port;
  url.host_kind_ = r.host_kind;
  url.opaque_path_ = r.opaque_path;
  return url;
}

std::optional<Url> UrlParser::run(std::string_view raw, const Url* base) {
  thread_local std::string storage;
  thread_local Record record;
  const std::string_view in = preprocess(raw, storage);
  Record& r = record;
  r.reset();

  const auto n = static_cast<std::ptrdiff_t>(in.size());
  std::ptrdiff_t p = 0;
  State state = State::kSchemeStart;
  std::ptrdiff_t buf = 0;  // start of the pending buffer, as an index into `in`
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool segment_open = false;
  std::size_t segment_start = 0;
  std::string_view pending_segment;  // a drive letter carried from the file host state

  const std::string_view base_scheme = base ? base->scheme_view() : std::string_view();
  const bool base_is_file = base && base_scheme == "file";

  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };
  auto slice = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return in.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  auto start_query = [&] {
    r.has_query = true;
    r.query.clear();
    state = State::kQuery;
  };
  auto start_fragment = [&] {
    r.has_fragment = true;
    r.fragment.clear();
    state = State::kFragment;
  };
  // Copies the run of plain bytes that starts at p and leaves p on its last byte.
  auto copy_run = [&](std::string& out, const EncodeSet& plain) {
    std::ptrdiff_t j = p + 1;
    while (j < n && plain[static_cast<unsigned char>(in[static_cast<std::size_t>(j)])]) ++j;
    out.append(in.data() + p, static_cast<std::size_t>(j - p));
    p = j - 1;
  };
  auto take_base_scheme = [&] {
    r.scheme.assign(base_scheme);
    r.type = classify(r.scheme);
  };

  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          r.scheme.push_back(to_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          std::ptrdiff_t j = p;
          for (int d = c; is_alpha(d) || is_digit(d) || d == '+' || d == '-' || d == '.';
               d = at(++j)) {
            r.scheme.push_back(to_lower(static_cast<char>(d)));
          }
          p = j - 1;
        } else if (c == ':') {
          r.type = classify(r.scheme);
          if (r.type == Scheme::kFile) {
            state = State::kFile;
          } else if (r.special() && base && base_scheme == r.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (r.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            r.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          r.scheme.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (!base || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_ && c == '#') {
          take_base_scheme();
          copy_path(r, *base);
          copy_query(r, *base);
          start_fragment();
        } else if (!base_is_file) {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          buf = p + 1;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        take_base_scheme();
        if (c == '/' || (r.special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(r, *base);
          copy_path(r, *base);
          copy_query(r, *base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            r.shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (r.special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
          buf = p + 1;
        } else {
          copy_authority(r, *base);
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          buf = p;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? r.password : r.username) += "%40";
          at_sign_seen = true;
          for (const char ch : slice(buf, p)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? r.password : r.username,
                        static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buf = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (at_sign_seen && buf == p) return std::nullopt;
          p = buf - 1;
          state = State::kHost;
        } else {
          // Skip ahead to the next byte that means something here.
          while (p + 1 < n) {
            const int d = at(p + 1);
            if (d == '@' || d == '/' || d == '?' || d == '#' || d == '\\') break;
            ++p;
          }
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buf == p) return std::nullopt;
          if (!parse_host(slice(buf, p), !r.special(), r)) return std::nullopt;
          state = State::kPort;
          buf = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (r.special() && buf == p) return std::nullopt;
          if (!parse_host(slice(buf, p), !r.special(), r)) return std::nullopt;
          state = State::kPathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        } else {
          while (p + 1 < n) {
            const int d = at(p + 1);
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '\\' || d == '[' || d == ']')
              break;
            ++p;
          }
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          // Digits accumulate in the input; the value is read at the end.
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (buf != p) {
            std::uint32_t value = 0;
            for (const char ch : slice(buf, p)) {
              value = value * 10 + static_cast<std::uint32_t>(ch - '0');
              if (value > 65535) return std::nullopt;
            }
            r.port = static_cast<int>(value) == default_port(r.type)
                         ? -1
                         : static_cast<std::int32_t>(value);
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        r.scheme = "file";
        r.type = Scheme::kFile;
        r.host_kind = HostKind::kEmpty;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_is_file) {
          r.host_kind = base->host_kind_;
          r.host.assign(base->hostname_view());
          copy_path(r, *base);
          copy_query(r, *base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            if (!starts_with_drive_letter(rest(p))) {
              r.shorten_path();
            } else {
              r.path.clear();
              r.path_count = 0;
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          buf = p + 1;
        } else {
          if (base_is_file) {
            r.host_kind = base->host_kind_;
            r.host.assign(base->hostname_view());
            if (!starts_with_drive_letter(rest(p))) {
              const std::string_view base_path = base->pathname_view();
              const std::size_t end = base_path.find('/', 1);
              const std::string_view first =
                  base_path.empty()
                      ? base_path
                      : base_path.substr(1, end == std::string_view::npos ? end : end - 1);
              if (!base->opaque_path_ && !base_path.empty() && is_normalized_drive_letter(first)) {
                r.path.push_back('/');
                r.path += first;
                r.path_count = 1;
              }
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = slice(buf, p);
          --p;
          if (is_drive_letter(buffer)) {
            pending_segment = buffer;
            state = State::kPath;
          } else if (buffer.empty()) {
            r.host_kind = HostKind::kEmpty;
            r.host.clear();
            state = State::kPathStart;
          } else {
            if (!parse_host(buffer, false, r)) return std::nullopt;
            if (r.host_kind == HostKind::kDomain && r.host == "localhost") {
              r.host_kind = HostKind::kEmpty;
              r.host.clear();
            }
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (r.special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        if (!segment_open) {
          r.path.push_back('/');
          segment_start = r.path.size();
          segment_open = true;
          if (!pending_segment.empty()) {
            r.path += pending_segment;
            pending_segment = {};
          }
        }
        const bool slash = c == '/' || (r.special() && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          const std::string_view segment = std::string_view(r.path).substr(segment_start);
          if (is_double_dot(segment)) {
            r.path.resize(segment_start - 1);
            r.shorten_path();
            if (!slash) {
              r.path.push_back('/');
              ++r.path_count;
            }
          } else if (is_single_dot(segment)) {
            if (slash) {
              r.path.resize(segment_start - 1);
            } else {
              r.path.resize(segment_start);
              ++r.path_count;
            }
          } else {
            if (r.type == Scheme::kFile && r.path_count == 0 && is_drive_letter(segment)) {
              r.path[segment_start + 1] = ':';
            }
            ++r.path_count;
          }
          segment_open = false;
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          const EncodeSet& plain = r.special() ? kSpecialPathPlain : kPathPlain;
          if (plain[static_cast<unsigned char>(c)]) {
            copy_run(r.path, plain);
          } else {
            encode_byte(r.path, static_cast<unsigned char>(c), kPathSet);
          }
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost when they are removed.
          const int next = at(p + 1);
          if (next == '?' || next == '#') {
            r.path += "%20";
          } else {
            r.path.push_back(' ');
          }
        } else if (kOpaquePathPlain[static_cast<unsigned char>(c)]) {
          copy_run(r.path, kOpaquePathPlain);
        } else if (c != kEof) {
          encode_byte(r.path, static_cast<unsigned char>(c), kC0Set);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          const EncodeSet& plain = r.special() ? kSpecialQueryPlain : kQueryPlain;
          if (plain[static_cast<unsigned char>(c)]) {
            copy_run(r.query, plain);
          } else {
            encode_byte(r.query, static_cast<unsigned char>(c),
                        r.special() ? kSpecialQuerySet : kQuerySet);
          }
        }
        break;

      case State::kFragment:
        if (c == kEof) break;
        if (kFragmentPlain[static_cast<unsigned char>(c)]) {
          copy_run(r.fragment, kFragmentPlain);
        } else {
          encode_byte(r.fragment, static_cast<unsigned char>(c), kFragmentSet);
        }
        break;
    }
    if (p >= n) break;
  }
  return assemble(r);
}

// ---------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto parsed_base = UrlParser::run(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return UrlParser::run(input, &*parsed_base);
}

std::string_view Url::username_view() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password_view() const {
  if (password_end_ == username_end_) return {};
  return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::string_view Url::hostname_view() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::pathname_view() const {
  std::uint32_t end = static_cast<std::uint32_t>(href_.size());
  if (query_start_ != kAbsent) {
    end = query_start_;
  } else if (fragment_start_ != kAbsent) {
    end = fragment_start_;
  }
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query_view() const {
  if (query_start_ == kAbsent) return std::nullopt;
  const std::uint32_t end =
      fragment_start_ != kAbsent ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment_view() const {
  if (fragment_start_ == kAbsent) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string Url::host() const {
  if (host_kind_ == HostKind::kNone) return {};
  if (port_ < 0) return hostname();
  return hostname() + ":" + std::to_string(port_);
}

std::string Url::port() const { return port_ < 0 ? std::string() : std::to_string(port_); }

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string Url::search() const {
  const auto q = query_view();
  if (!q || q->empty()) return {};
  return "?" + std::string(*q);
}

std::string Url::hash() const {
  const auto f = fragment_view();
  if (!f || f->empty()) return {};
  return "#" + std::string(*f);
}

bool Url::is_special() const { return classify(scheme_view()) != Scheme::kOther; }

std::string Url::origin() const {
  const std::string_view s = scheme_view();
  if (s == "blob") {
    const auto inner = parse(pathname_view());
    if (inner && (inner->scheme_view() == "http" || inner->scheme_view() == "https"))
      return inner->origin();
    return "null";
  }
  const Scheme type = classify(s);
  if (type == Scheme::kOther || type == Scheme::kFile) return "null";
  std::string out(s);
  out += "://";
  out += hostname_view();
  if (port_ >= 0) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Percent and form coding

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const int c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string form_decode(std::string_view input) {
  std::string spaced(input);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  std::string bytes = percent_decode(spaced);
  if (is_valid_utf8(bytes)) return bytes;
  return replace_invalid_utf8(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return pairs;
}

std::string percent_encode_alnum(std::string_view input) {
  std::string out;
  out.reserve(input.size() * 3);
  for (char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    if (is_alpha(c) || is_digit(c)) {
      out.push_back(ch);
    } else {
      const char buf[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
      out.append(buf, 3);
    }
  }
  return out;
}

}  // namespace velaro::util
