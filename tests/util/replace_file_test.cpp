/*
 * Tests replace_file, which creates the missing folders, writes the text to a temporary path and
 * renames it over the target, reporting which of those steps failed. It also tests
 * write_file_synced and system_error_text for their error text. Each test runs inside a fresh
 * folder made by make_temp_folder, which TearDown removes, and checks both the returned result and
 * what is left on disk.
 */
#include "util/replace_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support/temp_folder.h"
#include "util/system_error.h"

namespace velaro::util {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override { root_ = velaro::testing::make_temp_folder("velaro-replace"); }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ReplaceFile, CreatesTheFolderAndReplacesTheFileWithoutLeavingTheTemporary) {
  const fs::path file = root_ / "a" / "b" / "state.json";
  // The second call replaces an existing file, so both the first write and an overwrite are
  // covered.
  ASSERT_TRUE(replace_file(file, file.string() + ".tmp", "one"));
  ASSERT_TRUE(replace_file(file, file.string() + ".tmp", "two"));
  EXPECT_EQ(read(file), "two");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(ReplaceFile, SaysWhichStepFailedAndLeavesNoTemporary) {
  const fs::path file = root_ / "settings.json";
  const fs::path temp = root_ / "settings.json.tmp";
  fs::create_directories(file / "taken");  // a non-empty folder cannot be renamed over
  auto replaced = replace_file(file, temp, "new");
  ASSERT_FALSE(replaced);
  // The write of the temporary succeeds and only the rename over the occupied directory fails, yet
  // the temporary must already be gone and the directory untouched.
  EXPECT_EQ(replaced.error().step, ReplaceFileError::Step::Rename);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::is_directory(file / "taken"));

  // A folder at the temporary name is not ours: the write fails and it stays.
  fs::remove_all(file);
  std::ofstream(file) << "old";
  // A directory sitting at the temporary name stops the write, and it must survive because
  // replace_file did not create it.
  fs::create_directories(temp);
  auto unwritable = replace_file(file, temp, "new");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().step, ReplaceFileError::Step::Write);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_EQ(read(file), "old");

  std::ofstream(root_ / "plain") << "a file, not a folder";
  // The parent path is a regular file, so folder creation fails before anything is written.
  auto no_folder = replace_file(root_ / "plain" / "x.json", root_ / "plain" / "x.json.tmp", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, ReplaceFileError::Step::CreateFolder);

  // write_file_synced reports failure as the system's error text; the missing parent gives the
  // ENOENT message, and system_error_text must produce the same text.
  auto no_write = write_file_synced(root_ / "missing" / "x", "x");
  ASSERT_FALSE(no_write);
  EXPECT_EQ(no_write.error(), "No such file or directory");
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace velaro::util
