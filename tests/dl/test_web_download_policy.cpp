// Downloads that pages start inside the web view, against the fake shell.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "dl/transfer.h"
#include "dl/web_download_policy.h"
#include "dl_test_support.h"
#include "model/site.h"

namespace velaro::dl {
namespace {

namespace fs = std::filesystem;

// Expected in the main window when a download starts: it unhides the element with id 'ring' inside
// a try, so a page without that element is left alone; kHide is the matching script checked after
// an end.
constexpr std::string_view kShow =
    "try{var r=document.getElementById('ring');if(r)r.hidden=false}catch(e){}";
constexpr std::string_view kHide =
    "try{var r=document.getElementById('ring');if(r)r.hidden=true}catch(e){}";

// Each test gets a fresh temp folder, a fake shell and an App on site velaro.test, with "Velaro"
// inside the temp folder as the default download folder, which SetUp does not create.
class WebDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<model::App>();
    app->site = model::make_site("velaro.test", "https://velaro.test");
    app->settings_store.default_download_dir = folder.path / "Velaro";
    // The handlers take only the shell, so the app is handed to it before any event is sent.
    manage_app_state(shell, app);
    platform::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(shell.create_window(main));
  }

  fs::path requested(const std::string& url, const std::string& suggested) {
    auto answer = handle_download_requested(shell, {url, suggested, 0, {}});
    // Keeps the answered id under its path for finished(); a refusal keeps nothing and returns an
    // empty path.
    if (answer.path) ids[*answer.path] = answer.id;
    return answer.path.value_or(fs::path());
  }
  // As the backend reports it: with the id that its request was answered with.
  void finished(const std::string& url, const fs::path& path, bool success,
                const fs::path& requested_as = {}) {
    // The id is found by requested_as when given, else by path, so an event with an empty path
    // still carries the right id; a path never answered inserts and sends an empty id.
    handle_download_finished(shell,
                             {url, path, success, ids[requested_as.empty() ? path : requested_as]});
  }
  std::map<fs::path, std::string> ids;
  std::vector<std::string> scripts() { return shell.fake_window("main")->scripts; }
  fs::path dir() const { return folder.path / "Velaro"; }

  testing::TempFolder folder;
  testing::FakeShell shell;
  std::shared_ptr<model::App> app;
};

TEST_F(WebDownloadTest, SavesUnderAFreeCleanNameAndEndsDoneWithTheSize) {
  fs::create_directories(dir());
  // Takes "report.pdf" so the answer has to move on to "report (1).pdf"; the last checks show this
  // file is never touched.
  std::ofstream(dir() / "report.pdf") << "older";

  const fs::path path = requested("https://velaro.test/files/report.pdf", "report.pdf");
  EXPECT_EQ(path, dir() / "report (1).pdf");
  auto entries = model::download_entries(app->download_table);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "report (1).pdf");
  EXPECT_EQ(entries[0].state, model::DlState::Run);
  EXPECT_EQ(scripts(), std::vector<std::string>{std::string(kShow)});

  // Five bytes on disk give done and total of 5: the event carries no size, so both come from the
  // file.
  std::ofstream(path) << "12345";
  finished("https://velaro.test/files/report.pdf", path, true);
  auto e = model::find_download(app->download_table, entries[0].id);
  EXPECT_EQ(e->state, model::DlState::Done);
  EXPECT_EQ(e->done, 5u);
  EXPECT_EQ(e->total, 5u);
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0].title, "Đã tải xong");
  EXPECT_EQ(shell.notifications[0].body, "report (1).pdf");
  EXPECT_EQ(scripts().back(), kHide);
  std::string older;
  std::getline(std::ifstream(dir() / "report.pdf"), older);
  EXPECT_EQ(older, "older");
}

TEST_F(WebDownloadTest, NamesFallBackToTheAddressThenToADefault) {
  // Builds n copies of s, for names longer than the folder allows.
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
  };
  struct Case {
    std::string url, suggested, name;
  };
  // The cases share one folder, so names stay taken and the second default name becomes
  // "tep-tai-ve (1)". "ả" is 3 bytes in UTF-8: 120×3+4 = 364 bytes in, 82×3+4 = 250 kept. The
  // U+202E override is dropped, a blank suggestion with this download.php address gives the
  // default, a percent-encoded address is decoded, and the suggestion's directory parts do not
  // survive.
  const Case cases[] = {
      {"https://velaro.test/x", "n\u202Etxt.exe", "ntxt.exe"},
      // 364 bytes from the server's name: cut to fit the file system, extension kept.
      {"https://velaro.test/x", repeat("ả", 120) + ".pdf", repeat("ả", 82) + ".pdf"},
      {"https://velaro.test/download.php?id=3", "   ", "tep-tai-ve"},
      {"https://velaro.test/a/B%C3%A1o%20c%C3%A1o.pdf", "", "Báo cáo.pdf"},
      {"https://velaro.test/x", "../../etc/con.txt", "_con.txt"},
      {"https://velaro.test/x", "...", "tep-tai-ve (1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requested(c.url, c.suggested).filename(), c.name) << c.url;
  }
  // An engine that writes to "<name>.wkdownload" first gets room for that too.
  auto answer = handle_download_requested(
      shell,
      {"https://velaro.test/x", repeat("ả", 120) + ".pdf", std::size(".wkdownload") - 1, {}});
  // The third field, std::size(".wkdownload") - 1 = 11 (the literal less its null), is the extra
  // room asked for, so the kept name shrinks to 80×3+4 = 244 bytes.
  ASSERT_TRUE(answer.path);
  EXPECT_EQ(answer.path->filename(), repeat("ả", 80) + ".pdf");
}

