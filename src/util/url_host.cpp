#include <idn2.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/text.h"
#include "util/url.h"
#include "util/url_internal.h"

namespace velaro::util::url_detail {

namespace {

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

}  // namespace

bool parse_host(std::string_view input, bool not_special, std::string& host, HostKind& kind,
                std::string& scratch) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    host.clear();
    serialize_ipv6(address, host);
    kind = HostKind::kIpv6;
    return true;
  }
  if (not_special) {
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return false;
    }
    host.clear();
    encode_bytes(host, input, kC0Set);
    kind = host.empty() ? HostKind::kEmpty : HostKind::kOpaque;
    return true;
  }
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    scratch = percent_decode(input);
    if (!is_valid_utf8(scratch)) scratch = replace_invalid_utf8(scratch);
    domain = scratch;
  }
  if (!domain_to_ascii(domain, host)) return false;
  if (ends_in_number(host)) {
    std::uint32_t address;
    if (!parse_ipv4(host, address)) return false;
    host.clear();
    serialize_ipv4(address, host);
    kind = HostKind::kIpv4;
    return true;
  }
  kind = HostKind::kDomain;
  return true;
}

}  // namespace velaro::util::url_detail
