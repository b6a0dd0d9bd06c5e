// Downloads that pages start inside the web view, against the fake shell.
#include <gtest/gtest.h>

#include <fstream>

#include "dl/web_downloads.h"
#include "dl_test_support.h"
#include "model/site.h"

namespace velaro::dl {
namespace {

namespace fs = std::filesystem;

// Expected in the main window at a download's start and end; each unhides or hides the element
// with id 'ring' inside a try, so a page without it is left alone.
constexpr std::string_view kShow =
    "try{var r=document.getElementById('ring');if(r)r.hidden=false}catch(e){}";
constexpr std::string_view kHide =
    "try{var r=document.getElementById('ring');if(r)r.hidden=true}catch(e){}";

class WebDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<model::App>();
    app->site = model::make_site("velaro.test", "https://velaro.test");
    app->settings_store.default_download_dir = folder.path / "Velaro";
    // The handlers take only the shell, so the app is handed to it before any event is sent.
    shell.manage(app);
    platform::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(shell.create_window(main));
  }

  fs::path requested(const std::string& url, const std::string& suggested) {
    // No source given, which is the plain main-window request; a refusal returns an empty path.
    auto answer = handle_download_requested(shell, {url, suggested, {}});
    return answer.path.value_or(fs::path());
  }
  // The end event carries only address, path and success, with no id, so the handler has to pick
  // the entry by address.
  void finished(const std::string& url, const fs::path& path, bool success) {
    handle_download_finished(shell, {url, path, success});
  }
  std::vector<std::string> scripts() { return shell.fake_window("main")->scripts; }
  fs::path dir() const { return folder.path / "Velaro"; }

  testing::TempFolder folder;
  testing::FakeShell shell;
  std::shared_ptr<model::App> app;
};

TEST_F(WebDownloadTest, SavesUnderAFreeCleanNameAndEndsDoneWithTheSize) {
  fs::create_directories(dir());
  std::ofstream(dir() / "report.pdf") << "older";

  const fs::path path = requested("https://velaro.test/files/report.pdf", "report.pdf");
  EXPECT_EQ(path, dir() / "report (1).pdf");
  auto entries = model::download_entries(app->download_table);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "report (1).pdf");
  // States here are plain strings: "run", "done" and "err".
  EXPECT_EQ(entries[0].state, "run");
  EXPECT_EQ(scripts(), std::vector<std::string>{std::string(kShow)});

  // Five bytes on disk become done and total of 5.
  std::ofstream(path) << "12345";
  finished("https://velaro.test/files/report.pdf", path, true);
  auto e = model::find_download(app->download_table, entries[0].id);
  EXPECT_EQ(e->state, "done");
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
  struct Case {
    std::string url, suggested, name;
  };
  // The cases share one folder, so the second default name becomes "tep-tai-ve (1)"; the
  // percent-encoded address is decoded and the suggestion's directory parts do not survive.
  const Case cases[] = {
      {"https://velaro.test/download.php?id=3", "   ", "tep-tai-ve"},
      {"https://velaro.test/a/B%C3%A1o%20c%C3%A1o.pdf", "", "Báo cáo.pdf"},
      {"https://velaro.test/x", "../../etc/con.txt", "_con.txt"},
      {"https://velaro.test/x", "...", "tep-tai-ve (1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requested(c.url, c.suggested).filename(), c.name) << c.url;
  }
}

// Of two running entries for one address, an end goes to the newer one: second finishes while
// first stays run.
TEST_F(WebDownloadTest, FinishedEventsMatchTheNewestRunningEntryOfTheAddress) {
  const std::string url = "https://velaro.test/f.bin";
  const fs::path first = requested(url, "f.bin");
  const fs::path second = requested(url, "f.bin");
  ASSERT_NE(first, second);
  std::ofstream(second) << "22";
  finished(url, second, true);
  auto entries = model::download_entries(app->download_table);
  EXPECT_EQ(entries[0].state, "run");
  EXPECT_EQ(entries[1].state, "done");

  // Success reported, but the file is gone: failure, counts 0; no path in the
  // event: the entry's own is used.
  fs::remove(first);
  // With second done, the newest running entry is first; its file is gone, so the reported success
  // turns into an error with done 0, and no notification is added.
  finished(url, "", true);
  entries = model::download_entries(app->download_table);
  EXPECT_EQ(entries[0].state, "err");
  EXPECT_EQ(entries[0].err, "Tải không thành công.");
  EXPECT_EQ(entries[0].done, 0u);
  EXPECT_EQ(shell.notifications.size(), 1u);

  // Nothing runs for that address any more: ignored, the ring stays.
  const auto before = scripts().size();
  finished(url, second, true);
  EXPECT_EQ(scripts().size(), before);
}

TEST_F(WebDownloadTest, AFolderThatCannotBeMadeRefusesTheDownload) {
  // A plain file blocks the folder path, so the download folder cannot be made and the request is
  // refused with no entry and no script.
  std::ofstream(folder.path / "file") << "x";
  app->settings_store.default_download_dir = folder.path / "file" / "Velaro";
  EXPECT_FALSE(handle_download_requested(shell, {"https://velaro.test/a.pdf", "a.pdf", {}}).path);
  EXPECT_TRUE(model::download_entries(app->download_table).empty());
  EXPECT_TRUE(scripts().empty());
}

// RequestSource is given by position: an optional flag, a list of origins and a flag. By the
// cases, a "null" origin or a lone other.test origin is refused unless the last flag is set, while
// a velaro.test-only list, or true first with no origins, saves.
TEST_F(WebDownloadTest, AFrameOfAnotherOriginSavesOnlyOnAGesture) {
  const struct {
    platform::RequestSource source;
    bool saved;
  } cases[] = {
      {{false, {"https://other.test"}, false}, false},
      {{std::nullopt, {"https://velaro.test", "null"}, false}, false},
      {{false, {"https://other.test"}, true}, true},
      {{false, {"https://velaro.test"}, false}, true},
      {{true, {}, false}, true},
  };
  for (const auto& c : cases) {
    // Counted per case, so each case checks only the entry it adds.
    const auto before = model::download_entries(app->download_table).size();
    auto answer = handle_download_requested(shell, {"https://other.test/x.exe", "x.exe", c.source});
    EXPECT_EQ(answer.path.has_value(), c.saved);
    EXPECT_EQ(model::download_entries(app->download_table).size(), before + (c.saved ? 1 : 0));
  }
}

}  // namespace
}  // namespace velaro::dl
