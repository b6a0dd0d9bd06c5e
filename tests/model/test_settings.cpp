/*
 * Checks how settings text becomes a theme and a download folder. parse_settings accepts an object
 * with theme and dl_dir, or an array of one or two strings, and load_settings reads a file and
 * falls back to the defaults {"auto", ""}. A wrong type, a repeated known key, trailing text, a
 * byte order mark or invalid UTF-8 makes the whole result the defaults. An unknown theme word
 * resets only the theme. default_download_dir uses the first folder it is given and appends the
 * application folder name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "model/settings.h"
#include "support/temp_folder.h"

using velaro::model::default_download_dir;
using velaro::model::load_settings;
using velaro::model::parse_settings;
using velaro::model::Settings;

TEST(SettingsLoading, Cases) {
  // This is well-formed nesting 100000 levels deep; the substr(1) variant drops one '[', so that
  // text is no longer JSON and gives the defaults.
  const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string file;
    Settings expected;
  } cases[] = {
      {R"({"theme":"dark"})", {"dark", ""}},
      {R"({"theme":"dark","dl_dir":null})", {"auto", ""}},
      {R"({"theme":"blue","dl_dir":"/home/u/Ảnh"})", {"auto", "/home/u/Ảnh"}},
      {R"(["light"])", {"light", ""}},
      {R"(["light","/x"])", {"light", "/x"}},
      {R"(["light","/x","/y"])", {"auto", ""}},
      {R"(["light",1])", {"auto", ""}},
      {R"({"other":{"deep":[1,{"a":2}]},"theme":"light"})", {"light", ""}},
      {R"({"theme":"dark","theme":"light"})", {"auto", ""}},
      {R"({"theme":"dark"} {"theme":"light"})", {"auto", ""}},
      {"\xEF\xBB\xBF{\"theme\":\"dark\"}", {"auto", ""}},
      {" \t\r\n{\"theme\":\"dark\"}\n ", {"dark", ""}},
      {"{\"theme\":\"dark\",\"dl_dir\":\"\xC3\x28\"}", {"auto", ""}},
      {R"({"theme":"dark","dl_dir":5})", {"auto", ""}},
      {R"({"theme":"Dark"})", {"auto", ""}},
      {R"("dark")", {"auto", ""}},
      {"null", {"auto", ""}},
      {"", {"auto", ""}},
      {"{", {"auto", ""}},
      // What the program ignores needs only to be JSON: a key given twice,
      // nesting far deeper than any reader bound.
      {R"({"x":1,"theme":"dark","x":{"a":1,"a":2},"dl_dir":"/d"})", {"dark", "/d"}},
      {R"({"theme":"dark","x":)" + kDeep + R"(,"dl_dir":"/d"})", {"dark", "/d"}},
      {R"({"th\u0065me":"dark"})", {"dark", ""}},
      {R"({"dl_dir":"/a","dl_dir":"/b"})", {"auto", ""}},
      {R"({"theme":{"x":1}})", {"auto", ""}},
      {R"(["dark","/d",)" + kDeep + "]", {"auto", ""}},
      {R"([["dark"]])", {"auto", ""}},
      {R"({"theme":"dark","x":)" + kDeep.substr(1) + "}", {"auto", ""}},
  };
  for (const auto& c : cases) {
    // Only the first 80 characters are printed, since the deep cases are about 200000 characters
    // long.
    EXPECT_EQ(parse_settings(c.file), c.expected) << c.file.substr(0, 80);
  }
}

TEST(SettingsLoading, MissingOrUnreadableFileGivesDefaultsAndCreatesNothing) {
  velaro::testing::TempFolder tmp("velaro-settings");
  const auto& dir = tmp.path;
  // A folder at the file's path makes the read fail, which must still give the defaults.
  std::filesystem::create_directories(dir / "settings.json");  // a folder, not a file
  EXPECT_EQ(load_settings(dir / "settings.json"), (Settings{"auto", ""}));
  EXPECT_EQ(load_settings(dir / "missing.json"), (Settings{"auto", ""}));
  // Loading never creates a file it could not find.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));

  std::ofstream(dir / "ok.json") << "{\n  \"theme\": \"light\",\n  \"dl_dir\": \"\"\n}";
  // An empty dl_dir string is accepted and kept as empty.
  EXPECT_EQ(load_settings(dir / "ok.json"), (Settings{"light", ""}));
}

TEST(DownloadFolder, Fallbacks) {
  using std::filesystem::path;
  // The folder passed first wins; without it, home plus Downloads is used, and without a home, the
  // temporary folder, each with the application name appended.
  EXPECT_EQ(default_download_dir(path("/home/u/Tải về"), path("/home/u"), "/tmp", "Velaro"),
            path("/home/u/Tải về/Velaro"));
  EXPECT_EQ(default_download_dir(std::nullopt, path("/home/u"), "/tmp", "Velaro"),
            path("/home/u/Downloads/Velaro"));
  EXPECT_EQ(default_download_dir(std::nullopt, std::nullopt, "/tmp", "Velaro"),
            path("/tmp/Velaro"));
}
