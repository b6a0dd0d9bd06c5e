// dl_status and dl_reveal through the dispatcher, on the fake shell.
#include <gtest/gtest.h>

#include <fstream>

#include "app/run_app.h"
#include "dl/program_state.h"
#include "model/download_table.h"
#include "platform/page_call.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using nlohmann::json;
using velaro::platform::page_call_reply;
using velaro::testing::FakeShell;
namespace fs = std::filesystem;
namespace model = velaro::model;
namespace dl = velaro::dl;

// A config folder and a Downloads folder side by side in one temporary folder; setup is run so the
// download table exists before each test.
class DownloadStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-dlstatus");
    fs::create_directories(dir / "config");
    shell.config = velaro::app::make_shell_config("UA/1", velaro::app::build_site(),
                                                  velaro::testing::test_context());
    shell.config_dir = dir / "config";
    shell.folders.downloads = dir / "Downloads";
    ASSERT_TRUE(shell.run_setup().has_value());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Every call comes from main on a site page, which the gate grants both commands.
  velaro::platform::CommandReply call(const std::string& command, json args) {
    auto reply = shell.invoke("main", "https://velaro.vn/desktop/", command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " got no reply";
    return reply.value_or(std::unexpected(std::string("no reply")));
  }
  model::DownloadTable& table() { return dl::app_state(shell).download_table; }
  // Registers a download and forces its state and a fixed 3-of-4 progress. Ids come out as d1, d2,
  // d3 in registration order, which the tests rely on when they name "d2".
  std::string add(const std::string& name, model::DlState state, const fs::path& path) {
    const std::string id =
        model::register_download(table(), "https://velaro.vn/" + name, name, path);
    model::update_download(table(), id, [&](model::DlEntry& e) {
      e.state = state;
      e.done = 3;
      e.total = 4;
    });
    return id;
  }

  fs::path dir;
  FakeShell shell;
};

// The text the page gets: the dispatcher and the reply writer keep the
// entries' own key order, which is not the ascending one.
TEST_F(DownloadStatus, StatusListsEntriesOldestFirstInTheirKeyOrderWithoutTheAddress) {
  // An empty table gives an empty array. The reply text is compared exactly, so key order and
  // formatting are part of what is checked.
  EXPECT_EQ(page_call_reply(1, call("dl_status", json::object())),
            R"({"id":1,"ok":true,"value":[]})");
  add("a.pdf", model::DlState::Run, "/x/a.pdf");
  add("b.pdf", model::DlState::Done, "/x/b.pdf");
  // Setting an error on d2 turns its state into err, even though add gave it Done.
  model::set_download_error(table(), "d2", "hỏng");
  add("c.pdf", model::DlState::Done, "/x/c.pdf");
  // Entries come in registration order and carry id, name, state, progress, path and error, but
  // not the source address given to register_download.
  EXPECT_EQ(
      page_call_reply(2, call("dl_status", json::array())),
      R"({"id":2,"ok":true,"value":[)"
      R"({"id":"d1","name":"a.pdf","state":"run","done":3,"total":4,"path":"/x/a.pdf","err":""},)"
      R"({"id":"d2","name":"b.pdf","state":"err","done":3,"total":4,"path":"/x/b.pdf","err":"hỏng"},)"
      R"({"id":"d3","name":"c.pdf","state":"done","done":3,"total":4,"path":"/x/c.pdf","err":""}]})");
}

// An unknown id and the upper-case form of an existing id are both not found. A running entry, a
// failed one and one whose file is gone all get the same not-on-disk message, and nothing is
// revealed.
TEST_F(DownloadStatus, RevealShowsOnlyFinishedFilesThatStillExist) {
  fs::create_directories(dir / "dl");
  std::ofstream(dir / "dl" / "kept.pdf") << "x";
  const std::string kept = add("kept.pdf", model::DlState::Done, dir / "dl" / "kept.pdf");
  const std::string running = add("run.pdf", model::DlState::Run, dir / "dl" / "kept.pdf");
  const std::string failed = add("err.pdf", model::DlState::Err, dir / "dl" / "kept.pdf");
  const std::string deleted = add("gone.pdf", model::DlState::Done, dir / "dl" / "gone.pdf");
  const std::string gone = "Tệp không còn trên máy (đã bị xoá hoặc di chuyển).";
  struct Case {
    std::string id, error;
  };
  const Case refusals[] = {
      {"d99", "Không tìm thấy tệp này."},
      {"D1", "Không tìm thấy tệp này."},
      {running, gone},
      {failed, gone},
      {deleted, gone},
  };
  for (const Case& c : refusals) {
    auto reply = call("dl_reveal", {{"id", c.id}});
    ASSERT_FALSE(reply) << c.id;
    EXPECT_EQ(reply.error(), c.error) << c.id;
  }
  EXPECT_TRUE(shell.revealed.empty());
  auto reply = call("dl_reveal", {{"id", kept}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(true));
  EXPECT_EQ(shell.revealed, std::vector<fs::path>{dir / "dl" / "kept.pdf"});

  // The system gets the file that was looked at, not a link that may be swapped later.
  fs::create_directory_symlink(dir / "dl", dir / "via");
  const std::string linked = add("kept.pdf", model::DlState::Done, dir / "via" / "kept.pdf");
  shell.revealed.clear();
  ASSERT_TRUE(call("dl_reveal", {{"id", linked}}));
  EXPECT_EQ(shell.revealed, std::vector<fs::path>{dir / "dl" / "kept.pdf"});
}

}  // namespace
