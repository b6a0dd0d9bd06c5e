/*
 * Checks the store that keeps one window state per label in a JSON file. A store built on a path
 * loads what that file holds. get is falsy for a label it lacks, set replaces the entry for a
 * label, and save writes the entries back. The fixture gives each test its own temporary folder
 * and removes it afterwards, so no test sees another's file. The tests cover a save and reload,
 * files that must load as empty, and failing saves that keep the in-memory state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/window_state.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using velaro::platform::WindowState;
using velaro::platform::WindowStateStore;

namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = velaro::testing::make_temp_folder("velaro-ws"); }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& p, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any store opens it.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

// The fields are width, height, x, y, maximized, visible, decorated and fullscreen, as the JSON
// check below spells out; the negative x checks that a position left of the origin survives a
// round trip.
const WindowState kMain{1280, 800, -1600, 24, true, true, false, true};

}  // namespace

TEST_F(WindowStateTest, SavedStatesComeBackInANewStore) {
  const fs::path file = dir_ / "cfg" / ".window-state.json";  // folder made on save
  {
    WindowStateStore store(file);
    EXPECT_FALSE(store.get("main"));
    store.set("main", WindowState{1, 2, 3, 4, false, false, false, false});
    // This second set for main replaces the first, since the reload below must give kMain rather
    // than {1, 2, 3, 4, ...}.
    store.set("main", kMain);
    store.set("w1", WindowState{640, 480, 0, 0, false, true, true, false});
    ASSERT_TRUE(store.save());
  }
  WindowStateStore again(file);
  EXPECT_EQ(again.get("main"), kMain);
  EXPECT_EQ(again.get("w1"), (WindowState{640, 480, 0, 0, false, true, true, false}));
  EXPECT_FALSE(again.get("pop2"));
  // A successful save leaves no .tmp file beside the target.
  EXPECT_FALSE(fs::exists(dir_ / "cfg" / ".window-state.json.tmp"));

  auto doc = nlohmann::json::parse(read(file));
  // Each label maps to an object with the eight named fields; comparing parsed JSON ignores key
  // order and whitespace.
  EXPECT_EQ(doc["main"], nlohmann::json::parse(R"({"width":1280,"height":800,"x":-1600,"y":24,
      "maximized":true,"visible":true,"decorated":false,"fullscreen":true})"));
}

TEST_F(WindowStateTest, UnusableFilesCountAsEmpty) {
  const std::string good =
      R"({"width":800,"height":600,"x":10,"y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  // Every case must make the whole file count as empty, even the last one: a bad w1 entry also
  // drops the good main beside it.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{\"main\": {"},
      {"an array", "[" + good + "]"},
      {"entry not an object", R"({"main": 5})"},
      {"width as text",
       R"({"main":{"width":"800","height":600,"x":10,"y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"fraction",
       R"({"main":{"width":800.5,"height":600,"x":10,"y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"beyond int",
       R"({"main":{"width":4294967296,"height":600,"x":10,"y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"flag as number",
       R"({"main":{"width":800,"height":600,"x":10,"y":20,"maximized":0,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"key missing",
       R"({"main":{"width":800,"height":600,"x":10,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"one bad entry beside a good one", R"({"main":)" + good + R"(,"w1":{"width":1}})"},
  };
  const fs::path file = dir_ / ".window-state.json";
  // For each case, main must be absent at first, and then a save must replace the bad file so that
  // a fresh store reads kMain back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, c.text);
    WindowStateStore store(file);
    EXPECT_FALSE(store.get("main"));
    // An ignored file is simply replaced by the next save.
    store.set("main", kMain);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(WindowStateStore(file).get("main"), kMain);
  }
  // The same good entry on its own does load, so the failures above come from the defects listed
  // and not from the entry.
  write(file, R"({"main":)" + good + "}");
  EXPECT_EQ(WindowStateStore(file).get("main"),
            (WindowState{800, 600, 10, 20, false, true, true, false}));
}

TEST_F(WindowStateTest, SaveIntoAnUnusableFolderFailsAndKeepsTheState) {
  // A regular file where the folder should be: fails even for root.
  write(dir_ / "blocker", "x");
  // The path runs through a regular file, so the folders for the target cannot be created.
  WindowStateStore store(dir_ / "blocker" / "sub" / ".window-state.json");
  store.set("main", kMain);
  auto saved = store.save();
  ASSERT_FALSE(saved);
  // A failed save reports a non-empty message and leaves the entry readable from memory.
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(store.get("main"), kMain);

  // The file's own name taken by a folder: the rename fails, no temporary stays.
  fs::create_directories(dir_ / "taken" / ".window-state.json" / "inside");
  WindowStateStore blocked(dir_ / "taken" / ".window-state.json");
  blocked.set("main", kMain);
  EXPECT_FALSE(blocked.save());
  EXPECT_FALSE(fs::exists(dir_ / "taken" / ".window-state.json.tmp"));
}
