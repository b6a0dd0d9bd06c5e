// Whether a path text is absolute, by the rules of each file-system family.
#pragma once

#include <string_view>

namespace velaro::util {

// A drive letter with a root ("C:\", "C:/"), a share ("\\server\share"), or a
// verbatim / device path ("\\?\...", "\\.\..."). "C:foo" and "\foo" are
// relative to a current drive or folder, so they are not absolute.
bool is_absolute_windows_path(std::string_view path);

// Starts with "/".
bool is_absolute_posix_path(std::string_view path);

// The rule of the system the program runs on.
bool is_absolute_native_path(std::string_view path);

}  // namespace velaro::util
