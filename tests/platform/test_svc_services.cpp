/*
 * Tests the GTK platform's service helpers against a private temporary home.
 * register_scheme_handlers writes a desktop entry under XDG_DATA_HOME and default associations
 * into mimeapps.list under XDG_CONFIG_HOME, and known_folders and default_shell_paths derive
 * folders from HOME and the XDG variables. Each test points the XDG variables at a TempDir through
 * ScopedEnv, so the variables are restored and the folder is removed when the test ends. Results
 * are checked in three ways: the raw bytes, the key/value view that GLib's GKeyFile parser builds,
 * and the default handler that a separately spawned gio program reports. Download-folder cases run
 * in death-test child processes.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/glib_ref.h"
#include "platform/gtk/scheme_handlers.h"
#include "platform/gtk/shell_core.h"
#include "platform/gtk/user_folders.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using velaro::platform::gtk::adopt;
using velaro::platform::gtk::default_shell_paths;
using velaro::platform::gtk::GRef;
using velaro::platform::gtk::known_folders;
using velaro::platform::gtk::register_scheme_handlers;

namespace {

// Creates a fresh folder on construction and removes it with all its contents on destruction, so
// every file a test writes lives and dies with one scope.
class TempDir {
 public:
  TempDir() { path_ = velaro::testing::make_temp_folder("velaro-svc"); }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as bytes; a missing or unreadable file gives an empty string because the
// stream simply fails.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so tests can write into XDG trees that do not exist yet; any
// existing content is replaced.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets or clears (nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  // Saves the previous value before changing it, so the destructor can restore both a set and an
  // unset state. name_ keeps the caller's pointer, so the name must outlive the object; every
  // caller here passes a literal.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores exactly the state seen at construction: the old value, or no variable at all.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// "group/key" -> value as GLib reads the file (a later duplicate wins).
std::map<std::string, std::string> list_values(const fs::path& path) {
  std::map<std::string, std::string> out;
  auto file = adopt(g_key_file_new());
  // A file GLib cannot load gives an empty map, which then fails any comparison with expected
  // entries.
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return out;
  auto groups = adopt(g_key_file_get_groups(file.get(), nullptr));
  for (gchar** g = groups.get(); *g; ++g) {
    auto keys = adopt(g_key_file_get_keys(file.get(), *g, nullptr, nullptr));
    for (gchar** k = keys.get(); *k; ++k) {
      auto value = adopt(g_key_file_get_value(file.get(), *g, *k, nullptr));
      // Keys are flattened with a slash, e.g. group "Default Applications" and key "text/html"
      // give "Default Applications/text/html".
      out[std::string(*g) + "/" + *k] = value.get();
    }
  }
  return out;
}

// The default handler of the scheme as another GIO program finds it in the folders.
std::string gio_default(const TempDir& tmp, const std::string& scheme) {
  // Builds a minimal environment for the child, so gio sees only the test's config and data
  // folders. The system-wide folder lists point at a path that is never created, so system
  // defaults cannot answer.
  const std::string config = "XDG_CONFIG_HOME=" + (tmp.path() / "config").string();
  const std::string data = "XDG_DATA_HOME=" + (tmp.path() / "data").string();
  const std::string none = (tmp.path() / "none").string();
  const std::string dirs = "XDG_DATA_DIRS=" + none, config_dirs = "XDG_CONFIG_DIRS=" + none;
  const std::string type = "x-scheme-handler/" + scheme;
  const char* argv[] = {"gio", "mime", type.c_str(), nullptr};
  const char* envp[] = {"LANG=C",     "PATH=/usr/bin:/bin", config.c_str(), data.c_str(),
                        dirs.c_str(), config_dirs.c_str(),  nullptr};
  GRef<char> out;
  // G_SPAWN_SEARCH_PATH_FROM_ENVP looks gio up in the PATH given in envp, not the test's own. A
  // failed spawn returns a text that never equals a desktop file name, so the comparison fails
  // with a readable message.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                    G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr, nullptr, out.out(), nullptr, nullptr,
                    nullptr)) {
    return "gio did not run";
  }
  // "Default application for “x-scheme-handler/tarvik”: vn.velaro.desktop.desktop"
  const std::string text = out.get();
  // Only the first line is used, and the handler is whatever follows its last ": ". If there is no
  // ": ", the whole line is returned so that a failure shows what gio printed.
  const auto line = text.substr(0, text.find('\n'));
  const auto colon = line.rfind(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

}  // namespace

// The starting list holds a comment, associations in other groups, and two defaults for the
// scheme, one with spaces around '='. After registering, each scheme must keep a single default
// naming the program while everything else survives.
TEST(SvcSchemes, RegistersTheProgramAndKeepsOtherAssociations) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  write(tmp.path() / "config" / "mimeapps.list",
        "# kept\n"
        "[Added Associations]\n"
        "x-scheme-handler/tarvik=added.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop;\n"
        "x-scheme-handler/tarvik = old.desktop;\n"
        "x-scheme-handler/tarvik=older.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n");

  // "Other" is given in mixed case and appears as "other" in both the MimeType line and the list,
  // so scheme names are lowercased on registration.
  auto done = register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik", "Other"});
  ASSERT_TRUE(done) << done.error();

  // The Exec line must name this very test binary, resolved through /proc/self/exe, quoted, and
  // followed by %u for the URL.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read(tmp.path() / "data" / "applications" / "vn.velaro.desktop.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velaro\n"
            "Icon=vn.velaro.desktop\n"
            "Exec=\"" +
                exe +
                "\" %u\n"
                "Terminal=false\n"
                "MimeType=x-scheme-handler/tarvik;x-scheme-handler/other;\n");
  // GKeyFile writes the list in its own layout; what its readers see is checked.
  const fs::path list_path = tmp.path() / "config" / "mimeapps.list";
  EXPECT_TRUE(read(list_path).starts_with("# kept\n"));
  // The two tarvik defaults collapse into one entry naming the program, while the added and
  // removed associations and text/html keep their values.
  EXPECT_EQ(list_values(list_path),
            (std::map<std::string, std::string>{
                {"Added Associations/x-scheme-handler/tarvik", "added.desktop;"},
                {"Default Applications/text/html", "firefox.desktop;"},
                {"Default Applications/x-scheme-handler/tarvik", "vn.velaro.desktop.desktop;"},
                {"Default Applications/x-scheme-handler/other", "vn.velaro.desktop.desktop;"},
                {"Removed Associations/image/png", "gimp.desktop;"}}));
  // gio confirms that other GIO readers resolve both schemes to the new entry.
  EXPECT_EQ(gio_default(tmp, "tarvik"), "vn.velaro.desktop.desktop");
  EXPECT_EQ(gio_default(tmp, "other"), "vn.velaro.desktop.desktop");

  // Registering again at the next start writes neither file: each would be a
  // new inode after a replace.
  const fs::path entry = tmp.path() / "data" / "applications" / "vn.velaro.desktop.desktop";
  const fs::path list = tmp.path() / "config" / "mimeapps.list";
  const std::string once = read(list);
  // A failed stat gives inode 0, which differs from any real file's inode and so fails the checks
  // below.
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t entry_inode = inode(entry), list_inode = inode(list);
  ASSERT_TRUE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik", "Other"}));
  // Unchanged bytes plus unchanged inodes show that neither file was rewritten or replaced.
  EXPECT_EQ(read(list), once);
  EXPECT_EQ(inode(entry), entry_inode);
  EXPECT_EQ(inode(list), list_inode);

  // A changed entry (the program moved) is written again; the list stays.
  write(entry, "[Desktop Entry]\nExec=/old/velaro %u\n");
  // The entry now holds an old Exec path, so this registration must rewrite it with the current
  // executable while leaving the list's inode alone.
  ASSERT_TRUE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik", "Other"}));
  EXPECT_NE(read(entry).find("Exec=\"" + exe + "\" %u\n"), std::string::npos);
  EXPECT_EQ(inode(list), list_inode);
}

// There are two starting states: no list at all, and a list with other groups whose last line
// lacks a newline. The expected outputs fix the written layout byte for byte, including the
// newline and blank line added before the new group.
TEST(SvcSchemes, CreatesTheDefaultsGroupWhereThereIsNone) {
  const struct {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt,
       "[Default Applications]\nx-scheme-handler/tarvik=vn.velaro.desktop.desktop;\n"},
      {"other groups, no final newline", "[Added Associations]\ntext/plain=gedit.desktop;",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/tarvik=vn.velaro.desktop.desktop;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    // In the "no file" case nothing is written, so not even the config folder exists before
    // registration.
    if (c.before) write(tmp.path() / "config" / "mimeapps.list", *c.before);
    ASSERT_TRUE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik"}));
    EXPECT_EQ(read(tmp.path() / "config" / "mimeapps.list"), c.after);
  }
}

// mimeapps.list is a relative symlink into another folder. Registration must update the target in
// place and leave the link a link.
TEST(SvcSchemes, WritesThroughALinkedList) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  const fs::path kept = tmp.path() / "dots" / "mimeapps.list";
  write(kept, "[Default Applications]\ntext/html=firefox.desktop;\n");
  fs::create_directories(tmp.path() / "config");
  fs::create_symlink("../dots/mimeapps.list", tmp.path() / "config" / "mimeapps.list");
  ASSERT_TRUE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik"}));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "config" / "mimeapps.list"));
  // The new default is appended to the existing group in the linked-to file.
  EXPECT_EQ(read(kept),
            "[Default Applications]\ntext/html=firefox.desktop;\n"
            "x-scheme-handler/tarvik=vn.velaro.desktop.desktop;\n");
  EXPECT_EQ(gio_default(tmp, "tarvik"), "vn.velaro.desktop.desktop");
}

TEST(SvcSchemes, RefusesBadSchemesAndUnusableFolders) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  // Each bad name is paired with a valid one, and the whole call must fail and write nothing, as
  // the absence of both XDG folders afterwards shows. The bad names are: empty, leading digit,
  // space, ';', newline, and '/' with "..".
  for (const std::string bad : {"", "1abc", "ta rvik", "a;b", "a\nb", "x-scheme/../y"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik", bad}));
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "data"));
  EXPECT_FALSE(fs::exists(tmp.path() / "config"));

  // mimeapps.list is a folder: an error, and the folder stays as it was.
  fs::create_directories(tmp.path() / "config" / "mimeapps.list" / "x");
  EXPECT_FALSE(register_scheme_handlers("vn.velaro.desktop", "Velaro", {"tarvik"}));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "config" / "mimeapps.list" / "x"));
}

// Relative or empty XDG values fall back to the home defaults, and a missing or empty HOME gives
// no home-based paths. Absolute XDG values are used even without HOME.
TEST(SvcKnownFolders, FollowTheEnvironment) {
  using P = std::optional<fs::path>;
  using S = std::optional<std::string>;
  const struct {
    const char* what;
    S home, config, data;
    P want_home, want_config, want_data;
  } cases[] = {
      {"home only", "/home/an", S{}, S{}, "/home/an", "/home/an/.config", "/home/an/.local/share"},
      {"both XDG set", "/home/an", "/x/conf", "/x/data", "/home/an", "/x/conf", "/x/data"},
      {"relative XDG ignored", "/home/an", "rel/conf", "rel/data", "/home/an", "/home/an/.config",
       "/home/an/.local/share"},
      {"empty XDG ignored", "/home/an", "", "", "/home/an", "/home/an/.config",
       "/home/an/.local/share"},
      {"no home", S{}, S{}, S{}, P{}, P{}, P{}},
      {"empty home", "", S{}, S{}, P{}, P{}, P{}},
      {"no home, XDG set", S{}, "/x/conf", "/x/data", P{}, "/x/conf", "/x/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    auto k = known_folders();
    EXPECT_EQ(k.home, c.want_home);
    EXPECT_EQ(k.config_home, c.want_config);
    EXPECT_EQ(k.data_home, c.want_data);
    // temp must be non-empty in every case, including when there is no home.
    EXPECT_FALSE(k.temp.empty());
    // The profile and the settings come from the same folders.
    if (c.want_config && c.want_data) {
      // Checked only where both folders exist; default_shell_paths puts the identifier as a
      // subfolder of each.
      const auto paths = default_shell_paths("vn.velaro.test");
      EXPECT_EQ(paths.config_dir, *c.want_config / "vn.velaro.test");
      EXPECT_EQ(paths.data_dir, *c.want_data / "vn.velaro.test");
    }
  }
}

// GLib reads user-dirs.dirs once per process, so each case runs in a fresh one.
TEST(SvcKnownFolders, DownloadsComeFromUserDirsAndHomeMeansNone) {
  // The "threadsafe" style re-executes the test binary for each child. Each known_folders call
  // therefore happens in a process that has not read user-dirs.dirs before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    std::optional<std::string> user_dirs;
    std::string want;  // relative to the home folder; "-" for none
  } cases[] = {
      {"named", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Tải về\"\n", "Tải về"},
      {"disabled", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "-"},
      {"not listed", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "-"},
      {"no file", std::nullopt, "-"},
  };
  // A download folder inside home is reported relative to home. "$HOME/", the home folder itself,
  // means no download folder, and so does a file without the key or no file at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child prints what it found to stderr, so the "downloads=" matcher sees it and a failing
    // case shows the value. The exit code carries the verdict, 0 only when seen equals want.
    EXPECT_EXIT(
        {
          TempDir tmp;
          ::setenv("HOME", tmp.path().c_str(), 1);
          ::setenv("XDG_CONFIG_HOME", (tmp.path() / "cfg").c_str(), 1);
          if (c.user_dirs) write(tmp.path() / "cfg" / "user-dirs.dirs", *c.user_dirs);
          auto got = known_folders().downloads;
          const std::string seen = got ? got->lexically_relative(tmp.path()).string() : "-";
          std::fprintf(stderr, "downloads=[%s]\n", seen.c_str());
          std::exit(seen == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "downloads=");
  }
}
