// libFuzzer target for download naming: any sub-folder text, file name, Content-Disposition
// value and address must give names without a crash or a sanitizer report, and every path
// built from them must stay inside the download folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "dl/content_disposition.h"
#include "dl/file_naming.h"
#include "util/text.h"
#include "util/url.h"

namespace {

namespace fs = std::filesystem;
namespace dl = velaro::dl;
namespace util = velaro::util;

// Never created: the free-name search finds every name free without touching the disk.
const fs::path kFolder = "/nonexistent-velaro-fuzz/Downloads/Velaro";

// Aborting makes libFuzzer keep the input as a crash; the message says which rule broke and what
// came out.
[[noreturn]] void fail(const char* what, std::string_view input, const std::string& got) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  got: %s\n", what, static_cast<int>(input.size()),
               input.data(), got.c_str());
  std::abort();
}

// The next piece up to a NUL byte.
std::string_view take_piece(std::string_view& rest) {
  // With rest "a\0b", this returns "a" and leaves "b". With no NUL, it returns all of rest and
  // leaves it empty, so later pieces are empty.
  const auto end = rest.find('\0');
  const auto piece = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

// An empty name passes every rule here. The final name is checked for emptiness on its own.
void check_clean_name(const std::string& name, std::string_view input) {
  if (!util::is_valid_utf8(name)) fail("cleaned name is not UTF-8", input, name);
  if (util::count_chars(name) > dl::kFileNameMaxChars) fail("cleaned name too long", input, name);
  if (name.find_first_of("\"*/:<>?\\|") != std::string::npos)
    fail("forbidden character", input, name);
  if (name.find("  ") != std::string::npos) fail("double space", input, name);
  if (!name.empty() && (name.front() == '.' || name.front() == ' ' || name.back() == ' '))
    fail("dot or space at an end", input, name);
  for (std::size_t pos = 0; pos < name.size();) {
    // decode_utf8 moves pos forward, which is what ends the loop.
    const char32_t c = util::decode_utf8(name, pos);
    if (c < 0x20 || c == 0x7F || (c != U' ' && util::is_unicode_white_space(c)))
      fail("control or white space", input, name);
  }
  if (name == "." || name == "..") fail("dot name", input, name);
}

// Inside: below the folder after normalising, and no component that climbs.
void check_inside(const fs::path& path, std::string_view input) {
  // A path that climbs out normalises to something like "../x" relative to the folder. The folder
  // itself gives "."; a path under another root gives an empty result.
  const fs::path normal = path.lexically_normal();
  const fs::path rel = normal.lexically_relative(kFolder);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || *rel.begin() == ".")
    fail("path outside the download folder", input, path.string());
  // This uses the path before normalising, so kFolder/a/../b fails here even though it normalises
  // to a path inside.
  for (const auto& part : path.lexically_relative(kFolder)) {
    if (part == ".." || part == "." || part.empty())
      fail("climbing component", input, path.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is split at NUL bytes into the sub-folder text, the requested name and the header;
  // the rest is the address.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  const auto sub = take_piece(rest);
  const auto requested = take_piece(rest);
  const auto header = take_piece(rest);
  const auto address = rest;

  const fs::path sub_path = dl::safe_sub_path(sub);
  if (sub_path.is_absolute()) fail("absolute sub-folder", input, sub_path.string());
  std::size_t levels = 0;
  for (const auto& level : sub_path) {
    check_clean_name(level.string(), input);
    if (level.empty()) fail("empty level", input, sub_path.string());
    ++levels;
  }
  // safe_sub_path must keep at most four levels, each a clean, non-empty name.
  if (levels > 4) fail("more than four levels", input, sub_path.string());
  const fs::path folder = kFolder / sub_path;

  const std::string cleaned = dl::sanitize_file_name(requested);
  check_clean_name(cleaned, input);

  // Only UTF-8 is required of the server's name here. The rules for clean names apply to the name
  // that pick_file_name returns.
  const auto server_name = dl::content_disposition_file_name(header);
  if (server_name && !util::is_valid_utf8(*server_name))
    fail("server name not UTF-8", input, *server_name);

  std::optional<std::string> url_name;
  // Resolved against a base, so relative address text also yields a URL to name from.
  if (const auto url = util::Url::parse(address, "https://velaro.vn/desktop/")) {
    url_name = dl::file_name_from_url(*url);
    if (url_name && !util::is_valid_utf8(*url_name))
      fail("address name not UTF-8", input, *url_name);
  }

  const std::string final_name = dl::pick_file_name(requested, server_name, url_name);
  if (final_name.empty()) fail("empty final name", input, final_name);
  check_clean_name(final_name, input);

  // The folder does not exist, so the free-name search finds every name free. The result must sit
  // exactly one level below the folder.
  const fs::path final_path = dl::unique_download_path(folder, final_name);
  check_inside(final_path, input);
  check_inside(dl::part_path(final_path), input);
  const fs::path below = final_path.lexically_relative(folder);
  if (std::distance(below.begin(), below.end()) != 1)
    fail("name adds a level", input, final_path.string());
  // The join is tried only with a non-empty cleaned name.
  if (!cleaned.empty()) check_inside(dl::join_download_path(folder, cleaned), input);
  return 0;
}
