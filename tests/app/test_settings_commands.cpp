/*
 * Exercises the settings commands end to end through FakeShell::invoke. settings_get reports the
 * theme and the download folder in effect. settings_set checks a patch, saves it through a
 * temporary file, then applies a changed theme to every window. pick_folder records folders the
 * native dialog returned, so a later settings_set may accept them. The fixture runs setup in a
 * canonical temp folder with a config folder, a fake Downloads folder and one extra window w1;
 * tests then read back both the in-memory settings and the file on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/run_app.h"
#include "app/settings_commands.h"
#include "app/window_builder.h"
#include "context/assets.h"
#include "dl/program_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using nlohmann::json;
using velaro::platform::Theme;
using velaro::testing::FakeShell;
namespace fs = std::filesystem;

using velaro::testing::test_context;

// Refusal text for a folder that is neither the one in effect nor one the picker returned.
const std::string kNotPicked = "Chỉ đặt được thư mục tải về đã chọn trong hộp thoại chọn thư mục.";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes so exact line breaks can be compared.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical: a picked folder with a link on its path would not count.
    dir = fs::canonical(velaro::testing::make_temp_folder("velaro-settings"));
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "Ảnh chụp");
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir / "config";
    // The default download folder is derived from this as Downloads/Velaro.
    shell.folders.downloads = dir / "Downloads";
    ASSERT_TRUE(shell.run_setup().has_value());
    // A second window, w1, so that theme changes can be checked on more than main.
    ASSERT_TRUE(velaro::app::build_app_window(
        shell, {"https://velaro.vn/a", "w1", "Velaro", 1240, 820, {}}));
  }
  void TearDown() override { fs::remove_all(dir); }

  velaro::platform::CommandReply call(const std::string& command, json args) {
    auto reply = shell.invoke("main", "https://velaro.vn/desktop/", command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " got no reply";
    // A missing reply has already failed the expectation above; it is turned into an error so the
    // caller can go on.
    return reply.value_or(std::unexpected(std::string("no reply")));
  }
  velaro::platform::CommandReply set(json patch) {
    return call("settings_set", {{"patch", std::move(patch)}});
  }

  // The user picks `folder` in the native dialog, as pick_folder hands it to the page.
  void pick(const fs::path& folder) {
    // pick_folder returns whatever the fake dialog is set to, and its reply must echo that path as
    // a string.
    shell.next_picked_folder = folder;
    auto reply = call("pick_folder", json::object());
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(*reply, json(folder.string()));
  }

  velaro::model::Settings current() {
    return velaro::model::settings_snapshot(velaro::dl::app_state(shell).settings_store);
  }
  fs::path settings_file() { return dir / "config" / "settings.json"; }
  std::string default_dir() { return (dir / "Downloads" / "Velaro").string(); }
  std::string chosen() { return (dir / "Ảnh chụp").string(); }

  fs::path dir;
  FakeShell shell;
};

TEST_F(SettingsCommands, GetRepliesFolderInEffectWithSortedKeys) {
  auto reply = call("settings_get", json::object());
  ASSERT_TRUE(reply) << reply.error();
  // Keys come out sorted, dl_dir before theme. An empty stored folder is reported as the default
  // Downloads/Velaro.
  EXPECT_EQ(reply->dump(), R"({"dl_dir":")" + default_dir() + R"(","theme":"auto"})");
  EXPECT_FALSE(fs::exists(settings_file())) << "reading saves nothing";
}

TEST_F(SettingsCommands, EmptyPatchRewritesTheFileAndTouchesNoWindow) {
  // An empty patch still saves.
  auto reply = set(json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (json{{"dl_dir", default_dir()}, {"theme", "auto"}}));
  // The file puts theme first and stores the empty folder as "", while the reply shows the folder
  // in effect.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"theme\": \"auto\",\n  \"dl_dir\": \"\"\n}");
  // The temporary file is renamed into place, so none is left over.
  EXPECT_FALSE(fs::exists(dir / "config" / "settings.json.tmp"));
  // The theme did not change, so neither window got a theme call.
  for (const auto& w : {"main", "w1"}) {
    EXPECT_TRUE(std::ranges::find(shell.fake_window(w)->calls, "theme") ==
                shell.fake_window(w)->calls.end());
  }
}

TEST_F(SettingsCommands, ChangedThemeIsSavedThenAppliedToEveryWindow) {
  shell.fake_window("w1")->fail_cosmetic = true;  // one window refusing does not stop the rest
  ASSERT_TRUE(velaro::app::build_app_window(
      shell, {"https://velaro.vn/b", "pop2", "Velaro", 1100, 800, {}}));

  // Unknown keys in the patch, like "other", are ignored.
  auto reply = set({{"theme", "dark"}, {"other", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["theme"], "dark");
  EXPECT_EQ(read_file(settings_file()), "{\n  \"theme\": \"dark\",\n  \"dl_dir\": \"\"\n}");
  EXPECT_EQ(current().theme, "dark");
  // Both main and pop2 got the dark theme even though w1 failed.
  EXPECT_EQ(shell.fake_window("main")->theme, Theme::Dark);
  EXPECT_EQ(shell.fake_window("pop2")->theme, Theme::Dark);

  // The same theme again: saved again, no window touched.
  fs::remove(settings_file());
  shell.fake_window("main")->calls.clear();
  ASSERT_TRUE(set({{"theme", "dark"}}));
  EXPECT_TRUE(fs::exists(settings_file()));
  EXPECT_TRUE(shell.fake_window("main")->calls.empty());

  ASSERT_TRUE(set({{"theme", "auto"}}));
  // "auto" maps to the platform's System theme.
  EXPECT_EQ(shell.fake_window("main")->theme, Theme::System);
}

TEST_F(SettingsCommands, RefusedPatchesSaveAndChangeNothing) {
  std::ofstream(dir / "a-file") << "x";
  // A patch that is not an object is refused as invalid data. The theme must be exactly light,
  // dark or auto, with no case folding or trimming. The theme is checked before dl_dir, so a bad
  // theme hides a bad folder. A valid theme with an unpicked folder is refused as a whole, and
  // neither value is saved.
  struct Case {
    json patch;
    std::string message;
  } cases[] = {
      {nullptr, "Dữ liệu cài đặt không hợp lệ."},
      {json::array({"dark"}), "Dữ liệu cài đặt không hợp lệ."},
      {"dark", "Dữ liệu cài đặt không hợp lệ."},
      {5, "Dữ liệu cài đặt không hợp lệ."},
      {{{"theme", "Dark"}}, "Giao diện không hợp lệ."},
      {{{"theme", " dark"}}, "Giao diện không hợp lệ."},
      {{{"theme", ""}}, "Giao diện không hợp lệ."},
      {{{"theme", 1}}, "Giao diện không hợp lệ."},
      {{{"theme", nullptr}}, "Giao diện không hợp lệ."},
      {{{"theme", "bad"}, {"dl_dir", "relative"}}, "Giao diện không hợp lệ."},
      {{{"theme", "light"}, {"dl_dir", chosen()}}, kNotPicked},
  };
  for (const auto& c : cases) {
    auto reply = set(c.patch);
    ASSERT_FALSE(reply) << c.patch.dump();
    EXPECT_EQ(reply.error(), c.message) << c.patch.dump();
  }
  // None of the refusals wrote the file, changed memory or themed a window.
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(current(), (velaro::model::Settings{"auto", ""}));
  EXPECT_EQ(shell.fake_window("main")->theme, Theme::System);

  // Without the patch key, the argument check fails before the command runs.
  auto missing = call("settings_set", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `patch` for command `settings_set`: command settings_set missing "
            "required key patch");
}

TEST_F(SettingsCommands, APageSetsOnlyTheFolderInEffectOrOneThePickerGave) {
  // A script on the page must not send downloads where the desktop runs files from.
  fs::create_directories(dir / ".config" / "autostart");
  std::ofstream(dir / "a-file") << "x";
  pick(dir / "picked");  // picked, then gone
  // A regular file can be picked too; whether it is a folder is checked later.
  pick(dir / "a-file");
  pick(chosen());
  // The explicit length 22 keeps the NUL and the 21 characters after it inside the string; the
  // char pointer constructor would stop at the NUL.
  const std::string nul_inside = chosen() + std::string("\0/../.config/autostart", 22);
  // Each text differs from the picked folder's exact text. The list holds a folder that was never
  // picked, the root, the parent, an embedded NUL, a control character, U+0085 followed by x, a
  // trailing slash, a .. detour back to the same folder, a relative path, a missing folder and a
  // drive path. All get the not-picked refusal.
  const std::string refused[] = {
      (dir / ".config" / "autostart").string(),
      "/",
      dir.string(),
      nul_inside,
      chosen() + "\x01",
      chosen() + "\u0085x",
      chosen() + "/",
      chosen() + "/../Ảnh chụp",
      "relative/folder",
      (dir / "missing").string(),
      "D:\\Ảnh",
  };
  for (const auto& folder : refused) {
    auto reply = set({{"dl_dir", folder}});
    ASSERT_FALSE(reply) << folder;
    EXPECT_EQ(reply.error(), kNotPicked) << folder;
  }
  // Picked, but no folder (any more).
  for (const fs::path& gone : {dir / "picked", dir / "a-file"}) {
    auto reply = set({{"dl_dir", gone.string()}});
    ASSERT_FALSE(reply) << gone;
    // A picked path that is now missing, or is not a folder, gets the does-not-exist refusal
    // instead.
    EXPECT_EQ(reply.error(), "Thư mục tải về không tồn tại trên máy.") << gone;
  }
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(current().dl_dir, "");

  // The picked folder that still exists is accepted and stored.
  ASSERT_TRUE(set({{"dl_dir", chosen()}}));
  EXPECT_EQ(current().dl_dir, chosen());
  // The folder in effect, here the one settings.json gave at start, may be set again.
  fs::create_directories(dir / "from-file");
  {
    // The store's lock guards current; setting dl_dir here makes from-file the folder in effect
    // without it ever being picked.
    std::lock_guard guard(velaro::dl::app_state(shell).settings_store.lock);
    velaro::dl::app_state(shell).settings_store.current.dl_dir = (dir / "from-file").string();
  }
  ASSERT_TRUE(set({{"dl_dir", (dir / "from-file").string()}}));
  // An empty folder clears the choice without any pick.
  ASSERT_TRUE(set({{"dl_dir", ""}}));
  fs::create_directories(default_dir());
  // The default folder is accepted once it exists, and is stored as its explicit path rather than
  // as "".
  ASSERT_TRUE(set({{"dl_dir", default_dir()}}));
  EXPECT_EQ(current().dl_dir, default_dir());
}

TEST_F(SettingsCommands, PickedFoldersAreKeptBoundedOldestFirstOut) {
  // 33 picks in all, p0 through p32.
  for (int i = 0; i <= 32; ++i) {
    fs::create_directories(dir / ("p" + std::to_string(i)));
    pick(dir / ("p" + std::to_string(i)));
  }
  // The oldest, p0, has been dropped. p1 and p32, the oldest and newest of the 32 kept, are still
  // accepted.
  auto first = set({{"dl_dir", (dir / "p0").string()}});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kNotPicked);
  EXPECT_TRUE(set({{"dl_dir", (dir / "p1").string()}}));
  EXPECT_TRUE(set({{"dl_dir", (dir / "p32").string()}}));
}

TEST_F(SettingsCommands, FolderIsTrimmedStoredAndClearedByBlankOrNonText) {
  pick(chosen());
  // The leading space and tab and the trailing wide space and space are trimmed before the folder
  // is matched and stored.
  auto reply = set({{"dl_dir", " \t" + chosen() + "\xE3\x80\x80 "}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["dl_dir"], chosen());
  EXPECT_EQ(current().dl_dir, chosen());
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"theme\": \"auto\",\n  \"dl_dir\": \"" + chosen() + "\"\n}");

  // A blank string, a number or null each clears the stored folder to "", and the reply then shows
  // the default.
  for (const json& blank : {json("   "), json(5), json(nullptr)}) {
    // Set the folder again first so each case starts from a stored folder.
    ASSERT_TRUE(set({{"dl_dir", chosen()}}));
    auto cleared = set({{"dl_dir", blank}});
    ASSERT_TRUE(cleared) << blank.dump();
    EXPECT_EQ((*cleared)["dl_dir"], default_dir()) << blank.dump();
    EXPECT_EQ(current().dl_dir, "") << blank.dump();
  }
}

TEST_F(SettingsCommands, DeletedFolderFallsBackButStaysInTheFile) {
  pick(chosen());
  ASSERT_TRUE(set({{"dl_dir", chosen()}}));
  fs::remove_all(dir / "Ảnh chụp");
  auto reply = call("settings_get", json::object());
  ASSERT_TRUE(reply);
  // get reports the default while the folder is missing, but the stored choice stays in the file.
  EXPECT_EQ((*reply)["dl_dir"], default_dir());
  EXPECT_NE(read_file(settings_file()).find(chosen()), std::string::npos);
}

TEST_F(SettingsCommands, APickedFolderALinkStandsInForCountsAsGone) {
  fs::create_directories(dir / ".config" / "autostart");
  fs::create_directories(dir / "pick2");
  pick(dir / "pick2");
  ASSERT_TRUE(set({{"dl_dir", (dir / "pick2").string()}}));
  // The picked folder is moved away, and a link to another folder takes its name.
  fs::rename(dir / "pick2", dir / "pick2-away");
  fs::create_directory_symlink(dir / ".config" / "autostart", dir / "pick2");

  auto reply = call("settings_get", json::object());
  ASSERT_TRUE(reply);
  // The link does not count as the picked folder, so get falls back to the default.
  EXPECT_EQ((*reply)["dl_dir"], default_dir());
  auto again = set({{"dl_dir", (dir / "pick2").string()}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Thư mục tải về không tồn tại trên máy.");
  EXPECT_EQ(current().dl_dir, (dir / "pick2").string()) << "the choice stays stored";
}

// A file the user's tools wrote with parts the program ignores: the next save
// keeps the user's two settings and writes only them.
TEST_F(SettingsCommands, ASaveAfterAnOddButValidFileKeepsTheUsersSettings) {
  // Duplicate and unknown keys and 5000 nested arrays, all valid JSON, sit around the two settings
  // the program reads.
  std::ofstream(settings_file()) << R"({"theme":"dark","note":1,"note":2,"deep":)" +
                                        std::string(5000, '[') + std::string(5000, ']') +
                                        R"(,"dl_dir":)" + json(chosen()).dump() + "}";
  // A second shell with the same config and folders acts as a restart that loads this file.
  FakeShell restarted;
  restarted.config = shell.config;
  restarted.config_dir = shell.config_dir;
  restarted.folders = shell.folders;
  ASSERT_TRUE(restarted.run_setup().has_value());
  auto reply = restarted.invoke("main", "https://velaro.vn/desktop/", "settings_set",
                                {{"patch", json::object()}});
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no reply");
  // The loaded theme and folder survive, and the save writes only those two keys.
  EXPECT_EQ(**reply, (json{{"dl_dir", chosen()}, {"theme", "dark"}}));
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"theme\": \"dark\",\n  \"dl_dir\": " + json(chosen()).dump() + "\n}");
}

TEST_F(SettingsCommands, FailedSavesLeaveFileAndMemoryAlone) {
  auto& store = velaro::dl::app_state(shell).settings_store;

  // The rename cannot replace a non-empty folder: what stands there stays, and
  // no temporary file is left behind.
  fs::create_directories(settings_file() / "inside");
  std::ofstream(settings_file() / "inside" / "keep") << "old";
  auto renamed = set({{"theme", "dark"}});
  ASSERT_FALSE(renamed);
  // The error carries the system's own text for the failure.
  EXPECT_EQ(renamed.error(), "Không lưu được cài đặt: Is a directory");
  EXPECT_FALSE(fs::exists(dir / "config" / "settings.json.tmp"));
  EXPECT_EQ(read_file(settings_file() / "inside" / "keep"), "old");
  EXPECT_EQ(current().theme, "auto");
  EXPECT_EQ(shell.fake_window("main")->theme, Theme::System);

  // The temporary file cannot be written; the folder in its way is not ours.
  fs::remove_all(settings_file());
  std::ofstream(settings_file()) << "{\"theme\":\"light\"}";
  fs::create_directories(dir / "config" / "settings.json.tmp");
  auto unwritable = set({{"theme", "dark"}});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Không lưu được cài đặt: Is a directory");
  EXPECT_EQ(read_file(settings_file()), "{\"theme\":\"light\"}");
  // A temporary path that is a folder is left as it was.
  EXPECT_TRUE(fs::is_directory(dir / "config" / "settings.json.tmp"));

  // The configuration folder cannot be made.
  std::ofstream(dir / "plain-file") << "x";
  // Pointing the save path under a regular file makes creating its folder fail.
  store.settings_path = dir / "plain-file" / "config" / "settings.json";
  auto no_folder = set(json::object());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Không lưu được cài đặt: Not a directory");
  EXPECT_EQ(current().theme, "auto");
}

TEST(SettingsFile, FourLinesWithEscapes) {
  // Backslashes, quotes, tab and control characters in the folder are escaped.
  EXPECT_EQ(velaro::app::settings_file_json({"light", "D:\\Ảnh"}),
            "{\n  \"theme\": \"light\",\n  \"dl_dir\": \"D:\\\\Ảnh\"\n}");
  EXPECT_EQ(velaro::app::settings_file_json({"dark", "/a \"b\"\t\x01"}),
            "{\n  \"theme\": \"dark\",\n  \"dl_dir\": \"/a \\\"b\\\"\\t\\u0001\"\n}");
  EXPECT_EQ(velaro::app::settings_tmp_path("/c/settings.json"), fs::path("/c/settings.json.tmp"));
  // The temporary path replaces the last extension with .json.tmp, or adds it when there is none.
  EXPECT_EQ(velaro::app::settings_tmp_path("/c/settings"), fs::path("/c/settings.json.tmp"));
  EXPECT_EQ(velaro::app::settings_tmp_path("/c/a.b.txt"), fs::path("/c/a.b.json.tmp"));
}

}  // namespace
