/*
 * Cleans names that come from pages, servers and addresses into file names, and picks free names
 * in a folder. sanitize_file_name decodes UTF-8 to code points, composes Vietnamese base-plus-mark
 * pairs, drops format characters and replaces reserved and control characters. It then collapses
 * white space, trims dots and spaces, caps the length and puts an underscore before device names.
 * split_extension decides where the extension starts for every later step, so capping and
 * numbering leave it whole. unique_download_name tries the name, then numbered forms, and
 * download_name_candidate sizes each candidate so that it plus ".part" fits the folder's byte
 * limit.
 */
#include "dl/file_naming.h"

#include <unistd.h>

#include <array>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace velaro::dl {

namespace {

namespace fs = std::filesystem;

// One row per combining mark: the base at index i in bases composes to the letter at the same
// index in composed, so the two strings must keep the same length and order.
struct Composition {
  char32_t mark;
  std::u32string_view bases;
  std::u32string_view composed;
};

// Vietnamese letters typed as a base letter and combining marks (as macOS and some
// keyboards write them) become the precomposed letters Windows users see elsewhere.
constexpr std::array<Composition, 8> kCompositions{{
    {0x0300, U"aăâeêioôơuưyAĂÂEÊIOÔƠUƯY", U"àằầèềìòồờùừỳÀẰẦÈỀÌÒỒỜÙỪỲ"},
    {0x0301, U"aăâeêioôơuưyAĂÂEÊIOÔƠUƯY", U"áắấéếíóốớúứýÁẮẤÉẾÍÓỐỚÚỨÝ"},
    {0x0303, U"aăâeêioôơuưyAĂÂEÊIOÔƠUƯY", U"ãẵẫẽễĩõỗỡũữỹÃẴẪẼỄĨÕỖỠŨỮỸ"},
    {0x0309, U"aăâeêioôơuưyAĂÂEÊIOÔƠUƯY", U"ảẳẩẻểỉỏổởủửỷẢẲẨẺỂỈỎỔỞỦỬỶ"},
    {0x0323, U"aăâeêioôơuưyAĂÂEÊIOÔƠUƯY", U"ạặậẹệịọộợụựỵẠẶẬẸỆỊỌỘỢỤỰỴ"},
    {0x0302, U"aeoAEO", U"âêôÂÊÔ"},
    {0x031B, U"ouOU", U"ơưƠƯ"},
    {0x0306, U"aA", U"ăĂ"},
}};

// The composed letter for `base` followed by `mark`, or 0.
char32_t compose(char32_t base, char32_t mark) {
  // Only the first row whose mark matches is consulted, so each mark may appear in only one row.
  for (const auto& row : kCompositions) {
    if (row.mark != mark) continue;
    const auto at = row.bases.find(base);
    return at == std::u32string_view::npos ? 0 : row.composed[at];
  }
  return 0;
}

bool replaced_by_dash(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

// Composes, then replaces what Windows refuses in a name.
std::string compose_and_replace(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  // decode_utf8 advances pos itself; the byte count is an upper bound on the number of code
  // points, so the reserve always suffices.
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(util::decode_utf8(text, pos));

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    // The composed letter may take the next mark too ("a", U+0302, U+0301 give "ấ").
    while (i + 1 < chars.size()) {
      const char32_t composed = compose(c, chars[i + 1]);
      if (composed == 0) break;
      c = composed;
      ++i;
    }
    // Bidi overrides and zero-width marks can make "n\u202Etxt.exe" read as "nexe.txt".
    if (util::is_unicode_format_char(c)) continue;
    if (replaced_by_dash(c)) {
      c = U'-';
    } else if (c < 0x21 || c == 0x7F) {
      c = U' ';
    }
    util::append_utf8(out, c);
  }
  return out;
}

std::string_view trim_dots_and_spaces(std::string_view s) {
  // Leading and trailing runs of dots and spaces go; a name made only of them, such as "..",
  // becomes empty.
  const auto begin = s.find_first_not_of(". ");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(". ") - begin + 1);
}

bool is_device_name(std::string_view stem) {
  static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kPlain) {
    if (util::equals_ignoring_ascii_case(stem, name)) return true;
  }
  // Only COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 pass.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  const auto prefix = stem.substr(0, 3);
  return util::equals_ignoring_ascii_case(prefix, "COM") ||
         util::equals_ignoring_ascii_case(prefix, "LPT");
}

// An entry of any kind counts; a query that fails does not.
bool taken(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // symlink_status does not follow links, so a dangling link still counts as taken.
  return !ec && fs::exists(status);
}

