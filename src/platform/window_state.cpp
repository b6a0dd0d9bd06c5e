/*
 * Loads saved window geometry and flags from a JSON object keyed by window label, keeps them in
 * memory for get and set, and writes the whole map back on save. The constructor takes the file
 * only if every entry has all eight fields with the right types; otherwise it starts empty. save
 * serialises the map and reports which step of replacing the file failed.
 */
#include "platform/window_state.h"

#include <climits>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/json.h"
#include "util/replace_file.h"

namespace velaro::platform {

namespace {

using nlohmann::json;

std::optional<int> read_int(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Integers above the signed 64-bit range arrive as unsigned, so that case is checked first;
  // 3000000000 in either form exceeds INT_MAX and yields nothing.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> read_bool(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> read_state(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto width = read_int(v, "width");
  auto height = read_int(v, "height");
  auto x = read_int(v, "x");
  auto y = read_int(v, "y");
  auto maximized = read_bool(v, "maximized");
  auto visible = read_bool(v, "visible");
  auto decorated = read_bool(v, "decorated");
  auto fullscreen = read_bool(v, "fullscreen");
  // All eight fields are required, so an entry lacking, say, "fullscreen" is rejected rather than
  // filled from the struct defaults.
  if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowState{*width, *height, *x, *y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_, ec)) return;
  std::string text;
  try {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return;  // unreadable counts as missing
  }
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  std::map<std::string, WindowState> states;
  for (const auto& [label, value] : doc.items()) {
    auto state = read_state(value);
    // One bad entry means the file is not ours to trust.
    if (!state) return;
    states.emplace(label, *state);
  }
  // Entries collect in a local map and are moved in only once all have passed, so states_ stays
  // empty after any rejection.
  states_ = std::move(states);
}

std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
  if (auto it = states_.find(label); it != states_.end()) return it->second;
  return std::nullopt;
}

void WindowStateStore::set(const std::string& label, const WindowState& state) {
  // Replaces any earlier state for the label; nothing reaches the file until save.
  states_[label] = state;
}

std::expected<void, std::string> WindowStateStore::save() const {
  json doc = json::object();
  for (const auto& [label, s] : states_) {
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  const std::string text = util::to_compact_json(doc);

  auto temp = file_;
  // For a file "windows.json" the temporary is "windows.json.tmp" in the same folder.
  temp += ".tmp";
  auto replaced = util::replace_file(file_, temp, text);
  if (!replaced) {
    using Step = util::ReplaceFileError::Step;
    const std::string& why = replaced.error().message;
    // Each step gets a message naming the path it acted on: the folder, the temporary or the
    // target.
    switch (replaced.error().step) {
      case Step::CreateFolder:
        return std::unexpected("cannot create " + file_.parent_path().string() + ": " + why);
      case Step::Write:
        return std::unexpected("cannot write " + temp.string() + ": " + why);
      case Step::Rename:
        return std::unexpected("cannot replace " + file_.string() + ": " + why);
    }
  }
  return {};
}

}  // namespace velaro::platform
