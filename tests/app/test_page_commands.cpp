// info, notify, open_external, open_path, set_badge, open_window and pick_folder
// through the gate and the dispatcher, on the fake platform.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/dispatch.h"
#include "app/run_app.h"
#include "app/window_commands.h"
#include "dl/download_command.h"
#include "dl/program_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using nlohmann::json;
using velaro::testing::FakeShell;
using velaro::testing::test_context;
namespace fs = std::filesystem;

// The exact refusal text open_path gives for any path outside the download folder; the refusal
// cases compare against it byte for byte.
const char kOnlyDownloads[] = "Chỉ mở được thư mục tải về của Velaro.";

// Concatenates piece times times, and gives an empty string when times is zero or negative; with a
// multi-byte piece such as "Ả" the result holds times characters but more bytes, which is what the
// character-cut cases depend on.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each test gets a fresh temporary folder holding a config folder and a fake Downloads folder, and
// a FakeShell set up through run_setup; the default download folder is Downloads/Velaro, which
// setup leaves uncreated.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-cmds");
    fs::create_directories(dir / "config");
    // The config and folders must be in place before run_setup runs, and the assertion stops the
    // test if setup fails, since later calls need the app state it installs.
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir / "config";
    shell.folders.downloads = dir / "Downloads";
    ASSERT_TRUE(shell.run_setup().has_value());
    downloads = dir / "Downloads" / "Velaro";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Sends a command as the page at the site's desktop address, from window label (main by
  // default); a missing reply is recorded as a failure and turned into an error reply, so the test
  // goes on without touching an empty optional.
  velaro::platform::CommandReply call(const std::string& command, json args,
                                      const std::string& label = "main") {
    auto reply = shell.invoke(label, "https://velaro.vn/desktop/", command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " got no reply";
    return reply.value_or(std::unexpected(std::string("no reply")));
  }
  // The app state that the commands share with the dispatcher; tests read settings and the window
  // counter through it.
  velaro::model::App& app() { return velaro::dl::app_state(shell); }
  // Writes the download folder setting while holding the settings store's lock, as readers of the
  // setting also use it.
  void set_dl_dir(const fs::path& folder) {
    std::lock_guard guard(app().settings_store.lock);
    app().settings_store.current.dl_dir = folder.string();
  }
  // Creates the parent folders first, then writes a one-byte file.
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }

  fs::path dir;
  fs::path downloads;
  FakeShell shell;
};

// ---- info ---------------------------------------------------------------------------

TEST_F(PageCommands, InfoGivesEightKeysInByteOrder) {
  // Fake system description whose fields the info reply carries through.
  shell.system = {"linux", "aarch64", "Debian GNU/Linux 12 (bookworm)", "2.50.6", "gtk"};
  // The unknown extra argument is ignored; the expected text lists the keys in byte order, and
  // dl_dir is the default folder because no folder is set.
  auto reply = call("info", {{"extra", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(),
            R"j({"app":"2.0.0","arch":"aarch64","dl_dir":")j" + downloads.string() +
                R"j(","engine":"gtk","ext_login":true,"os":"linux",)j"
                R"j("os_name":"Debian GNU/Linux 12 (bookworm)","webview":"2.50.6"})j");
}

TEST_F(PageCommands, InfoFollowsTheFolderInEffectAndRepairsItsText) {
  // The folder name holds the byte 0xFF, which is not valid UTF-8; info reports it with the
  // replacement character U+FFFD (bytes EF BF BD) in its place.
  const fs::path chosen = dir / "t\xffm";
  fs::create_directories(chosen);
  set_dl_dir(chosen);
  auto reply = call("info", json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["dl_dir"], (dir / "t\xEF\xBF\xBDm").string());
  // Once the chosen folder is removed, info falls back to the default folder, although the setting
  // still names the removed one.
  fs::remove_all(chosen);
  EXPECT_EQ((*call("info", json::object()))["dl_dir"], downloads.string());
}

// ---- notify -----------------------------------------------------------------------

