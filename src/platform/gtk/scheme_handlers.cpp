/*
 * Registers the running program as the per-user default handler of a list of URL schemes.
 * register_scheme_handlers first checks the identifier, the product name and every scheme, then
 * builds a desktop entry whose Exec key runs this program's own file, and writes that entry only
 * when its text differs from the file on disk. It then loads mimeapps.list, following a symlink to
 * its target, points each scheme's x-scheme-handler type at the entry, and writes the list back
 * only when some type changed. Both writes go through write_file, which first creates any missing
 * folders.
 */
#include "platform/gtk/scheme_handlers.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/gtk/desktop_bus.h"
#include "platform/gtk/glib_ref.h"
#include "platform/gtk/user_folders.h"

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

// A scheme must start with an ASCII letter, followed only by letters, digits, '+', '-' or '.'. For
// example "web+app" passes, while "1x", "a b" and the empty string fail.
bool valid_scheme(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Only bytes below 0x20 and DEL count as control characters, so bytes of 0x80 and above, and with
// them UTF-8 text, pass.
bool has_control_char(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Quotes the program path for an Exec key by its field-code and quoting
// rules; GKeyFile adds the escapes of desktop-file strings.
std::string exec_argument(const std::string& path) {
  // For example /opt/a$b%c becomes "/opt/a\$b%%c" inside double quotes. The '%' is doubled so that
  // it is not read as a field code like the %u added later.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// The file's key-value data; empty when there is no file yet.
std::expected<GRef<GKeyFile>, std::string> load_key_file(const fs::path& path) {
  auto file = adopt(g_key_file_new());
  GRef<GError> error;
  // A missing file (G_FILE_ERROR_NOENT) is not an error: the new empty key file is returned, so
  // keys can be added to it. Comments and translations are kept so that writing the file back
  // preserves them.
  if (!g_key_file_load_from_file(
          file.get(), path.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          error.out()) &&
      !g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    return std::unexpected("cannot read " + path.string() + ": " + error_text(error.get()));
  }
  return file;
}

// Through a temporary sibling, so that readers never see half a file.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view data) {
  // g_file_set_contents_full cannot create a file whose folder is absent, so the parents are made
  // first.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0777) != 0) {
    return std::unexpected("cannot create " + path.parent_path().string() + ": " +
                           g_strerror(errno));
  }
  GRef<GError> error;
  if (!g_file_set_contents_full(path.c_str(), data.data(), static_cast<gssize>(data.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out())) {
    return std::unexpected("cannot write " + path.string() + ": " + error_text(error.get()));
  }
  return {};
}

std::string key_file_text(GKeyFile* file) {
  // The serialized text is copied into the returned std::string.
  return adopt(g_key_file_to_data(file, nullptr, nullptr)).get();
}

}  // namespace

std::expected<void, std::string> register_scheme_handlers(const std::string& identifier,
                                                          const std::string& product_name,
                                                          const std::vector<std::string>& schemes) {
  // The identifier becomes a file name, so a '/' would place the entry in another folder.
  if (identifier.empty() || identifier.find('/') != std::string::npos ||
      has_control_char(identifier)) {
    return std::unexpected("invalid application identifier: " + identifier);
  }
  if (has_control_char(product_name)) return std::unexpected("invalid product name");
  std::vector<std::string> types;
  for (const auto& scheme : schemes) {
    // Checked before anything is written: a bad name would corrupt both files.
    if (!valid_scheme(scheme)) return std::unexpected("invalid URL scheme: " + scheme);
    types.push_back("x-scheme-handler/" +
                    std::string(adopt(g_ascii_strdown(scheme.c_str(), -1)).get()));
  }
  // With no schemes, nothing is read or written and the call succeeds.
  if (types.empty()) return {};

  const KnownFolders folders = known_folders();
  if (!folders.data_home) return std::unexpected("no per-user data folder (HOME is not set)");
  if (!folders.config_home)
    return std::unexpected("no per-user configuration folder (HOME is not set)");

  std::error_code ec;
  // /proc/self/exe is the Linux link to the file of the running program.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this program's file: " + ec.message());
  if (has_control_char(exe.string()))
    return std::unexpected("the program's path cannot be registered");

  const std::string desktop_file = identifier + ".desktop";
  std::vector<const char*> type_list;
  for (const auto& t : types) type_list.push_back(t.c_str());
  auto entry = adopt(g_key_file_new());
  constexpr const char* kEntry = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_NAME, product_name.c_str());
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_ICON, identifier.c_str());
  // " %u" asks the launcher to pass a single URL as the program's argument.
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        (exec_argument(exe.string()) + " %u").c_str());
  g_key_file_set_boolean(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_string_list(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                             type_list.data(), type_list.size());
  const fs::path entry_path = *folders.data_home / "applications" / desktop_file;
  const std::string text = key_file_text(entry.get());
  GRef<char> old_text;
  // Every start registers again; a file that already says it is left alone.
  if (!g_file_get_contents(entry_path.c_str(), old_text.out(), nullptr, nullptr) ||
      text != old_text.get()) {
    // The error from write_file is passed on unchanged.
    if (auto w = write_file(entry_path, text); !w) return w;
  }

  // GIO's own setter would replace a linked list with a file and drop its
  // comments; dot-file managers keep this one in a repository.
  fs::path mimeapps = *folders.config_home / "mimeapps.list";
  // The link's target is rewritten, so the link itself stays in place. If the link cannot be
  // resolved, its own path is used.
  if (fs::is_symlink(mimeapps, ec)) {
    auto target = fs::canonical(mimeapps, ec);
    if (!ec) mimeapps = target;
  }
  auto list = load_key_file(mimeapps);
  if (!list) return std::unexpected(list.error());
  constexpr const char* kDefaults = "Default Applications";
  const char* ours[] = {desktop_file.c_str()};
  bool changed = false;
  for (const auto& type : types) {
    auto current = adopt(g_key_file_get_string(list->get(), kDefaults, type.c_str(), nullptr));
    // A one-item list is stored as "<identifier>.desktop;", so only an exact match is skipped. A
    // type that also names other handlers is replaced by ours alone.
    if (current && desktop_file + ";" == current.get()) continue;
    g_key_file_set_string_list(list->get(), kDefaults, type.c_str(), ours, 1);
    changed = true;
  }
  // When nothing changed, the file is left untouched.
  if (!changed) return {};
  return write_file(mimeapps, key_file_text(list->get()));
}

}  // namespace velaro::platform::gtk
