/*
 * Extracts a download file name from a raw Content-Disposition header value. The entry function
 * first makes the text valid UTF-8, splits it at every semicolon and lowercases each parameter
 * key. Values under filename* go through extended_name, which drops the charset'language' prefix
 * and percent-decodes. Values under filename go through plain_name, which unquotes, drops
 * backslashes before quotes and decodes only when a percent sign appears. An extended name is
 * returned at once; a plain one is only remembered, so a later filename replaces an earlier one.
 */
#include "dl/content_disposition.h"

#include "util/text.h"
#include "util/url.h"

namespace velaro::dl {

namespace {

// Every leading and trailing quote goes, not only one matched pair.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string decode(std::string_view s) {
  return util::replace_invalid_utf8(util::percent_decode(s));
}

bool blank(std::string_view s) { return util::trim_white_space(s).empty(); }

// The RFC 5987 form: charset'language'percent-encoded-name. The charset is not consulted.
std::optional<std::string> extended_name(std::string_view value) {
  const auto first = value.find('\'');
  // The prefix is dropped only when both apostrophes are found; with one or none, the whole value
  // is decoded as the name. For example, UTF-8''a%20b gives "a b".
  const auto second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second != std::string_view::npos) value.remove_prefix(second + 1);
  std::string name = decode(strip_quotes(value));
  if (blank(name)) return std::nullopt;
  return name;
}

std::optional<std::string> plain_name(std::string_view value) {
  value = strip_quotes(value);
  std::string name;
  name.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash before a quote is dropped and the quote kept; any other backslash stays.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') continue;
    name.push_back(value[i]);
  }
  if (name.find('%') != std::string::npos) name = decode(name);
  if (blank(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> content_disposition_file_name(std::string_view value) {
  // Visible ASCII passes as it is; anything else is read as UTF-8. Both come to this.
  const std::string text = util::replace_invalid_utf8(value);
  const std::string_view all(text);

  std::optional<std::string> server_name;
  std::size_t start = 0;
  // The test uses <= so that an empty piece after a trailing ';' is still visited; start passes
  // the size only after the last piece, and that ends the loop.
  while (start <= all.size()) {
    auto end = all.find(';', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view piece = util::trim_white_space(all.substr(start, end - start));
    start = end + 1;

    const auto eq = piece.find('=');
    // Pieces without '=', such as the disposition type itself, are skipped.
    if (eq == std::string_view::npos) continue;
    const std::string key = util::ascii_lowercase(util::trim_white_space(piece.substr(0, eq)));
    const std::string_view param = util::trim_white_space(piece.substr(eq + 1));
    if (key == "filename*") {
      if (auto name = extended_name(param)) return name;
    } else if (key == "filename") {
      if (auto name = plain_name(param)) server_name = std::move(name);
    }
  }
  return server_name;
}

}  // namespace velaro::dl