TEST_F(PageCommands, NotifyCutsTitleAndBodyByCharacters) {
  // Titles are cut to 100 characters and bodies to 400, counted in characters, not bytes: 150 "Ả"
  // become 100 and 1000 "ư" become 400; the third case sits exactly at both limits and stays
  // whole, and an empty title stays empty.
  struct Case {
    std::string title, body, shown_title, shown_body;
  } cases[] = {
      {repeat("Ả", 150), repeat("ư", 1000), repeat("Ả", 100), repeat("ư", 400)},
      {"", "Đã tải xong", "", "Đã tải xong"},
      {repeat("a", 100), repeat("b", 400), repeat("a", 100), repeat("b", 400)},
  };
  for (const auto& c : cases) {
    // Cleared each round so the size check sees only this call's notification.
    shell.notifications.clear();
    auto reply = call("notify", {{"title", c.title}, {"body", c.body}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json(true));
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.notifications[0].title, c.shown_title);
    EXPECT_EQ(shell.notifications[0].body, c.shown_body);
  }
}

TEST_F(PageCommands, NotifyReportsTheServiceError) {
  // The service's own error text is appended after the command's prefix.
  shell.notify_error = "The name org.freedesktop.Notifications was not provided";
  auto reply = call("notify", {{"title", "T"}, {"body", "B"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "Không hiện được thông báo: The name org.freedesktop.Notifications was not provided");
}

// A slow desktop service: each reply waits for the service's own answer and
// gives its text, while other calls are answered meanwhile.
TEST_F(PageCommands, ServiceRepliesFollowTheServicesAnswer) {
  // The file must exist so the file case passes the inside-folder check and reaches the service.
  touch(downloads / "a.txt");
  // Keeps notify and file-manager answers pending until answer_held releases them.
  shell.hold_service_answers = true;
  const std::string page = "https://velaro.vn/desktop/";
  auto shown = shell.invoke_later("main", page, "notify", {{"title", "T"}, {"body", "B"}});
  auto folder = shell.invoke_later("main", page, "open_path", {{"path", ""}});
  auto file =
      shell.invoke_later("main", page, "open_path", {{"path", (downloads / "a.txt").string()}});
  auto refused = shell.invoke_later("main", page, "open_path", {{"path", "/"}});
  // get() stays empty while a reply is pending, so none of the three service calls may have been
  // answered yet.
  EXPECT_FALSE(shown->get() || folder->get() || file->get()) << "replied before the service";
  // Refusals need no service and come at once; so do other commands.
  ASSERT_TRUE(refused->get());
  EXPECT_EQ(refused->get()->error(), kOnlyDownloads);
  // A different command is answered while three service calls wait, so the pending ones do not
  // hold up the dispatcher.
  EXPECT_TRUE(call("settings_get", json::object()));

  // These errors are set after the three calls were asked; their outcomes must not change because
  // of them.
  shell.notify_error = "Timeout was reached";
  shell.file_manager_error = "Timeout was reached";
  // answer_held reports how many pending answers it released: the three service calls, not the
  // refusal, which never waited.
  ASSERT_EQ(shell.answer_held(), 3u);
  // The outcome is the service's at the time it was asked: success.
  ASSERT_TRUE(shown->get() && folder->get() && file->get());
  EXPECT_EQ(*shown->get(), velaro::platform::CommandReply(json(true)));
  EXPECT_EQ(*folder->get(), velaro::platform::CommandReply(json(true)));

  // Answers that are errors carry the commands' texts.
  auto late = shell.invoke_later("main", page, "notify", {{"title", "T"}, {"body", "B"}});
  auto late_open = shell.invoke_later("main", page, "open_path", {{"path", ""}});
  ASSERT_EQ(shell.answer_held(), 2u);
  EXPECT_EQ(late->get()->error(), "Không hiện được thông báo: Timeout was reached");
  EXPECT_EQ(late_open->get()->error(), "Không mở được thư mục: Timeout was reached");
}

// ---- set_badge -------------------------------------------------------------------

TEST_F(PageCommands, BadgeIsCappedAndClearedAtZeroOrBelow) {
  // Positive counts above 99999 are capped at 99999, while zero and negatives clear the badge
  // (nullopt); INT64_MAX and INT64_MIN cover both extremes of the argument range.
  struct Case {
    std::int64_t n;
    std::optional<std::int64_t> shown;
  } cases[] = {{5, 5},
               {99999, 99999},
               {250000, 99999},
               {INT64_MAX, 99999},
               {0, std::nullopt},
               {-3, std::nullopt},
               {INT64_MIN, std::nullopt}};
  for (const auto& c : cases) {
    shell.badges.clear();
    auto reply = call("set_badge", {{"n", c.n}});
    ASSERT_TRUE(reply) << c.n;
    EXPECT_EQ(*reply, json(true));
    // Every call, including one that clears, makes exactly one badge update.
    ASSERT_EQ(shell.badges.size(), 1u) << c.n;
    EXPECT_EQ(shell.badges[0], c.shown) << c.n;
  }
}

TEST_F(PageCommands, BadgeWithoutMainWindowDoesNothing) {
  // With main closed the command comes from w1; it still replies true but sets no badge, as the
  // badge goes only to the main window.
  shell.window_closed("main");
  auto reply = shell.invoke("w1", "https://velaro.vn/desktop/", "set_badge", {{"n", 5}});
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, json(true));
  EXPECT_TRUE(shell.badges.empty());
}

// ---- open_external ------------------------------------------------------------------

TEST_F(PageCommands, OpenExternal) {
  // Surrounding spaces and tabs are trimmed and an inner space is percent-encoded; U+3000 and
  // U+00A0 count as whitespace too; an address with no scheme or a blank one gets the
  // invalid-address text, while ftp and file schemes get the cannot-open text.
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // nothing: refused with `error`
    std::string error;
  } cases[] = {
      {"  https://example.com/a b  \t", "https://example.com/a%20b", ""},
      {"\u3000mailto:a@b.vn\u00a0", "mailto:a@b.vn", ""},
      {"example.com/x", std::nullopt, "Địa chỉ không hợp lệ."},
      {"   ", std::nullopt, "Địa chỉ không hợp lệ."},
      {"ftp://example.com/", std::nullopt, "Liên kết này không mở được."},
      {"file:///etc/passwd", std::nullopt, "Liên kết này không mở được."},
  };
  for (const auto& c : cases) {
    shell.opened.clear();
    auto reply = call("open_external", {{"url", c.url}});
    if (c.opened) {
      ASSERT_TRUE(reply) << c.url << ": " << reply.error();
      EXPECT_EQ(shell.opened, std::vector<std::string>{*c.opened});
    } else {
      ASSERT_FALSE(reply) << c.url;
      EXPECT_EQ(reply.error(), c.error) << c.url;
      // A refused address must never reach the system opener.
      EXPECT_TRUE(shell.opened.empty()) << c.url;
    }
  }
}

