/*
 * Tests reservation of download files inside an opened DownloadFolder, where a name is claimed by
 * creating a file exclusively. reserve_part_file creates "<name>.part" and reports the final name
 * it stands for. reserve_download_file creates the final name itself. move_into_place renames a
 * part file to its final name, choosing the next free number rather than replacing anything. Two
 * tests release 16 threads through a barrier at once to show that each claim and each move gets
 * its own file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "dl/reserve.h"
#include "dl_test_support.h"

namespace {

namespace fs = std::filesystem;
using velaro::dl::DownloadFolder;
using velaro::dl::move_into_place;
using velaro::dl::open_download_folder;
using velaro::dl::reserve_download_file;
using velaro::dl::reserve_part_file;

class Reserve : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes exact, so read() can compare contents byte for byte.
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A failure to open is reported with its system message in the test's output.
  DownloadFolder open(const fs::path& p) {
    auto opened = open_download_folder(p);
    EXPECT_TRUE(opened) << opened.error().message();
    return *opened;
  }

  // Unique: the same test may run in another build at the same time.
  velaro::testing::TempFolder folder;
  // dir is initialized from folder, so folder must stay declared above it; members are built in
  // declaration order.
  fs::path dir = folder.path;
};

// The result carries an open descriptor fd, the part file's path and the final path, which is not
// created. fd.close() yields a falsy value when it succeeded.
TEST_F(Reserve, PartFileIsCreatedEmptyAndWritable) {
  auto r = reserve_part_file(open(dir), "ảnh.jpg");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->final_path, dir / "ảnh.jpg");
  EXPECT_EQ(r->path, dir / "ảnh.jpg.part");
  EXPECT_FALSE(fs::exists(r->final_path));
  EXPECT_EQ(::write(r->fd.get(), "abc", 3), 3);
  EXPECT_FALSE(r->fd.close());
  EXPECT_EQ(read(r->path), "abc");

  // The reserved name is taken for the next one.
  auto next = reserve_part_file(open(dir), "ảnh.jpg");
  // The first part file still exists, so "ảnh.jpg" counts as taken and the number 1 is used.
  ASSERT_TRUE(next);
  EXPECT_EQ(next->final_path, dir / "ảnh (1).jpg");
}

// Here the claimed file is the final name, so path and final_path are equal. The existing file is
// numbered around and its content stays "old".
TEST_F(Reserve, DownloadFileHoldsItsOwnName) {
  write(dir / "report.pdf", "old");
  const DownloadFolder open_dir = open(dir);
  auto r = reserve_download_file(open_dir, "report.pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, dir / "report (1).pdf");
  EXPECT_EQ(r->final_path, r->path);
  EXPECT_TRUE(fs::exists(r->path));
  EXPECT_EQ(reserve_download_file(open_dir, "report.pdf")->path, dir / "report (2).pdf");
  EXPECT_EQ(read(dir / "report.pdf"), "old");
}

// The folder went away after it was opened.
TEST_F(Reserve, FolderErrorsAreReported) {
  // The handle outlives its folder; reserving through it must fail with ENOENT instead of creating
  // anything.
  const DownloadFolder gone = open(dir / "gone");
  fs::remove(dir / "gone");
  auto r = reserve_part_file(gone, "a.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

// Without an exclusive create, threads that look at the same moment all find "a.pdf" free.
TEST_F(Reserve, SimultaneousReservationsNeverShareAFile) {
  // 20 rounds of 16 threads, each round in its own subfolder so earlier files do not shift the
  // numbers. The barrier starts all reservations together.
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    const DownloadFolder folder = open(dir / std::to_string(round));
    std::barrier start(kThreads);
    std::vector<fs::path> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto r = reserve_part_file(folder, "a.pdf");
        if (r) got[t] = r->final_path;
      });
    }
    for (auto& t : threads) t.join();
    // A failed reservation leaves an empty path, which is erased. Only 16 distinct paths pass, so
    // no thread may fail or share a name.
    std::set<fs::path> distinct(got.begin(), got.end());
    distinct.erase(fs::path());
    ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kThreads)) << "round " << round;
  }
}

TEST_F(Reserve, MoveIntoFreePlace) {
  write(dir / "a.pdf.part", "new");
  auto moved = move_into_place(open(dir), "a.pdf.part", "a.pdf");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "a.pdf");
  EXPECT_EQ(read(dir / "a.pdf"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.pdf.part"));
}

// "a.pdf" is taken by a file, and "a (1).pdf" by another transfer's part file, so the move lands
// on "a (2).pdf". A directory blocks the name just as a file does.
TEST_F(Reserve, MoveNeverReplacesWhatAppeared) {
  write(dir / "a.pdf.part", "new");
  write(dir / "a.pdf", "other program");
  write(dir / "a (1).pdf.part", "another transfer");
  auto moved = move_into_place(open(dir), "a.pdf.part", "a.pdf");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "a (2).pdf");
  EXPECT_EQ(read(dir / "a (2).pdf"), "new");
  EXPECT_EQ(read(dir / "a.pdf"), "other program");
  EXPECT_FALSE(fs::exists(dir / "a.pdf.part"));

  write(dir / "b.pdf.part", "b");
  fs::create_directory(dir / "b.pdf");
  moved = move_into_place(open(dir), "b.pdf.part", "b.pdf");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "b (1).pdf");
}

// A missing source fails with ENOENT and no target name is claimed.
TEST_F(Reserve, MoveOfAMissingFileFails) {
  auto moved = move_into_place(open(dir), "gone.part", "gone");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
}

// Sixteen different sources are moved to one name at the same moment. Each must end at its own
// path still holding its own number, so no move replaces another.
TEST_F(Reserve, SimultaneousMovesToOneNameKeepEveryFile) {
  constexpr int kThreads = 16;
  for (int t = 0; t < kThreads; ++t) write(dir / ("src" + std::to_string(t)), std::to_string(t));
  const DownloadFolder open_dir = open(dir);
  std::barrier start(kThreads);
  std::vector<fs::path> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto moved = move_into_place(open_dir, "src" + std::to_string(t), "a.pdf");
      if (moved) got[t] = *moved;
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(got.begin(), got.end());
  distinct.erase(fs::path());
  ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(read(got[t]), std::to_string(t));
}

}  // namespace