// Two links to one address and a `download` call of it, all running: each end
// reaches the entry its own download registered.
TEST_F(WebDownloadTest, FinishedEventsEndTheEntryTheirDownloadRegistered) {
  const std::string url = "https://velaro.test/f.bin";
  const fs::path first = requested(url, "f.bin");
  const fs::path second = requested(url, "f.bin");
  ASSERT_NE(first, second);
  // Registered straight in the table, not through the handler, so ids has nothing for it; it must
  // stay Run through every end below.
  const std::string call =
      model::register_download(app->download_table, url, "call.bin", dir() / "call.bin");
  std::ofstream(first) << "1";
  finished(url, first, true);
  auto entries = model::download_entries(app->download_table);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].state, model::DlState::Done);
  EXPECT_EQ(entries[0].done, 1u);
  EXPECT_EQ(entries[1].state, model::DlState::Run);
  EXPECT_EQ(entries[2].state, model::DlState::Run);
  EXPECT_EQ(entries[2].id, call);
  EXPECT_EQ(entries[2].path, model::path_text(dir() / "call.bin"));
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0].body, "f.bin");

  // Success reported, but the file is gone: failure, counts 0; no path in the
  // event: the entry's own is used.
  fs::remove(second);
  // Empty path, but requested_as still finds second's id.
  finished(url, "", true, second);
  entries = model::download_entries(app->download_table);
  EXPECT_EQ(entries[1].state, model::DlState::Err);
  EXPECT_EQ(entries[1].err, "Tải không thành công.");
  EXPECT_EQ(entries[1].done, 0u);
  EXPECT_EQ(entries[2].state, model::DlState::Run);
  EXPECT_EQ(shell.notifications.size(), 1u);

  // An end heard again, or one without an id: ignored, the ring stays.
  const auto before = scripts().size();
  // first is already Done, so repeating its end must change nothing.
  finished(url, first, true);
  handle_download_finished(shell, {url, first, true, ""});
  EXPECT_EQ(scripts().size(), before);
  EXPECT_EQ(model::download_entries(app->download_table)[2].state, model::DlState::Run);
}