// ---- open_path ----------------------------------------------------------------------

TEST_F(PageCommands, OpenPathOpensTheFolderAndWhatIsInside) {
  // The default folder does not exist yet at this point.
  ASSERT_FALSE(fs::exists(downloads));
  // An empty or whitespace-only path, including U+2003, means the download folder itself, which is
  // created and then shown.
  for (const std::string blank : {"", " \t\u2003"}) {
    shell.shown_folders.clear();
    ASSERT_TRUE(call("open_path", {{"path", blank}}));
    EXPECT_EQ(shell.shown_folders, std::vector<fs::path>{downloads}) << "created first";
  }
  touch(downloads / "sub" / "ảnh.jpg");
  shell.shown_folders.clear();
  // Surrounding spaces are trimmed, and a folder inside is shown as a folder.
  ASSERT_TRUE(call("open_path", {{"path", " " + (downloads / "sub").string() + " "}}));
  EXPECT_EQ(shell.shown_folders, std::vector<fs::path>{downloads / "sub"});
  // A file inside is revealed in its folder, so it lands in revealed rather than shown_folders.
  ASSERT_TRUE(call("open_path", {{"path", (downloads / "sub" / "ảnh.jpg").string()}}));
  EXPECT_EQ(shell.revealed, std::vector<fs::path>{downloads / "sub" / "ảnh.jpg"});
}

// Every case gets the same refusal and nothing reaches the file manager: parent steps are refused
// even when they lead back inside, a sibling sharing the name prefix is outside, and missing files
// and relative paths are refused.
TEST_F(PageCommands, OpenPathRefusesEverythingOutsideTheDownloadFolder) {
  touch(downloads / "a.txt");
  touch(dir / "Downloads" / "Velaro2" / "b.txt");
  touch(dir / "outside.txt");
  // Links inside the folder whose targets lie outside, one to a file and one to the parent folder;
  // they are judged by where they lead.
  fs::create_symlink(dir / "outside.txt", downloads / "link.txt");
  fs::create_directory_symlink(dir / "Downloads", downloads / "up");
  const std::string cases[] = {
      (downloads / ".." / "Velaro" / "a.txt").string(),  // would resolve inside
      (downloads / "..").string(),
      (dir / "Downloads" / "Velaro2").string(),  // same prefix, another folder
      (dir / "Downloads" / "Velaro2" / "b.txt").string(),
      (dir / "outside.txt").string(),
      "/",
      (downloads / "missing.txt").string(),
      "a.txt",  // relative to the working folder, which is elsewhere
      (downloads / "link.txt").string(),
      (downloads / "up").string(),
  };
  for (const auto& path : cases) {
    auto reply = call("open_path", {{"path", path}});
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error(), kOnlyDownloads) << path;
  }
  EXPECT_TRUE(shell.shown_folders.empty());
  EXPECT_TRUE(shell.revealed.empty());
}

