/*
 * Decodes percent escapes and form-encoded text into byte strings, splits a query into ordered
 * key/value pairs through the form decoder, and escapes every byte except letters and digits as
 * %XX.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.h"
#include "util/url.h"
#include "util/url_internal.h"

namespace velaro::util {

using namespace url_detail;

// ---------------------------------------------------------------------------------------
// Percent and form coding

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const int c = static_cast<unsigned char>(input[i]);
    // A '%' needs two hex digits after it; otherwise, as in "%4" at the end or "%zz", it is copied
    // as-is.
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
    // Plus signs become spaces before percent decoding, so "%2B" still yields a literal '+'.
    if (c == '+') c = ' ';
  }
  std::string bytes = percent_decode(spaced);
  // Percent decoding can produce any byte, so only output that is not valid UTF-8 goes through
  // replace_invalid_utf8.
  if (is_valid_utf8(bytes)) return bytes;
  return replace_invalid_utf8(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Using <= lets the piece after the last '&' be handled; an empty query yields no pairs.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    // Empty pieces from "a&&b" or a trailing '&' are dropped, and duplicate keys stay in order.
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        // Splitting at the first '=' keeps later ones in the value: "a=b=c" gives ("a", "b=c").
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