// The web view writes straight to the name it was given: a download that fails
// takes that file along, the empty claim or what had arrived, and nothing else.
TEST_F(WebDownloadTest, AFailedDownloadTakesItsFileAndNothingElse) {
  // keep.txt in the download folder and outside.txt beside it are files that no failure may touch.
  fs::create_directories(dir());
  std::ofstream(dir() / "keep.txt") << "mine";
  std::ofstream(folder.path / "outside.txt") << "outside";
  struct Case {
    std::string name;
    // What stands at the download's path when the engine reports the end.
    std::function<void(const fs::path&)> leave;
    bool removed;
  };
  // A zero-byte claim and a 50 000-byte partial file are removed; a directory or a symlink put at
  // the path stays, together with what it holds or points at.
  const Case cases[] = {
      {"empty.bin", [](const fs::path&) {}, true},
      {"half.bin", [](const fs::path& p) { std::ofstream(p) << std::string(50'000, 'x'); }, true},
      {"folder.bin",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "inside");
       },
       false},
      {"link.bin",
       [this](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(folder.path / "outside.txt", p);
       },
       false},
  };
  for (const Case& c : cases) {
    const std::string url = "https://velaro.test/" + c.name;
    const fs::path path = requested(url, c.name);
    ASSERT_EQ(path, dir() / c.name);
    c.leave(path);
    std::error_code no_size;
    // file_size follows links, so link.bin expects outside.txt's 7 bytes, folder.bin sets no_size
    // and expects 0, and half.bin expects 50 000.
    const std::uintmax_t size = fs::file_size(path, no_size);
    finished(url, path, false);
    auto e = model::find_download(app->download_table, ids[path]);
    EXPECT_EQ(e->state, model::DlState::Err) << c.name;
    EXPECT_EQ(e->done, no_size ? 0 : size) << c.name;
    // symlink_status checks the link itself, not its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir() / "folder.bin" / "inside"));
  std::string kept;
  std::getline(std::ifstream(dir() / "keep.txt"), kept);
  EXPECT_EQ(kept, "mine");
  std::getline(std::ifstream(folder.path / "outside.txt"), kept);
  EXPECT_EQ(kept, "outside");

  // The file goes from the folder it was made in, even when that folder has moved
  // and another has its old path; a success keeps its file.
  const fs::path moved = requested("https://velaro.test/m.bin", "m.bin");
  const fs::path kept_path = requested("https://velaro.test/ok.bin", "ok.bin");
  // The folder both downloads were made in is now "Moved", and a new empty "Velaro" holds its old
  // path.
  fs::rename(dir(), folder.path / "Moved");
  fs::create_directories(dir());
  std::ofstream(moved) << "another's";
  handle_download_finished(shell, {"https://velaro.test/m.bin", moved, false, ids[moved]});
  // The failure removes m.bin from "Moved", where it was made, and leaves the unrelated file now
  // standing at its answered path.
  EXPECT_FALSE(fs::exists(folder.path / "Moved" / "m.bin"));
  EXPECT_TRUE(fs::exists(moved));
  // Moves ok.bin from the old folder to its answered path so the success finds a file there.
  fs::rename(folder.path / "Moved" / "ok.bin", kept_path);
  finished("https://velaro.test/ok.bin", kept_path, true);
  EXPECT_TRUE(fs::exists(kept_path));
}

TEST_F(WebDownloadTest, AFolderThatCannotBeMadeRefusesTheDownload) {
  // A plain file stands where a folder is needed, so "Velaro" under it cannot be created.
  std::ofstream(folder.path / "file") << "x";
  app->settings_store.default_download_dir = folder.path / "file" / "Velaro";
  EXPECT_FALSE(
      handle_download_requested(shell, {"https://velaro.test/a.pdf", "a.pdf", 0, {}}).path);
  // Nothing is registered and no script runs, so the ring never shows.
  EXPECT_TRUE(model::download_entries(app->download_table).empty());
  EXPECT_TRUE(scripts().empty());
}

TEST_F(WebDownloadTest, AFrameOfAnotherOriginSavesOnlyOnAGesture) {
  const std::vector<std::string> other{"https://other.test"};
  const std::vector<std::string> site{"https://velaro.test"};
  // Every request is for other.test, so only the source decides. The cases run in order on one
  // fixture: gesture 1, spent by the third case, is refused in the fourth for a foreign frame, yet
  // the site's own main frame still saves on it. A "null" origin in frame or related origins is
  // refused, as are a gesture with no number and a main frame whose document is of another origin;
  // a main frame with nothing else set saves.
  const struct {
    const char* name;
    platform::RequestSource source;
    bool saved;
  } cases[] = {
      {"foreign frame", {.main_frame = false, .frame_origins = other}, false},
      {"opaque frame", {.frame_origins = {"https://velaro.test", "null"}}, false},
      {"foreign frame, gesture 1",
       {.main_frame = false, .frame_origins = other, .user_gesture = true, .gesture = 1},
       true},
      {"gesture 1 again",
       {.main_frame = false, .frame_origins = other, .user_gesture = true, .gesture = 1},
       false},
      {"a gesture the engine cannot name",
       {.main_frame = false, .frame_origins = other, .user_gesture = true},
       false},
      {"main frame of another origin's page",
       {.main_frame = true, .document_origins = other},
       false},
      {"a pop-up of another origin's page",
       {.main_frame = true, .document_origins = site, .related_origins = {"null"}},
       false},
      {"site frame", {.main_frame = false, .frame_origins = site}, true},
      {"site main frame, on gesture 1 again",
       {.main_frame = true, .document_origins = site, .user_gesture = true, .gesture = 1},
       true},
      {"main frame", {.main_frame = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted per case, so each case checks only the entry it adds.
    const auto before = model::download_entries(app->download_table).size();
    auto answer =
        handle_download_requested(shell, {"https://other.test/x.exe", "x.exe", 0, c.source});
    EXPECT_EQ(answer.path.has_value(), c.saved);
    EXPECT_EQ(model::download_entries(app->download_table).size(), before + (c.saved ? 1 : 0));
  }
}

// A notification is added unless some window has focus: with no window, or with two unfocused
// ones, it appears; once w1, not main, is focused, none does.
TEST(DownloadNotification, OnlyWithoutFocus) {
  testing::FakeShell shell;
  notify_download_finished(shell, "a.pdf");  // no window at all
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0].title, "Đã tải xong");
  EXPECT_EQ(shell.notifications[0].body, "a.pdf");

  platform::WindowOptions main;
  main.label = "main";
  platform::WindowOptions other;
  other.label = "w1";
  ASSERT_TRUE(shell.create_window(main));
  ASSERT_TRUE(shell.create_window(other));
  notify_download_finished(shell, "b.pdf");
  EXPECT_EQ(shell.notifications.size(), 2u);

  shell.fake_window("w1")->focused = true;
  notify_download_finished(shell, "c.pdf");
  EXPECT_EQ(shell.notifications.size(), 2u);
}

}  // namespace
}  // namespace velaro::dl