// A folder setting that contains a parent step is refused even though it names a real folder,
// while the same folder written plainly is accepted.
TEST_F(PageCommands, OpenPathRefusesAFolderSettingThatHoldsParentSteps) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "chosen");
  set_dl_dir(dir / "a" / ".." / "chosen");
  auto reply = call("open_path", {{"path", ""}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kOnlyDownloads);
  // The same folder written plainly is inside.
  EXPECT_TRUE(call("open_path", {{"path", (dir / "chosen").string()}}));
  EXPECT_EQ(shell.shown_folders, std::vector<fs::path>{dir / "chosen"});
}

// The swapper keeps flipping the link between an inside and an outside target; every path handed
// to the file manager must be the resolved inside file, never the link itself or the outside file.
TEST_F(PageCommands, OpenPathHandsOnThePathItCheckedWhileALinkIsSwapped) {
  touch(downloads / "inside" / "a.txt");
  touch(dir / "outside" / "a.txt");
  const fs::path link = downloads / "swapped";
  fs::create_directory_symlink(downloads / "inside", link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each round builds a fresh link pointing alternately outside and inside, then renames it over
    // the old one; errors are ignored because the loop races the command's own reads.
    for (bool out = true; !stop; out = !out) {
      std::error_code ignored;
      fs::remove(downloads / "next", ignored);
      fs::create_directory_symlink(out ? dir / "outside" : downloads / "inside", downloads / "next",
                                   ignored);
      fs::rename(downloads / "next", link, ignored);  // one atomic swap
    }
  });
  int opened = 0, refused = 0;
  // Stops once both outcomes have been seen at least 200 times each, or after 20000 calls.
  for (int i = 0; i < 20000 && (opened < 200 || refused < 200); ++i) {
    ++(call("open_path", {{"path", (link / "a.txt").string()}}) ? opened : refused);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(opened, 0);
  // Each successful call revealed exactly one path, and refused calls revealed none.
  EXPECT_EQ(shell.revealed.size(), static_cast<std::size_t>(opened));
  for (const auto& handed : shell.revealed) ASSERT_EQ(handed, downloads / "inside" / "a.txt");
}

