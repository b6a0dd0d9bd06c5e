/*
 * Checks the pure naming rules that turn a requested, server or address name into a file name, and
 * the paths built from it. sanitize_file_name cleans one name. split_extension and the byte
 * fitting in download_name_candidate and fit_name_bytes shape its length. file_name_from_url and
 * pick_file_name choose which source to clean, and safe_sub_path cleans a sub-folder.
 * unique_download_path numbers a name against a real temporary folder. The table tests print their
 * input on failure, so a broken case names itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "dl/file_naming.h"
#include "support/temp_folder.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using velaro::dl::sanitize_file_name;

// Concatenates s n times; n of zero or less gives an empty string. It builds long names from
// multi-byte letters whose character and byte counts differ.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each row is one input and its exact expected output. The groups follow the order the rules are
// listed in, not an order the function must apply them in.
TEST(SanitizeFileName, Cases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // Composition of combining marks, chained, and only directly after the letter.
      {"a\u0301", "á"},
      {"A\u0306\u0300", "Ằ"},
      {"u\u031B\u0323", "ự"},
      {"a\u0302\u0301", "ấ"},
      {"a\u0323\u0302", "ạ\u0302"},
      {"c\u0301", "c\u0301"},
      {"a\u0301\u0301", "á\u0301"},
      {"Ba\u0301o ca\u0301o.pdf", "Báo cáo.pdf"},
      // Characters Windows refuses, controls and DEL.
      {"Báo:cáo/2024?.pdf", "Báo-cáo-2024-.pdf"},
      {"\"*/:<>?\\|", "---------"},
      {std::string("a\0b\x01"
                   "c\x1f"
                   "d\x7f"
                   "e",
                   9),
       "a b c d e"},
      // Format and bidi controls go: the name shows as it is stored.
      {"n\u202Etxt.exe", "ntxt.exe"},
      {"\u2067a\u2069\u200Fb\u200E\u061C.pdf", "ab.pdf"},
      {"x\u200By\u200Dz\uFEFF\u00AD\u2060", "xyz"},
      {"tag\U000E0041\U000E007F.txt", "tag.txt"},
      {"\u202E.exe", "exe"},
      // White space.
      {"a\tb", "a b"},
      {"a\r\nb", "a b"},
      {"  a  \tb  ", "a b"},
      {"a\u00A0\u3000b\u2028c", "a b c"},
      // Dots and spaces at the ends.
      {"..report.pdf..", "report.pdf"},
      {" . .x. . ", "x"},
      {"...", ""},
      {"   ", ""},
      {"", ""},
      // Device names, by the stem only.
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"Com1 .pdf", "_Com1 .pdf"},
      {"lpt9.log", "_lpt9.log"},
      {"nul", "_nul"},
      {"com1.tar.gz", "com1.tar.gz"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"aux.extensionistoolong", "aux.extensionistoolong"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      // Broken UTF-8 comes out as text.
      {"a\xff"
       "b.pdf",
       "a\uFFFDb.pdf"},
  };
  // The trailing << c.in prints the offending input, since one test holds every case.
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SanitizeFileName, LengthCapKeepsTheExtension) {
  using velaro::util::count_chars;
  // Characters, not bytes: "ả" is three bytes.
  const std::string stem = repeat("ả", 195);
  // 195 letters plus ".jpeg" make 200 characters. The 150-character cap keeps the 5-character
  // extension, so the stem gets 145 letters: 145 + 5 = 150.
  const std::string with_ext = sanitize_file_name(stem + ".jpeg");
  EXPECT_EQ(with_ext, repeat("ả", 145) + ".jpeg");
  EXPECT_EQ(count_chars(with_ext), 150u);

  // Without an extension the whole name is cut: 200 characters become 150.
  EXPECT_EQ(sanitize_file_name(repeat("x", 200)), repeat("x", 150));
  // White space left at the end of the cut goes, before and without an extension.
  EXPECT_EQ(sanitize_file_name(repeat("ệ", 149) + " " + repeat("x", 50)), repeat("ệ", 149));
  // 144 a, a space, 50 b and ".jpeg" give 200 characters. The stem budget of 145 ends on the
  // space, which is then dropped, so 144 a + ".jpeg" remain at 149 characters.
  EXPECT_EQ(sanitize_file_name(repeat("a", 144) + " " + repeat("b", 50) + ".jpeg"),
            repeat("a", 144) + ".jpeg");
  // A cut right after a dot keeps the dot (no extension here: a space follows the last dot).
  EXPECT_EQ(sanitize_file_name(repeat("x", 149) + "." + repeat("y", 60) + " z"),
            repeat("x", 149) + ".");
  // 150 characters exactly are not touched.
  EXPECT_EQ(sanitize_file_name(repeat("y", 146) + ".pdf"), repeat("y", 146) + ".pdf");
}

