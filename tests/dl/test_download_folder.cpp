// Opening and making folders beneath the download folder without following links.
#include <gtest/gtest.h>

#include <fstream>

#include "dl/download_folder.h"
#include "dl/reserve.h"
#include "dl_test_support.h"

namespace velaro::dl {
namespace {

namespace fs = std::filesystem;

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
    fs::create_directories(root() / "a" / "b");
    fs::create_directory_symlink(outside(), root() / "out");
    fs::create_directory_symlink(outside(), root() / "a" / "out");
    fs::create_directory_symlink(root() / "a" / "b", root() / "inner");
    std::ofstream(root() / "file") << "x";
  }
  fs::path root() const { return scratch.path / "dl"; }
  fs::path outside() const { return scratch.path / "elsewhere"; }

  testing::TempFolder scratch;
};

TEST_F(DownloadFolderTest, LevelsAreMadeBeneathAndNoLinkIsFollowed) {
  struct Case {
    const char* sub;
    std::optional<std::errc> error;  // none: opened
  } cases[] = {
      {"a/b", std::nullopt},
      {"new/deeper/still", std::nullopt},
      {"out", std::errc::not_a_directory},
      {"out/x", std::errc::not_a_directory},
      {"a/out/x", std::errc::not_a_directory},
      {"inner", std::errc::not_a_directory},  // even a link that stays inside
      {"file/x", std::errc::not_a_directory},
      {"../elsewhere", std::errc::invalid_argument},
      {"a/../../elsewhere", std::errc::invalid_argument},
      {"./a", std::errc::invalid_argument},
      {"/tmp", std::errc::invalid_argument},
  };
  auto top = open_download_folder(root());
  ASSERT_TRUE(top) << top.error().message();
  for (const auto& c : cases) {
    auto opened = open_folder_beneath(top->dir(), c.sub, true);
    if (!c.error) {
      EXPECT_TRUE(opened) << c.sub << ": " << opened.error().message();
      EXPECT_TRUE(fs::is_directory(root() / c.sub)) << c.sub;
    } else {
      ASSERT_FALSE(opened) << c.sub;
      EXPECT_TRUE(opened.error() == *c.error) << c.sub << ": " << opened.error().message();
    }
  }
  EXPECT_TRUE(fs::is_empty(outside())) << "something was made outside the folder";
}

TEST_F(DownloadFolderTest, TheFolderItselfMayBeTheUsersLinkAndFilesStayInIt) {
  // The user's own folder may be a link; only what lies beneath it is held to no links.
  fs::create_directory_symlink(root(), scratch.path / "my-downloads");
  auto folder = open_download_folder(scratch.path / "my-downloads", "made/here");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->path, scratch.path / "my-downloads" / "made" / "here");
  EXPECT_EQ(current_path_of(folder->dir()), fs::canonical(root() / "made" / "here"));

  // A ".part" name taken by a link out of the folder is passed over, never written through.
  fs::create_symlink(outside() / "victim", root() / "made" / "here" / "a.txt.part");
  auto reserved = reserve_part_file(*folder, "a.txt");
  ASSERT_TRUE(reserved) << reserved.error().message();
  EXPECT_EQ(reserved->file_name, "a (1).txt.part");
  EXPECT_FALSE(fs::exists(outside() / "victim"));

  auto missing = open_download_folder(scratch.path / "file-not-folder", "x");
  std::ofstream(scratch.path / "plain") << "x";
  EXPECT_FALSE(open_download_folder(scratch.path / "plain"));
  EXPECT_TRUE(missing) << "a missing download folder is made";
}

TEST_F(DownloadFolderTest, TheChosenFolderCheckedIsTheFolderUsed) {
  // Opened by its check: a link put in its place between the check and the use is not taken.
  model::SettingsStore store;
  store.default_download_dir = scratch.path / "default";
  store.current.dl_dir = fs::canonical(root()).string();
  model::DownloadDir checked = model::open_download_dir(store);
  ASSERT_TRUE(checked.fd);
  fs::rename(root(), scratch.path / "moved");
  fs::create_directory_symlink(outside(), root());

  auto folder = open_download_folder(std::move(checked), "sub");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->path, fs::canonical(scratch.path) / "dl" / "sub");
  EXPECT_TRUE(fs::is_directory(scratch.path / "moved" / "sub"));
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_FALSE(fs::exists(store.default_download_dir));
}

}  // namespace
}  // namespace velaro::dl
