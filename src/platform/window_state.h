// The saved size, position and flags of windows, kept in one JSON file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velaro::platform {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

class WindowStateStore {
 public:
  // Loads the file; a missing, unreadable or malformed one counts as empty.
  explicit WindowStateStore(std::filesystem::path file);

  std::optional<WindowState> get(const std::string& label) const;
  void set(const std::string& label, const WindowState& state);
  // Writes a temporary sibling and renames it over the file, creating the folder.
  std::expected<void, std::string> save() const;

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace velaro::platform