TEST_F(PageCommands, OpenPathFailures) {
  touch(downloads / "a.txt");
  // A file-manager failure comes back wrapped in the folder-open prefix.
  shell.file_manager_error = "no handler";
  auto reply = call("open_path", {{"path", (downloads / "a.txt").string()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Không mở được thư mục: no handler");

  // The default folder cannot be made under a file.
  fs::remove_all(dir / "Downloads");
  touch(dir / "Downloads");
  reply = call("open_path", {{"path", ""}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Không tạo được thư mục tải về: Not a directory");
}

// ---- open_window ------------------------------------------------------------------

TEST_F(PageCommands, OpenWindowOpensSiteWindowsNumberedWithPopUps) {
  // Both the address and the title are trimmed; the query and fragment are kept.
  auto first = call("open_window",
                    {{"url", "  https://velaro.vn/desktop/x?a=1#f \n"}, {"title", "  Ảnh cưới  "}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, json(true));
  auto main = shell.fake_window("main");
  // A main-frame pop-up from main opens as a window; pop-ups and site windows draw on one counter,
  // giving w1, pop2, then w3.
  auto pop =
      main->options.hooks.on_new_window(*main, {"https://velaro.vn/p", {}, {.main_frame = true}});
  ASSERT_EQ(pop.kind, velaro::platform::NewWindowResponse::Kind::Window);
  // Host letters are lowercased and an empty path becomes "/"; the empty title falls back to
  // "Velaro".
  ASSERT_TRUE(call("open_window", {{"url", "https://WWW.velaro.vn"}, {"title", ""}}));
  EXPECT_EQ(shell.created_labels, (std::vector<std::string>{"main", "w1", "pop2", "w3"}));

  auto w1 = shell.fake_window("w1");
  EXPECT_EQ(w1->options.url, "https://velaro.vn/desktop/x?a=1#f");
  EXPECT_EQ(w1->options.title, "Ảnh cưới");
  // Site windows open at 1240×820 with no opener, carry the bridge script, and follow the page's
  // title.
  EXPECT_EQ(w1->options.inner_size, (velaro::platform::Size{1240, 820}));
  EXPECT_FALSE(w1->options.init_script.empty()) << "site windows carry the bridge";
  EXPECT_FALSE(w1->options.opener);
  EXPECT_TRUE(w1->options.hooks.on_title_changed) << "the page's title follows";
  auto w3 = shell.fake_window("w3");
  EXPECT_EQ(w3->options.url, "https://www.velaro.vn/");
  EXPECT_EQ(w3->options.title, "Velaro");
}

// Trims first, then cuts to 120 characters; a blank title becomes "Velaro"; in the last case "a b"
// is 3 characters, so 117 of the 130 "Ả" fill it to 120.
TEST_F(PageCommands, WindowTitleIsTrimmedAndCutByCharacters) {
  using velaro::app::site_window_title;
  // U+3000 counts as whitespace when trimming.
  EXPECT_EQ(site_window_title(" \t\u3000"), "Velaro");
  EXPECT_EQ(site_window_title(repeat("ư", 200)), repeat("ư", 120));
  EXPECT_EQ(site_window_title(" " + repeat("a", 120) + " "), repeat("a", 120));
  // Cut after trimming: the inner spaces stay, the cut falls on characters.
  EXPECT_EQ(site_window_title("  a b" + repeat("Ả", 130)), "a b" + repeat("Ả", 117));
}

TEST_F(PageCommands, OpenWindowHandsOtherAddressesToTheSystem) {
  // Addresses off the site go to the system opener instead of a window; relative and empty
  // addresses and the javascript scheme are refused, and none of these creates a window.
  struct Case {
    std::string url;
    std::optional<std::string> opened;
    std::string error;
  } cases[] = {
      {"https://other.example/a", "https://other.example/a", ""},
      {"http://velaro.vn/desktop/", "http://velaro.vn/desktop/", ""},  // plain http is not the site
      {"/desktop/", std::nullopt, "Địa chỉ không hợp lệ."},
      {"", std::nullopt, "Địa chỉ không hợp lệ."},
      {"javascript:alert(1)", std::nullopt, "Liên kết này không mở được."},
  };
  for (const auto& c : cases) {
    shell.opened.clear();
    auto reply = call("open_window", {{"url", c.url}, {"title", "T"}});
    if (c.opened) {
      ASSERT_TRUE(reply) << c.url << ": " << reply.error();
      EXPECT_EQ(shell.opened, std::vector<std::string>{*c.opened});
    } else {
      ASSERT_FALSE(reply) << c.url;
      EXPECT_EQ(reply.error(), c.error) << c.url;
    }
  }
  EXPECT_EQ(shell.created_labels, std::vector<std::string>{"main"});
  // Only site windows take a number from the counter.
  EXPECT_EQ(app().window_counter.load(), 0u) << "the counter does not move";
}

// The failed attempt uses up w1, so the next success becomes w2: the number is taken before
// creation and not given back.
TEST_F(PageCommands, FailedWindowKeepsItsNumber) {
  shell.create_error = "the display is gone";
  auto reply = call("open_window", {{"url", "https://velaro.vn/"}, {"title", "T"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Không mở được cửa sổ mới: the display is gone");
  shell.create_error.clear();
  ASSERT_TRUE(call("open_window", {{"url", "https://velaro.vn/"}, {"title", "T"}}));
  EXPECT_TRUE(shell.fake_window("w2"));
}

// ---- pick_folder ------------------------------------------------------------------

TEST_F(PageCommands, PickFolderRepliesTheChoiceOrEmpty) {
  // pick_folder ignores its arguments, whether an array or empty, and replies with the chosen
  // folder as a string.
  shell.next_picked_folder = fs::path("/home/u/Ảnh cưới");
  auto reply = call("pick_folder", json::array());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json("/home/u/Ảnh cưới"));
  ASSERT_EQ(shell.folder_pickers.size(), 1u);
  const auto& dialog = shell.folder_pickers[0];
  EXPECT_EQ(dialog.title, "Chọn thư mục lưu tệp tải về");
  // Starts in the default folder even though it does not exist, with main as the dialog's parent.
  EXPECT_EQ(dialog.start_folder, downloads);
  EXPECT_EQ(dialog.parent_label, "main");
  EXPECT_FALSE(fs::exists(downloads)) << "the start folder is not created";

  // The lone byte 0xC3 is an incomplete UTF-8 sequence and comes back as U+FFFD.
  shell.next_picked_folder = fs::path("/home/u/\xC3");
  EXPECT_EQ(*call("pick_folder", {}), json("/home/u/\uFFFD"));

  // Cancelling replies with an empty string; a choice is only reported and never written to the
  // settings.
  shell.next_picked_folder.reset();
  EXPECT_EQ(*call("pick_folder", {}), json(""));
  EXPECT_EQ(app().settings_store.current.dl_dir, "") << "nothing is saved";
}

// With main closed the dialog gets no parent, and a saved folder that no longer exists falls back
// to the default start folder.
TEST_F(PageCommands, PickFolderStartsInTheFolderInEffectWithoutMainWhenThereIsNone) {
  fs::create_directories(dir / "chosen");
  set_dl_dir(dir / "chosen");
  shell.window_closed("main");
  auto reply = shell.invoke("w1", "https://velaro.vn/desktop/", "pick_folder", {});
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(shell.folder_pickers.back().start_folder, dir / "chosen");
  EXPECT_EQ(shell.folder_pickers.back().parent_label, std::nullopt);

  set_dl_dir(dir / "gone");  // saved, then removed
  (void)shell.invoke("w1", "https://velaro.vn/desktop/", "pick_folder", {});
  EXPECT_EQ(shell.folder_pickers.back().start_folder, downloads);
}

// A runtime that drops blocking work, as one shutting down does.
class DroppingRuntime : public velaro::testing::FakeRuntime {
 public:
  // Discards each task without running it, so work waiting on it is never called back by the
  // runtime.
  void spawn_blocking(std::function<void()>) override {}
};
class ShutdownShell : public FakeShell {
 public:
  DroppingRuntime dropping;

 protected:
  // Hands commands the dropping runtime, so their blocking work never runs.
  velaro::platform::Runtime& runtime_impl() override { return dropping; }
};

// What a command answered through its reply, once.
struct Answer {
  // Lets a test check that the reply arrived exactly once.
  int count = 0;
  velaro::platform::CommandReply reply;
  // The returned function captures this, so the Answer must outlive every call to it.
  std::function<void(velaro::platform::CommandReply)> sink() {
    return [this](velaro::platform::CommandReply r) {
      ++count;
      reply = std::move(r);
    };
  }
};

// A shell whose dialog request never reaches the UI thread, as at shutdown.
class DroppingPickerShell : public FakeShell {
 protected:
  // Drops the request without ever calling the FolderChosen callback.
  void choose_folder_impl(const velaro::platform::FolderPickerOptions&,
                          velaro::platform::FolderChosen) override {}
};

TEST(PickFolder, ADroppedDialogRequestRejectsWithTheRuntimeText) {
  DroppingPickerShell shell;
  // The app state must be installed before try_app_state can find it.
  velaro::dl::manage_app_state(shell, std::make_shared<velaro::model::App>());
  Answer answer;
  // The reply comes synchronously, once, with the runtime's failure text, and no dialog is
  // recorded.
  velaro::app::pick_folder(shell, velaro::dl::try_app_state(shell), answer.sink());
  ASSERT_EQ(answer.count, 1);
  ASSERT_FALSE(answer.reply);
  EXPECT_EQ(answer.reply.error(), "background task failed");
  EXPECT_TRUE(shell.folder_pickers.empty());
}

// The folder is made on the blocking pool: a dropped task still answers.
TEST(DownloadCommand, ADroppedFolderTaskRejectsWithTheFixedText) {
  ShutdownShell shell;
  auto app = std::make_shared<velaro::model::App>();
  Answer answer;
  // Folder creation runs on the dropping pool; the command still answers exactly once with the
  // folder-create prefix before the runtime's text, and adds no download entry.
  velaro::dl::download(shell, app, "https://example.test/a.txt", "", "", answer.sink());
  ASSERT_EQ(answer.count, 1);
  ASSERT_FALSE(answer.reply);
  EXPECT_EQ(answer.reply.error(), "Không tạo được thư mục tải về: background task failed");
  EXPECT_TRUE(app->download_table.entries.empty());
}

}  // namespace
