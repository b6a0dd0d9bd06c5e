/*
 * Covers start-up. FakeShell::run_setup builds the app state from the config folder and the
 * platform folders, loads settings without writing and creates a centred main window; setup
 * failures come back as errors. Other tests check that closing main ends the program with code 0,
 * that a second launch restores or rebuilds main, and that window numbers stay unique across
 * threads. The fixture prepares folders but leaves run_setup to each test, so inputs can be
 * changed first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/run_app.h"
#include "app/window_builder.h"
#include "context/assets.h"
#include "dl/program_state.h"
#include "model/download_table.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using velaro::testing::FakeShell;
namespace fs = std::filesystem;

using velaro::testing::test_context;

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-startup");
    fs::create_directories(dir / "config");
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir / "config";
    shell.folders.downloads = dir / "Downloads";
  }
  void TearDown() override { fs::remove_all(dir); }

  velaro::model::App& app() { return velaro::dl::app_state(shell); }

  fs::path dir;
  FakeShell shell;
};

TEST_F(StartUp, SetupBuildsStateAndMainWindow) {
  ASSERT_TRUE(shell.run_setup().has_value());
  auto main = shell.fake_window("main");
  ASSERT_TRUE(main);
  // Main loads the bundled index.html at a fixed 1320 by 860, with a 760 by 520 minimum.
  EXPECT_EQ(main->options.url, "index.html");
  EXPECT_EQ(main->options.title, "Velaro");
  EXPECT_EQ(main->options.inner_size, (velaro::platform::Size{1320, 860}));
  EXPECT_EQ(main->options.min_inner_size, (velaro::platform::Size{760, 520}));
  EXPECT_TRUE(main->options.center);
  EXPECT_EQ(main->options.user_agent, "UA/1");
  EXPECT_FALSE(main->options.hooks.on_title_changed) << "main keeps its title";

  EXPECT_EQ(app().settings_store.settings_path, dir / "config" / "settings.json");
  // The default download folder is Velaro inside the platform's Downloads.
  EXPECT_EQ(app().settings_store.default_download_dir, dir / "Downloads" / "Velaro");
  EXPECT_EQ(app().settings_store.current.theme, "auto");
  EXPECT_FALSE(fs::exists(dir / "config" / "settings.json")) << "loading never writes";
  EXPECT_FALSE(fs::exists(dir / "Downloads")) << "the download folder is made on use";
  EXPECT_FALSE(app().pending_boot_target);
  // Setup registers one menu handler and listens only for the deep-link new-url event.
  EXPECT_EQ(shell.menu_handlers().size(), 1u);
  EXPECT_EQ(shell.app_events().events(), std::vector<std::string>{"deep-link://new-url"});
}

TEST_F(StartUp, CorruptSettingsAndMissingFoldersDoNotStopStartUp) {
  // Bytes ahead of the JSON make the file unreadable, so the dark theme is dropped and auto is
  // used; setup still succeeds.
  std::ofstream(dir / "config" / "settings.json") << "\xEF\xBB\xBF{\"theme\":\"dark\"}";
  shell.folders.downloads.reset();
  shell.folders.home.reset();
  // With no Downloads or home folder, the default download folder falls back to the temp folder.
  shell.folders.temp = dir / "tmp";
  ASSERT_TRUE(shell.run_setup().has_value());
  EXPECT_EQ(app().settings_store.current.theme, "auto");
  EXPECT_EQ(app().settings_store.default_download_dir, dir / "tmp" / "Velaro");
}

TEST_F(StartUp, DarkThemeReachesTheWindow) {
  std::ofstream(dir / "config" / "settings.json") << R"({"theme":"dark","dl_dir":""})";
  ASSERT_TRUE(shell.run_setup().has_value());
  EXPECT_EQ(shell.fake_window("main")->options.theme, velaro::platform::Theme::Dark);
}

TEST_F(StartUp, SetupFailsWithoutConfigFolderOrMainWindow) {
  // Without a config folder, setup fails before building anything.
  shell.config_dir.reset();
  auto failed = shell.run_setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no configuration folder");

  FakeShell other;
  other.config = velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
  other.config_dir = dir / "config";
  // A failed main window build fails setup with the shell's own error text.
  other.create_error = "cannot create";
  auto no_window = other.run_setup();
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error(), "cannot create");
}

TEST_F(StartUp, ClosingMainExitsZeroWithOtherWindowsOpen) {
  ASSERT_TRUE(shell.run_setup().has_value());
  ASSERT_TRUE(
      velaro::app::build_app_window(shell, {"https://velaro.vn/a", "w1", "Velaro", 1240, 820, {}}));
  ASSERT_TRUE(velaro::app::build_app_window(
      shell, {"https://velaro.vn/b", "pop2", "Velaro", 1100, 800, {}}));

  // Closing another window only removes that window.
  shell.fake_window("w1")->request_close();
  EXPECT_FALSE(shell.exit_code) << "closing another window keeps the program running";
  EXPECT_FALSE(shell.window("w1"));
  EXPECT_TRUE(shell.window("pop2"));

  // Closing main exits with 0 and closes every remaining window.
  shell.fake_window("main")->request_close();
  ASSERT_TRUE(shell.exit_code);
  EXPECT_EQ(*shell.exit_code, 0);
  EXPECT_TRUE(shell.windows().empty());
}

TEST_F(StartUp, OnlyMainIsTrackedAndCentred) {
  // Only the exact label main is tracked; a different case, added spaces and other labels are not.
  EXPECT_TRUE(velaro::app::track_main_window_only("main"));
  for (const char* label : {"Main", "main ", "w1", "pop1", "print", ""}) {
    EXPECT_FALSE(velaro::app::track_main_window_only(label)) << label;
  }
  ASSERT_TRUE(shell.run_setup().has_value());
  ASSERT_TRUE(
      velaro::app::build_app_window(shell, {"https://velaro.vn/", "w1", "T", 1240, 820, {}}));
  // Other windows are not centred, and they get the title hook that main lacks.
  EXPECT_FALSE(shell.fake_window("w1")->options.center);
  EXPECT_TRUE(shell.fake_window("w1")->options.hooks.on_title_changed);
}

TEST_F(StartUp, SecondLaunchBringsMainForwardOrRebuildsIt) {
  ASSERT_TRUE(shell.run_setup().has_value());
  auto main = shell.fake_window("main");
  main->minimized = true;
  // Cleared so that only the second launch's calls are compared.
  main->calls.clear();
  shell.second_launch({"/usr/bin/velaro", "--x"}, "/home");
  // A running main is unminimized, shown and focused, in that order.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

  // Once main is gone, a second launch builds it again.
  shell.window_closed("main");
  shell.second_launch({"/usr/bin/velaro"}, "/home");
  EXPECT_TRUE(shell.window("main"));
}

TEST_F(StartUp, CountersNeverRepeat) {
  ASSERT_TRUE(shell.run_setup().has_value());
  auto& state = app();
  // Window numbers and download ids are counted separately, and each starts at 1.
  EXPECT_EQ(state.next_window_number(), 1u);
  EXPECT_EQ(velaro::model::register_download(state.download_table, "https://velaro.vn/a.pdf",
                                             "a.pdf", "/dl/a.pdf"),
            "d1");
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint32_t>> seen(4);
  // 4 threads take 1000 numbers each.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) seen[t].push_back(state.next_window_number());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint32_t> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  // No number repeats, and the 4000 numbers run from 2, after the first one, to 4001 with no gaps.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 2u);
  EXPECT_EQ(all.back(), 4001u);
}

TEST(WindowBuilder, ThemeAndHostList) {
  using velaro::app::parse_theme;
  using velaro::platform::Theme;
  EXPECT_EQ(parse_theme("light"), Theme::Light);
  EXPECT_EQ(parse_theme("dark"), Theme::Dark);
  // Only exact lowercase light and dark are recognised; anything else, including auto, gives
  // System.
  for (const char* t : {"auto", "", "Dark", "DARK", " dark"})
    EXPECT_EQ(parse_theme(t), Theme::System) << t;

  EXPECT_EQ(velaro::app::host_list_json({"velaro.vn", "www.velaro.vn"}),
            R"(["velaro.vn","www.velaro.vn"])");
  EXPECT_EQ(velaro::app::host_list_json({}), "[]");
  // A host that is not valid UTF-8 empties the whole list, not just that entry.
  EXPECT_EQ(velaro::app::host_list_json({"bad\xC3"}), "[]");
}

}  // namespace