// The limit is in bytes and leaves 5 bytes for ".part". For max 255 the name gets 250 bytes. With
// ".pdf" that is 246 bytes of stem, or 82 three-byte letters. " (1)" takes 4 more bytes, leaving
// 80 letters (240 bytes), and " (9999)" takes 7, leaving 79 letters.
TEST(DownloadNameCandidate, FitsTheByteLimitWithNumberAndPart) {
  using velaro::dl::download_name_candidate;
  using velaro::dl::fit_name_bytes;
  // 150 Vietnamese letters of three bytes each: 450 bytes, far above 255.
  const std::string long_stem = repeat("ệ", 146);
  // n is the optional collision number inserted as " (n)" before the extension; max is the file
  // system's name limit in bytes.
  struct Case {
    std::string name;
    std::optional<long> n;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"a.pdf", std::nullopt, 255, "a.pdf"},
      {"a.pdf", 3, 255, "a (3).pdf"},
      // 250 bytes leave room for ".part"; whole letters only, the extension kept.
      {long_stem + ".pdf", std::nullopt, 255, repeat("ệ", 82) + ".pdf"},
      {long_stem + ".pdf", 1, 255, repeat("ệ", 80) + " (1).pdf"},
      {long_stem + ".pdf", 9999, 255, repeat("ệ", 79) + " (9999).pdf"},
      {repeat("x", 300), std::nullopt, 255, repeat("x", 250)},
      // White space at the end of the cut goes.
      {repeat("ệ", 81) + "ab " + repeat("y", 40) + ".pdf", std::nullopt, 255,
       repeat("ệ", 81) + "ab.pdf"},
      // A smaller file system (as pathconf tells it).
      {repeat("ả", 20) + ".jpg", std::nullopt, 40, repeat("ả", 10) + ".jpg"},
  };
  // Besides the exact result, every case must leave room for ".part" and must not end inside a
  // multi-byte letter.
  for (const auto& c : cases) {
    const std::string got = download_name_candidate(c.name, c.n, c.max);
    EXPECT_EQ(got, c.out) << c.name << " " << c.n.value_or(-1);
    EXPECT_LE(got.size() + 5, c.max) << c.name;
    EXPECT_TRUE(velaro::util::is_valid_utf8(got)) << c.name;
  }
  EXPECT_EQ(fit_name_bytes("short.txt", 255), "short.txt");
  // 100 three-byte letters plus ".txt" make 304 bytes. 84 letters would give 256 bytes, so 83
  // remain: 249 + 4 = 253. Unlike the candidate, the whole 255 is used here, with no ".part" room.
  EXPECT_EQ(fit_name_bytes(repeat("ự", 100) + ".txt", 255).size(), 253u);
}

