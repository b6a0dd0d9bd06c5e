#include "platform/gtk/system_info.h"

#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

namespace velaro::platform::gtk {

namespace {

// Shell-like quoting as os-release allows it: one quoted or bare word.
std::string unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char next = i + 1 < value.size() ? value[i + 1] : '\0';
      if (value[i] == '\\' && (next == '"' || next == '\\' || next == '$' || next == '`')) {
        out += next;
        ++i;
      } else {
        out += value[i];
      }
    }
    return out;
  }
  return std::string(value);
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.starts_with(kKey)) found = unquote(line.substr(kKey.size()));  // the last one wins
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

SystemInfo system_info() {
  SystemInfo info;
  info.os = "linux";
  info.engine = "gtk";
  struct utsname names {};
  const bool have_uname = ::uname(&names) == 0;
  if (have_uname) info.arch = names.machine;
  // /usr/lib/os-release is where the file lives when /etc has no copy.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_text(path)) {
      if (auto name = os_release_pretty_name(*text)) info.os_name = *name;
      break;
    }
  }
  if (info.os_name.empty()) {
    info.os_name = have_uname ? std::string("Linux ") + names.release : "Linux";
  }
  info.webview = std::to_string(webkit_get_major_version()) + "." +
                 std::to_string(webkit_get_minor_version()) + "." +
                 std::to_string(webkit_get_micro_version());
  return info;
}

}  // namespace velaro::platform::gtk
