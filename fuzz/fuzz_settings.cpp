// libFuzzer target for the settings-file reader: any bytes give settings with
// a valid theme, without a crash or a sanitizer report. Where the strict tree
// reader takes the text too (no key twice, bounded nesting), both read the
// same; and the file written from what was read reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "model/settings.h"
#include "util/json.h"

namespace {

using velaro::model::Settings;

[[noreturn]] void fail(const char* what, std::string_view input, const Settings& a,
                       const Settings& b) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  read: %s | %s\n  other: %s | %s\n", what,
               static_cast<int>(input.size()), input.data(), a.theme.c_str(), a.dl_dir.c_str(),
               b.theme.c_str(), b.dl_dir.c_str());
  std::abort();
}

// The file's rules on a whole tree; nothing when the strict reader refuses it.
std::optional<Settings> read_as_tree(std::string_view bytes) {
  const auto value = velaro::util::parse_strict_json(bytes);
  if (!value) return std::nullopt;
  Settings s;
  if (value->is_object()) {
    for (const char* key : {"theme", "dl_dir"}) {
      const auto it = value->find(key);
      if (it == value->end()) continue;
      if (!it->is_string()) return Settings{};
      (key == std::string_view("theme") ? s.theme : s.dl_dir) = it->get<std::string>();
    }
  } else if (value->is_array()) {
    if (value->size() > 2) return Settings{};
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!(*value)[i].is_string()) return Settings{};
      (i == 0 ? s.theme : s.dl_dir) = (*value)[i].get<std::string>();
    }
  } else {
    return Settings{};
  }
  if (!velaro::model::is_valid_theme(s.theme)) s.theme = "auto";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Settings read = velaro::model::parse_settings(input);
  if (!velaro::model::is_valid_theme(read.theme)) fail("invalid theme", input, read, read);
  if (const auto tree = read_as_tree(input); tree && *tree != read)
    fail("the tree reader reads it otherwise", input, read, *tree);
  const Settings again =
      velaro::model::parse_settings(velaro::util::to_settings_file_text(read.theme, read.dl_dir));
  if (again != read) fail("the written file reads back otherwise", input, read, again);
  return 0;
}