// Expected rules: only the last dot splits, and a leading dot alone is no extension. An extension
// containing a space, or longer than 12 bytes with its dot, is not one either. Length counts
// bytes, not characters. A trailing dot yields the extension ".".
TEST(SplitExtension, Cases) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {
      {".bashrc", ".bashrc", ""},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {"a.b c", "a.b c", ""},
      {"file.verylongext1", "file.verylongext1", ""},
      {"x.abcdefghijk", "x", ".abcdefghijk"},  // 12 bytes with the dot
      {"x.ảảảả", "x.ảảảả", ""},                // five characters but 13 bytes
      {"photo.", "photo", "."},
      {"README", "README", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // stem and ext come back as a pair; their concatenation is expected to equal the input in
    // every row.
    const auto [stem, ext] = velaro::dl::split_extension(c.name);
    EXPECT_EQ(stem, c.stem) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

// Expected rules: the last non-empty path segment, percent-decoded, with query and fragment
// ignored. "+" stays literal, and a lone "%" stays as is. Invalid UTF-8 becomes U+FFFD, and ".php"
// in lower case gives no name. Encoded slashes such as "..%2F" are decoded and left for sanitizing
// to deal with. A data: address has no name.
TEST(FileNameFromUrl, Cases) {
  struct Case {
    const char* url;
    std::optional<std::string> name;
  } cases[] = {
      {"https://velaro.vn/files/B%C3%A1o%20c%C3%A1o.pdf?x=1", "Báo cáo.pdf"},
      {"https://velaro.vn/a/b/", "b"},
      {"https://velaro.vn/a//", "a"},
      {"https://velaro.vn/", std::nullopt},
      {"https://velaro.vn", std::nullopt},
      {"https://velaro.vn/get.php?id=3", std::nullopt},
      {"https://velaro.vn/get.PHP", "get.PHP"},
      {"https://velaro.vn/a+b.txt", "a+b.txt"},
      {"https://velaro.vn/a.txt#x/y.pdf", "a.txt"},
      {"https://velaro.vn/a/%ff.txt", "\uFFFD.txt"},
      {"https://velaro.vn/100%.txt", "100%.txt"},
      {"https://velaro.vn/%20", " "},  // cleaning, not this, decides it is empty
      {"https://velaro.vn/..%2F..%2Fetc", "../../etc"},
      {"data:text/plain,abc", std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing must succeed, so a failing row points at the naming step and not at Url::parse.
    const auto url = velaro::util::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(velaro::dl::file_name_from_url(*url), c.name) << c.url;
  }
}

// Backslashes count as separators. At most four raw segments are kept before empty, "." and ".."
// segments are dropped. So "/a/b/c/d/e" keeps "", a, b and c, giving "a/b/c", and "a//b/c/d" gives
// the same. Each kept segment is cleaned like a file name, so ":" becomes "-" and "CON" becomes
// "_CON".
TEST(SafeSubPath, Cases) {
  struct Case {
    const char* sub;
    const char* path;
  } cases[] = {
      {"Khách A/2024/ảnh", "Khách A/2024/ảnh"},
      {"../../Windows", "Windows"},
      {"/a/b/c/d/e", "a/b/c"},
      {"a/b/c/d/e", "a/b/c/d"},
      {"a//b/c/d", "a/b/c"},
      {"a\\b", "a/b"},
      {"C:/x", "C-/x"},
      {"C:\\Windows\\System32", "C-/Windows/System32"},
      {" . / .. /x", "x"},
      {"CON/ảnh", "_CON/ảnh"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const fs::path p = velaro::dl::safe_sub_path(c.sub);
    EXPECT_EQ(p.generic_string(), c.path) << c.sub;
    // A relative result cannot replace the download folder when joined to it.
    EXPECT_TRUE(p.is_relative()) << c.sub;
  }
}

TEST(DownloadPaths, PartAndJoin) {
  // ".part" is appended to the full name, extension included, and also to a name without one.
  EXPECT_EQ(velaro::dl::part_path("/dl/ảnh.jpg"), fs::path("/dl/ảnh.jpg.part"));
  EXPECT_EQ(velaro::dl::part_path("/dl/README"), fs::path("/dl/README.part"));
  EXPECT_EQ(velaro::dl::join_download_path("/dl/Velaro", "a b.pdf"),
            fs::path("/dl/Velaro/a b.pdf"));
}

// Each test gets a fresh temporary folder, removed with everything in it afterwards.
class UniqueDownloadPath : public ::testing::Test {
 protected:
  void SetUp() override { dir = velaro::testing::make_temp_folder("velaro-unique"); }
  void TearDown() override { fs::remove_all(dir); }
  // Any entry with that name is enough to make it taken; one byte is written only so the file
  // exists.
  void touch(const char* name) { std::ofstream(dir / name) << "x"; }
  fs::path unique(const char* name) { return velaro::dl::unique_download_path(dir, name); }

  fs::path dir;
};

TEST_F(UniqueDownloadPath, FreeNameAsItIs) { EXPECT_EQ(unique("a.pdf"), dir / "a.pdf"); }

// The name is fitted to the byte limit before numbering, and the fitted name must really be
// creatable. The second call then sees the first file and loses two more letters to make room for
// " (1)".
TEST_F(UniqueDownloadPath, LongNamesFitTheFolder) {
  const std::string name = repeat("ệ", 146) + ".pdf";  // 442 bytes
  const fs::path first = velaro::dl::unique_download_path(dir, name);
  EXPECT_EQ(first.filename().string(), repeat("ệ", 82) + ".pdf");
  std::ofstream(first) << "x";
  ASSERT_TRUE(fs::exists(first)) << "the name does not fit the file system";
  EXPECT_EQ(velaro::dl::unique_download_path(dir, name).filename().string(),
            repeat("ệ", 80) + " (1).pdf");
}

// The number goes before the last extension only: "b.tar.gz" becomes "b.tar (1).gz". A name
// without an extension gets it at the end. A candidate whose ".part" file exists is skipped as
// well.
TEST_F(UniqueDownloadPath, NumbersTakenNames) {
  touch("a.pdf");
  EXPECT_EQ(unique("a.pdf"), dir / "a (1).pdf");
  touch("a (1).pdf.part");  // another transfer is writing that one
  EXPECT_EQ(unique("a.pdf"), dir / "a (2).pdf");
  touch("README");
  EXPECT_EQ(unique("README"), dir / "README (1)");
  touch("b.tar.gz");
  EXPECT_EQ(unique("b.tar.gz"), dir / "b.tar (1).gz");
}

// A directory, a lone ".part" file and a dangling symlink all block the name. fs::exists follows
// links and would report the dangling one as free, so the check must look at the entry itself.
TEST_F(UniqueDownloadPath, AnyEntryCountsAsTaken) {
  fs::create_directory(dir / "report.pdf");
  EXPECT_EQ(unique("report.pdf"), dir / "report (1).pdf");
  touch("x.pdf.part");  // only the in-progress file exists
  EXPECT_EQ(unique("x.pdf"), dir / "x (1).pdf");
  fs::create_symlink(dir / "nowhere", dir / "dangling.pdf");
  EXPECT_EQ(unique("dangling.pdf"), dir / "dangling (1).pdf");
}

// Sources are tried in order: requested, server, address, each sanitized. An empty requested name
// falls through, and so does one that is empty after sanitizing. A server name that is given but
// sanitizes to empty goes to "tep-tai-ve" without trying the address. The address name is used as
// given, so "%20" stays undecoded.
TEST(PickFileName, Cases) {
  using std::nullopt;
  struct Case {
    const char* requested;
    std::optional<std::string> server;
    std::optional<std::string> url;
    const char* out;
  } cases[] = {
      {"Báo giá.pdf", "s.pdf", "u.pdf", "Báo giá.pdf"},
      {"  ", "s.pdf", "u.pdf", "s.pdf"},
      {"", "s/t.pdf", nullopt, "s-t.pdf"},
      {"", nullopt, "u:x.pdf", "u-x.pdf"},
      {"", "...", "report.xlsx", "tep-tai-ve"},  // no fallback to the address's name
      {"", nullopt, "%20", "%20"},
      {"", nullopt, " ", "tep-tai-ve"},
      {"", nullopt, nullopt, "tep-tai-ve"},
      {"...", "du-lieu.json", nullopt, "du-lieu.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velaro::dl::pick_file_name(c.requested, c.server, c.url), c.out) << c.requested;
  }
}

}  // namespace
