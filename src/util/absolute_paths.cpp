/*
 * Decides from the text alone whether a path is absolute under Windows or POSIX rules, with the
 * native rule fixed at compile time.
 */
#include "util/absolute_paths.h"

namespace velaro::util {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_sep(path[2]))
    return true;
  // Either separator opens a share, so "//server/share" counts as well as the backslash form.
  if (path.size() < 2 || !is_sep(path[0]) || !is_sep(path[1])) return false;

  // Verbatim and device paths carry their own root; only backslashes count there.
  if (path.size() >= 5 && path[0] == '\\' && path[1] == '\\' &&
      (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    return true;
  }
  // \\server\share: both parts must be there.
  std::string_view rest = path.substr(2);
  std::size_t server_end = 0;
  while (server_end < rest.size() && !is_sep(rest[server_end])) ++server_end;
  // Rejects "\\server" with no share and "\\\share" with an empty server.
  if (server_end == 0 || server_end == rest.size()) return false;
  std::string_view share = rest.substr(server_end + 1);
  // A doubled separator after the server, as in "\\server\\share", leaves an empty share name and
  // is refused.
  return !share.empty() && !is_sep(share.front());
}

bool is_absolute_posix_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_absolute_native_path(std::string_view path) {
#if defined(_WIN32)
  return is_absolute_windows_path(path);
#else
  return is_absolute_posix_path(path);
#endif
}

}  // namespace velaro::util
