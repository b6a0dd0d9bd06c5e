// Temporary folders for tests: each one new (mkdtemp under $TMPDIR), so tests
// that run at once or after a crashed run never share or inherit one.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace velaro::testing {

inline std::filesystem::path make_temp_folder(const std::string& prefix = "velaro-test") {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), tmpl);
  return tmpl;
}

// A folder made for the test and removed with its contents at the end.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& prefix = "velaro-test") : path(make_temp_folder(prefix)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace velaro::testing
