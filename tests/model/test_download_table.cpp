/*
 * Checks the download table. register_download hands out ids d1, d2, … from a counter that
 * removals never rewind, and each new entry starts running with an empty error and zero sizes.
 * update_download, set_download_error and set_download_write_error each change the one entry whose
 * id matches exactly. The table keeps 200 entries at most: a new registration drops the oldest
 * finished entries (Done or Err) but never a running one, so the count can stay above 200 until
 * some entries finish.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "model/download_table.h"

namespace {

using velaro::model::DlEntry;
using velaro::model::DlState;
using velaro::model::DownloadTable;
using velaro::model::find_download;
using velaro::model::register_download;

// Registers `count` entries and leaves each in `state`.
void fill(DownloadTable& table, int count, DlState state) {
  // Each step updates by the returned id before the next registration, so the state is already set
  // when that registration applies the limit.
  for (int i = 0; i < count; ++i) {
    const auto id = register_download(table, "https://x.test/f", "f", "/dl/f");
    velaro::model::update_download(table, id, [&](DlEntry& e) { e.state = state; });
  }
}

std::vector<std::string> ids(const DownloadTable& table) {
  std::vector<std::string> out;
  // Entries come back oldest first, which the limit tests rely on when they check the front and
  // back.
  for (const auto& e : velaro::model::download_entries(table)) out.push_back(e.id);
  return out;
}

TEST(DownloadTable, FreshEntryAndGrowingIds) {
  DownloadTable table;
  EXPECT_EQ(register_download(table, "https://velaro.vn/a.pdf", "a.pdf", "/dl/Velaro/a.pdf"), "d1");
  EXPECT_EQ(register_download(table, "https://velaro.vn/b.pdf", "b.pdf", "/dl/Velaro/b.pdf"), "d2");

  const auto e = find_download(table, "d1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "a.pdf");
  EXPECT_EQ(e->state, DlState::Run);
  EXPECT_EQ(e->path, "/dl/Velaro/a.pdf");
  EXPECT_EQ(e->err, "");
  EXPECT_EQ(e->url, "https://velaro.vn/a.pdf");
  EXPECT_EQ(e->done, 0u);
  EXPECT_EQ(e->total, 0u);

  // Ids are never given twice, even once the limit has removed entries.
  for (const char* id : {"d1", "d2"}) {
    velaro::model::update_download(table, id, [](DlEntry& e) { e.state = DlState::Done; });
  }
  // d1 and d2 are finished, so after 250 more registrations (252 in all) the 52 oldest finished
  // entries, d1 among them, have been dropped.
  fill(table, 250, DlState::Done);
  EXPECT_FALSE(find_download(table, "d1"));
  // 253 registrations have been made, so the counter gives d253 even though only 200 entries
  // remain.
  EXPECT_EQ(register_download(table, "u", "n", "/p"), "d253");
}

TEST(DownloadTable, PathTextReplacesWhatUtf8CannotHold) {
  DownloadTable table;
  const auto id = register_download(table, "u", "n", std::filesystem::path("/dl/a\xff.pdf"));
  // The byte 0xFF is not valid UTF-8 and comes out as the three bytes of U+FFFD.
  EXPECT_EQ(find_download(table, id)->path, "/dl/a\xEF\xBF\xBD.pdf");
}

TEST(DownloadTable, LimitRemovesOldestFinishedEntries) {
  {  // All finished: the oldest goes, the new one is last.
    DownloadTable table;
    fill(table, 100, DlState::Done);
    fill(table, 100, DlState::Err);
    const auto id = register_download(table, "u", "n", "/p");
    // Done and Err both count as finished: 201 registrations leave 200 entries, with d1 dropped
    // and the new id last.
    const auto all = ids(table);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all.front(), "d2");
    EXPECT_EQ(all.back(), id);
  }
  {  // Running entries in front stay; the oldest finished one goes.
    DownloadTable table;
    fill(table, 5, DlState::Run);
    fill(table, 195, DlState::Done);
    register_download(table, "u", "n", "/p");
    // d1–d5 are running and d6–d200 are done, so registering d201 drops d6, the oldest finished
    // entry, and keeps all five running ones at the front.
    const auto all = ids(table);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ((std::vector<std::string>(all.begin(), all.begin() + 6)),
              (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d7"}));
  }
  {  // More than 200 running: nothing goes; once some finish, back to 200 in one step.
    DownloadTable table;
    fill(table, 201, DlState::Run);
    EXPECT_EQ(ids(table).size(), 201u);
    register_download(table, "u", "n", "/p");
    // No entry is finished, so nothing can be dropped and the table grows past the limit.
    EXPECT_EQ(ids(table).size(), 202u);
    for (const char* id : {"d2", "d4", "d150"}) {
      velaro::model::update_download(table, id, [](DlEntry& e) { e.state = DlState::Err; });
    }
    // There are now 203 entries and three of them are finished, so all three go at once and the
    // count returns to 200.
    register_download(table, "u", "n", "/p");
    const auto all = ids(table);
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(all[0], "d1");
    EXPECT_EQ(all[1], "d3");
    EXPECT_FALSE(find_download(table, "d2"));
    EXPECT_FALSE(find_download(table, "d4"));
    EXPECT_FALSE(find_download(table, "d150"));
  }
}

TEST(DownloadTable, ConcurrentRegistrationsGetDistinctIds) {
  DownloadTable table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // 8 threads × 50 gives 400 registrations that are all still running, so none is dropped and
      // every id must be distinct.
      for (int i = 0; i < 50; ++i) register_download(table, "u", "n", "/p");
    });
  }
  for (auto& t : threads) t.join();
  const auto all = ids(table);
  EXPECT_EQ(all.size(), 400u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 400u);
}

TEST(DownloadTable, FindAndErrorSettersMatchExactIds) {
  DownloadTable table;
  const auto id = register_download(table, "u", "a.pdf", "/dl/a.pdf");
  velaro::model::update_download(table, id, [](DlEntry& e) {
    e.done = 10;
    e.total = 20;
  });
  // Lookups are case-sensitive and do not trim spaces.
  EXPECT_FALSE(find_download(table, "D1"));
  EXPECT_FALSE(find_download(table, "d1 "));

  // An id that matches no entry changes nothing.
  velaro::model::set_download_error(table, "D1", "khác");
  EXPECT_EQ(find_download(table, id)->state, DlState::Run);

  // Setting an error switches the state to Err and keeps the name, path and progress.
  velaro::model::set_download_error(table, id, "Máy chủ phản hồi quá lâu.");
  const auto e = find_download(table, id);
  EXPECT_EQ(e->state, DlState::Err);
  EXPECT_EQ(e->err, "Máy chủ phản hồi quá lâu.");
  EXPECT_EQ(e->name, "a.pdf");
  EXPECT_EQ(e->path, "/dl/a.pdf");
  EXPECT_EQ(e->done, 10u);
  EXPECT_EQ(e->total, 20u);

  const auto other = register_download(table, "u", "b", "/dl/b");
  velaro::model::set_download_write_error(table, other,
                                          std::make_error_code(std::errc::no_space_on_device));
  // The text is a fixed prefix followed by the error code's own system message.
  EXPECT_EQ(find_download(table, other)->err, "Không ghi được tệp: No space left on device");
}

}  // namespace
