#include "model/settings.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/absolute_paths.h"

namespace velaro::model {

bool is_valid_theme(std::string_view theme) {
  return theme == "auto" || theme == "light" || theme == "dark";
}

namespace {

// Reads the two keys the program knows from one pass over the events of the
// parser, which keeps its own stack: the rest of the file must be JSON, but
// what the program ignores (a key given twice, nesting of any depth) is not
// judged beyond that.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Nothing when the shape is wrong: a known key twice or not a string, a
  // third array element, a top level that is neither an object nor an array.
  std::optional<Settings> result() const {
    if (bad_ || top_ == Top::None) return std::nullopt;
    return read_;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if (depth_ != 1) return depth_ != 0 || fail();
    if (top_ == Top::Array) {
      if (++index_ > 2) return fail();
      (index_ == 1 ? read_.theme : read_.dl_dir) = text;
    } else if (pending_) {
      *pending_ = text;
      pending_ = nullptr;
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_ = nullptr;
    bool* seen = name == "theme" ? &seen_theme_ : name == "dl_dir" ? &seen_dl_dir_ : nullptr;
    if (!seen) return true;
    if (*seen) return fail();
    *seen = true;
    pending_ = name == "theme" ? &read_.theme : &read_.dl_dir;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Object, Array };

  bool fail() {
    bad_ = true;
    return false;
  }
  // A value other than a string where a known key's value or an array
  // element is read; anywhere deeper it does not matter.
  bool member_is_not_string() {
    if (depth_ != 1) return depth_ != 0 || fail();
    if (top_ == Top::Array || pending_) return fail();
    return true;
  }
  bool scalar() { return member_is_not_string(); }
  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (!member_is_not_string()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Settings read_;
  Top top_ = Top::None;
  std::size_t depth_ = 0;
  std::size_t index_ = 0;  // array elements at the top level
  std::string* pending_ = nullptr;
  bool seen_theme_ = false;
  bool seen_dl_dir_ = false;
  bool bad_ = false;
};

}  // namespace

Settings parse_settings(std::string_view bytes) {
  Settings s;
  // nlohmann skips a leading byte-order mark on its own; the file must not have one.
  const bool bom = bytes.starts_with("\xEF\xBB\xBF");
  SettingsReader reader;
  if (!bom && nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader,
                                        nlohmann::json::input_format_t::json, true)) {
    if (auto read = reader.result()) s = std::move(*read);
  }
  if (!is_valid_theme(s.theme)) s.theme = "auto";
  return s;
}

Settings load_settings(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Settings{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Settings{};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Settings{};
  return parse_settings(bytes);
}

Settings settings_snapshot(const SettingsStore& store) {
  std::lock_guard guard(store.lock);
  return store.current;
}

namespace {

// A folder stored in an earlier run has no pick to compare with; the walk alone decides.
std::optional<util::OwnedFd> open_chosen_folder(const SettingsStore& store,
                                                const std::string& folder) {
  if (folder.empty() || !util::is_absolute_native_path(folder)) return std::nullopt;
  auto opened = util::open_folder_without_links(folder);
  if (!opened) return std::nullopt;
  if (auto pick = find_picked(store.picked, folder)) {
    if (!pick->id || pick->id != util::folder_id(opened->get())) return std::nullopt;
  }
  return std::move(*opened);
}

}  // namespace

DownloadDir open_download_dir(const SettingsStore& store) {
  const Settings now = settings_snapshot(store);
  if (auto chosen = open_chosen_folder(store, now.dl_dir)) {
    return DownloadDir{std::filesystem::path(now.dl_dir), std::move(*chosen)};
  }
  return DownloadDir{store.default_download_dir, {}};
}

std::filesystem::path resolve_download_dir(const SettingsStore& store) {
  return open_download_dir(store).path;
}

bool chosen_folder_counts(const SettingsStore& store, const std::string& folder) {
  return open_chosen_folder(store, folder).has_value();
}

std::filesystem::path default_download_dir(const std::optional<std::filesystem::path>& downloads,
                                           const std::optional<std::filesystem::path>& home,
                                           const std::filesystem::path& temp,
                                           std::string_view product_name) {
  std::filesystem::path base = downloads ? *downloads : home ? *home / "Downloads" : temp;
  return base / std::string(product_name);
}

}  // namespace velaro::model
