#include "platform/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace velaro::platform {

namespace {

using nlohmann::json;

std::optional<int> read_int(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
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
  if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowState{*width, *height, *x, *y, *maximized, *visible, *decorated, *fullscreen};
}

std::string errno_text(int err) { return std::strerror(err); }

// Writes all of `data` to `path` and flushes it to disk.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write " + path.string() + ": " + errno_text(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected("cannot write " + path.string() + ": " + errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    return std::unexpected("cannot write " + path.string() + ": " + errno_text(err));
  }
  return {};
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
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  std::map<std::string, WindowState> states;
  for (const auto& [label, value] : doc.items()) {
    auto state = read_state(value);
    // One bad entry means the file is not ours to trust.
    if (!state) return;
    states.emplace(label, *state);
  }
  states_ = std::move(states);
}

std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
  if (auto it = states_.find(label); it != states_.end()) return it->second;
  return std::nullopt;
}

void WindowStateStore::set(const std::string& label, const WindowState& state) {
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
  const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);

  std::error_code ec;
  if (file_.has_parent_path()) {
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
      return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());
    }
  }
  auto temp = file_;
  temp += ".tmp";
  if (auto written = write_file_synced(temp, text); !written) {
    std::filesystem::remove(temp, ec);
    return written;
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected("cannot replace " + file_.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace velaro::platform
