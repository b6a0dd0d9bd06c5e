#include <gtest/gtest.h>

#include <fstream>

#include "model/picked_folders.h"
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

TEST(DownloadFolder, ChosenFolderOnlyWhenReachedWithoutALink) {
  velaro::testing::TempFolder tmp("velaro-dl-dir");
  const fs::path dir = fs::canonical(tmp.path);  // $TMPDIR itself may lie behind a link
  fs::create_directories(dir / "chosen" / "inner");
  fs::create_directories(dir / "a");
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
      {(dir / "chosen").string() + "/", dir / "chosen/"},
      {(dir / "a" / ".." / "chosen").string(), dir / "a" / ".." / "chosen"},
      {(dir / "link").string(), store.default_download_dir},
      {(dir / "link" / "inner").string(), store.default_download_dir},
      {(dir / "link" / ".." / "chosen").string(), store.default_download_dir},
      {(dir / "missing").string(), store.default_download_dir},
      {(dir / "file").string(), store.default_download_dir},
      {".", store.default_download_dir},
      {" " + (dir / "chosen").string(),
       store.default_download_dir},  // stored text is not trimmed here
  };
  for (const auto& c : cases) {
    store.current.dl_dir = c.dl_dir;
    auto in_effect = velaro::model::open_download_dir(store);
    EXPECT_EQ(in_effect.path, c.expected) << c.dl_dir;
    // The chosen folder comes open, as checked; the default one is left to its callers.
    EXPECT_EQ(bool(in_effect.fd), c.expected != store.default_download_dir) << c.dl_dir;
    EXPECT_EQ(velaro::model::resolve_download_dir(store), c.expected) << c.dl_dir;
  }
  EXPECT_FALSE(fs::exists(store.default_download_dir)) << "the default is not created here";
}

// Someone who may write the folder's parent puts a link where the picked folder was.
TEST(DownloadFolder, APickedFolderCountsOnlyWhileItIsTheFolderPicked) {
  velaro::testing::TempFolder tmp("velaro-dl-pick");
  const fs::path dir = fs::canonical(tmp.path);
  const fs::path autostart = dir / ".config" / "autostart";
  fs::create_directories(autostart);
  fs::create_directories(dir / "pick2");
  fs::create_directories(dir / "share" / "pick3");
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "via-link");

  velaro::model::SettingsStore store;
  store.default_download_dir = dir / "Downloads" / "Velaro";
  auto in_effect = [&](const fs::path& chosen) {
    store.current.dl_dir = chosen.string();
    return velaro::model::resolve_download_dir(store);
  };
  for (const fs::path& p : {dir / "pick2", dir / "share" / "pick3", dir / "via-link"}) {
    velaro::model::remember_picked_folder(store.picked, p.string());
  }
  EXPECT_EQ(in_effect(dir / "pick2"), dir / "pick2");
  EXPECT_EQ(in_effect(dir / "share" / "pick3"), dir / "share" / "pick3");

  fs::rename(dir / "pick2", dir / "pick2-away");
  fs::create_directory_symlink(autostart, dir / "pick2");
  fs::rename(dir / "share", dir / "share-away");
  fs::create_directory_symlink(dir / "share-away", dir / "share");  // the same folder, via a link
  EXPECT_EQ(in_effect(dir / "pick2"), store.default_download_dir);
  EXPECT_EQ(in_effect(dir / "share" / "pick3"), store.default_download_dir);

  // A real folder again, but not the one picked: it waits for the user to pick it.
  fs::remove(dir / "pick2");
  fs::create_directory(dir / "pick2");
  EXPECT_EQ(in_effect(dir / "pick2"), store.default_download_dir);
  velaro::model::remember_picked_folder(store.picked, (dir / "pick2").string());
  EXPECT_EQ(in_effect(dir / "pick2"), dir / "pick2");

  // Picked through a link: no folder to hold it to, so it never counts.
  EXPECT_EQ(in_effect(dir / "via-link"), store.default_download_dir);
  // Stored in an earlier run, so not picked in this one: the walk alone decides.
  EXPECT_EQ(in_effect(dir / "real"), dir / "real");
  EXPECT_TRUE(fs::is_empty(autostart));
}

}  // namespace