// The longest prefix of at most `max_bytes` that ends between two characters.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_stem(std::string_view stem, std::size_t max_bytes) {
  return std::string(util::trim_white_space(cut_bytes(stem, max_bytes)));
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::string name = util::collapse_white_space(compose_and_replace(text));
  name = std::string(trim_dots_and_spaces(name));

  // The cap counts characters, not bytes. The extension is at most 12 bytes, so the subtraction
  // cannot wrap. For example, a 160-character name ending in ".pdf" keeps 146 stem characters.
  if (util::count_chars(name) > kFileNameMaxChars) {
    auto [stem, extension] = split_extension(name);
    // The extension is never cut; dots left at the end of the cut stem stay.
    std::string cut = util::take_chars(stem, kFileNameMaxChars - util::count_chars(extension));
    name = std::string(util::trim_white_space(cut)) + extension;
  }

  // The device check trims space from the stem, so "con .txt" also gets the underscore, as does a
  // bare "NUL".
  const auto [stem, extension] = split_extension(name);
  if (is_device_name(util::trim_white_space(stem))) name.insert(0, "_");
  return name;
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // There is no extension when the name has no dot, starts with its only dot, has a last part over
  // 12 bytes, or has a space after the last dot: "a.b c" stays whole.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kExtensionMaxBytes ||
      name.find(' ', dot + 1) != std::string_view::npos) {
    return {std::string(name), {}};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::optional<std::string> file_name_from_url(const util::Url& url) {
  if (url.has_opaque_path()) return std::nullopt;
  std::string_view path = url.pathname_view();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (segment.empty()) return std::nullopt;
  std::string name = util::replace_invalid_utf8(util::percent_decode(segment));
  // The check runs after decoding, so a segment that decodes to nothing, or to a name ending in
  // the lowercase ".php", gives none.
  if (name.empty() || name.ends_with(".php")) return std::nullopt;
  return name;
}

fs::path safe_sub_path(std::string_view sub) {
  fs::path out;
  std::size_t start = 0;
  // At most four pieces are read in all, empty and dropped ones included, so "a//b" uses three of
  // the four; anything past the fourth piece is ignored.
  for (int piece = 0; piece < 4 && start <= sub.size(); ++piece) {
    auto end = sub.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = sub.size();
    const std::string level = sanitize_file_name(sub.substr(start, end - start));
    if (!level.empty() && level != "." && level != "..") out /= level;
    start = end + 1;
  }
  return out;
}

fs::path join_download_path(const fs::path& folder, std::string_view name) {
  return folder / fs::path(name);
}

fs::path part_path(const fs::path& path) {
  fs::path out = path;
  out += kPartSuffix;
  return out;
}

std::string fit_name_bytes(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  auto [stem, extension] = split_extension(name);
  // When the extension alone fills the limit, the whole name is cut as plain text and the
  // extension may be lost.
  if (extension.size() >= max_bytes) return cut_stem(name, max_bytes);
  return cut_stem(stem, max_bytes - extension.size()) + extension;
}

std::string download_name_candidate(std::string_view name, std::optional<long> n,
                                    std::size_t max_bytes) {
  // The room left for the name once ".part" is added: with max_bytes 255 a name may take 250
  // bytes; with a limit of 5 or less it is 0.
  const std::size_t room = max_bytes > kPartSuffix.size() ? max_bytes - kPartSuffix.size() : 0;
  if (!n) return fit_name_bytes(name, room);
  const auto [stem, extension] = split_extension(name);
  const std::string tail = " (" + std::to_string(*n) + ")" + extension;
  // When the numbered tail alone does not fit, stem and tail are cut together by fit_name_bytes.
  if (tail.size() >= room) return fit_name_bytes(stem + tail, room);
  // For example, report.pdf with n 2 and room 250: the tail " (2).pdf" is 8 bytes, leaving up to
  // 242 bytes for the stem.
  return cut_stem(stem, room - tail.size()) + tail;
}

std::string unique_download_name(std::string_view name, std::size_t max_bytes,
                                 const std::function<bool(const std::string&)>& taken) {
  const auto free = [&](const std::string& candidate) {
    // A candidate is free only when neither the name nor its ".part" entry exists.
    return !taken(candidate) && !taken(candidate + std::string(kPartSuffix));
  };
  if (std::string first = download_name_candidate(name, std::nullopt, max_bytes); free(first)) {
    return first;
  }
  for (long i = 1; i <= 9999; ++i) {
    std::string candidate = download_name_candidate(name, i, max_bytes);
    if (free(candidate)) return candidate;
  }
  return download_name_candidate(name, static_cast<long>(::getpid()), max_bytes);
}

std::size_t name_max_bytes(const fs::path& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on failure or when there is no limit; either way, as with 0, the limit is
  // 255.
  return max > 0 ? static_cast<std::size_t>(max) : kNameMaxBytes;
}

fs::path unique_download_path(const fs::path& folder, std::string_view name) {
  return join_download_path(
      folder, unique_download_name(name, name_max_bytes(folder), [&](const std::string& candidate) {
        return taken(join_download_path(folder, candidate));
      }));
}

std::string pick_file_name(std::string_view requested,
                           const std::optional<std::string>& server_name,
                           const std::optional<std::string>& url_name) {
  if (std::string name = sanitize_file_name(requested); !name.empty()) return name;
  // A server name that cleans to nothing does not fall back to the address's name.
  const auto& proposed = server_name ? server_name : url_name;
  if (proposed) {
    if (std::string name = sanitize_file_name(*proposed); !name.empty()) return name;
  }
  // The ASCII fallback used when no source gives a name.
  return "tep-tai-ve";
}

}  // namespace velaro::dl
