// Which pages, in which windows, may call which page command: the application's
// permission manifest, the capabilities that grant from it, the grant resolved
// from both, and the gate that checks one call against the grant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velaro::util {
class Url;
}

namespace velaro::context {

// The page commands; a Command is its row's index in kCommands.
enum class Command : std::uint8_t {
  Info,
  Notify,
  DlStatus,
  DlReveal,
  OpenPath,
  OpenExternal,
  SetBadge,
  SettingsGet,
  SettingsSet,
  PrintWindow,
  BootTarget,
  OpenWindow,
  PickFolder,
  PrintHtml,
  CheckServer,
  Download,
};

// Whom the grant admits: the boot page in "main", the site's pages in any window.
enum class Callers : std::uint8_t { BootPage, Site, Both };

struct PageCommand {
  Command id;
  std::string_view name;
  Callers callers;
};

// The one list of the page commands, in the command table's order: the
// manifest, the capabilities and the dispatcher are all made from it.
inline constexpr std::array<PageCommand, 16> kCommands = {{
    {Command::Info, "info", Callers::Both},
    {Command::Notify, "notify", Callers::Site},
    {Command::DlStatus, "dl_status", Callers::Site},
    {Command::DlReveal, "dl_reveal", Callers::Site},
    {Command::OpenPath, "open_path", Callers::Site},
    {Command::OpenExternal, "open_external", Callers::Both},
    {Command::SetBadge, "set_badge", Callers::Site},
    {Command::SettingsGet, "settings_get", Callers::Site},
    {Command::SettingsSet, "settings_set", Callers::Site},
    {Command::PrintWindow, "print_window", Callers::Site},
    {Command::BootTarget, "boot_target", Callers::BootPage},
    {Command::OpenWindow, "open_window", Callers::Site},
    {Command::PickFolder, "pick_folder", Callers::Site},
    {Command::PrintHtml, "print_html", Callers::Site},
    {Command::CheckServer, "check_server", Callers::BootPage},
    {Command::Download, "download", Callers::Site},
}};

constexpr const PageCommand& page_command(Command id) {
  return kCommands[static_cast<std::size_t>(id)];
}

// The row of a name, compared exactly; nothing for any other name.
constexpr const PageCommand* find_page_command(std::string_view name) {
  for (const PageCommand& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

inline constexpr std::string_view kAppManifestName = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct Manifest {
  std::map<std::string, Permission> permissions;
};

using ManifestSet = std::map<std::string, Manifest>;

struct Capability {
  std::string identifier;
  bool local = false;                    // applies to the shell's own pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages it applies to
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> permissions;  // identifiers in the application manifest
};

// The patterns the grant uses: scheme, one exact host, a path prefix and "*"
// ("https://host/*"). Like a URL Pattern of that form, any user, query and
// fragment match, and the port must be the scheme's default.
struct UrlPattern {
  std::string text;
  std::string scheme;
  std::string hostname;
  std::string path_prefix;
};

std::optional<UrlPattern> parse_url_pattern(std::string_view text);
bool url_pattern_matches(const UrlPattern& pattern, const util::Url& url);

// "*" is any run of characters, "?" any one character.
bool glob_matches(std::string_view glob, std::string_view text);

struct GrantEntry {
  std::optional<UrlPattern> remote;  // none: local pages
  std::vector<std::string> windows;
};

struct Grant {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
};

struct PermissionData {
  ManifestSet manifests;
  std::vector<Capability> capabilities;
  Grant grant;
};

// "allow-dl-status" from "allow" and "dl_status".
std::string permission_identifier(std::string_view kind, std::string_view command);

ManifestSet app_manifests();
std::vector<Capability> app_capabilities(std::string_view site_host);
std::expected<Grant, std::string> resolve_grant(const ManifestSet& manifests,
                                                const std::vector<Capability>& capabilities);
std::expected<PermissionData, std::string> build_permission_data(std::string_view site_host);

// The refusal a page gets for a command it may not call.
std::string acl_refusal(std::string_view command);

// The origins ("https://host") of the remote pages the grant can admit: the
// documents that need the page command channel.
std::vector<std::string> remote_origins(const Grant& grant);

// Whether a document of page_origin (its location.origin, checked by the
// backend) in the window labelled window_label may call command; the refusal
// text otherwise. Local pages are those of app_page_origin, the origin under
// which the shell serves the application pages; the print scheme's pages are
// not local, so they can call nothing.
std::expected<void, std::string> gate(const Grant& grant, std::string_view command,
                                      std::string_view window_label, std::string_view page_origin,
                                      std::string_view app_page_origin);

}  // namespace velaro::context
