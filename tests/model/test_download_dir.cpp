#include <gtest/gtest.h>

#include <fstream>

#include "model/settings.h"
#include "support/temp_folder.h"
#include "util/absolute_paths.h"

namespace {

namespace fs = std::filesystem;

TEST(PathRules, WindowsAbsolutePaths) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\Users\\An\\Ảnh", true},
      {"d:/photos", true},
      {"C:\\", true},
      {"\\\\nas\\share", true},
      {"\\\\nas\\share\\album", true},
      {"//nas/share/album", true},
      {"\\\\?\\C:\\long", true},
      {"\\\\.\\pipe\\x", true},
      {"C:", false},
      {"C:photos", false},
      {"\\photos", false},
      {"/photos", false},
      {"\\\\nas", false},
      {"\\\\nas\\", false},
      {"\\\\", false},
      {"photos\\2024", false},
      {"1:\\x", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velaro::util::is_absolute_windows_path(c.path), c.absolute) << c.path;
}

TEST(PathRules, PosixAbsolutePaths) {
  EXPECT_TRUE(velaro::util::is_absolute_posix_path("/home/an"));
  EXPECT_TRUE(velaro::util::is_absolute_posix_path("/"));
  for (const char* p : {"", "home/an", "./x", "~/x", "C:\\x", " /x"}) {
    EXPECT_FALSE(velaro::util::is_absolute_posix_path(p)) << p;
  }
}

TEST(DownloadFolder, ChosenFolderOnlyWhenAbsoluteAndExisting) {
  velaro::testing::TempFolder tmp("velaro-dl-dir");
  const fs::path& dir = tmp.path;
  fs::create_directories(dir / "chosen");
  std::ofstream(dir / "file") << "x";
  fs::create_directory_symlink(dir / "chosen", dir / "link");

  velaro::model::SettingsStore store;
  store.default_download_dir = dir / "Downloads" / "Velaro";
  struct Case {
    std::string dl_dir;
    fs::path expected;
  } cases[] = {
      {"", store.default_download_dir},
      {(dir / "chosen").string(), dir / "chosen"},
      {(dir / "link").string(), dir / "link"},
      {(dir / "missing").string(), store.default_download_dir},
      {(dir / "file").string(), store.default_download_dir},
      {".", store.default_download_dir},
      {" " + (dir / "chosen").string(),
       store.default_download_dir},  // stored text is not trimmed here
  };
  for (const auto& c : cases) {
    store.current.dl_dir = c.dl_dir;
    EXPECT_EQ(velaro::model::resolve_download_dir(store), c.expected) << c.dl_dir;
  }
  EXPECT_FALSE(fs::exists(store.default_download_dir)) << "the default is not created here";
}

}  // namespace
