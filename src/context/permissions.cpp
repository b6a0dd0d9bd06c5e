/*
 * Turns the kCommands table into the permission grant and checks page calls against it.
 * app_manifests makes an allow and a deny permission for each command. app_capabilities grants
 * allow permissions to the boot page in "main" and to the site's https pages in any window.
 * resolve_grant expands each capability into per-command allowed and denied entry lists. gate
 * refuses a call when a deny entry matches it or no allow entry does, using URL patterns and
 * window globs as the matchers.
 */
#include "context/permissions.h"

#include <algorithm>

#include "context/config.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::context {

namespace {

// Checked at compile time so that page_command can index kCommands by the enum value.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<std::size_t>(kCommands[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "a Command must be its row's index");

// A Both command lands in each caller's list; for example, "info" goes to the boot page and the
// site, while "boot_target" goes only to the boot page.
std::vector<std::string> allowed_to(Callers callers) {
  std::vector<std::string> ids;
  for (const PageCommand& c : kCommands) {
    if (c.callers == callers || c.callers == Callers::Both) {
      ids.push_back(permission_identifier("allow", c.name));
    }
  }
  return ids;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters that mean something in a URL pattern beyond a plain prefix.
bool is_pattern_syntax(char c) {
  return c == '*' || c == ':' || c == '(' || c == ')' || c == '{' || c == '}' || c == '?' ||
         c == '#' || c == '+' || c == '\\';
}

// An entry with a pattern admits only non-local pages whose origin parsed, and an entry without
// one admits only local pages. Either way, one of its window globs must also match the label.
bool entry_matches(const GrantEntry& entry, const util::Url* url, bool local,
                   std::string_view window_label) {
  const bool origin =
      entry.remote ? (!local && url && url_pattern_matches(*entry.remote, *url)) : local;
  if (!origin) return false;
  return std::any_of(entry.windows.begin(), entry.windows.end(),
                     [&](const std::string& glob) { return glob_matches(glob, window_label); });
}

bool any_entry_matches(const std::map<std::string, std::vector<GrantEntry>>& map,
                       std::string_view command, const util::Url* url, bool local,
                       std::string_view window_label) {
  const auto it = map.find(std::string(command));
  // An unknown command matches nothing, so gate neither denies nor allows it, and the call is
  // refused.
  if (it == map.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const GrantEntry& e) {
    return entry_matches(e, url, local, window_label);
  });
}

}  // namespace

std::optional<UrlPattern> parse_url_pattern(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string scheme = util::ascii_lowercase(text.substr(0, sep));
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
  const std::string_view rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string hostname = util::ascii_lowercase(rest.substr(0, slash));
  if (!std::all_of(hostname.begin(), hostname.end(), is_host_char)) return std::nullopt;
  const std::string_view path = rest.substr(slash);
  // Exactly one wildcard, at the end.
  if (path.back() != '*') return std::nullopt;
  const std::string_view prefix = path.substr(0, path.size() - 1);
  if (std::any_of(prefix.begin(), prefix.end(), is_pattern_syntax)) return std::nullopt;
  return UrlPattern{std::string(text), scheme, hostname, std::string(prefix)};
}

bool url_pattern_matches(const UrlPattern& pattern, const util::Url& url) {
  // An empty port is required, so an address on an explicit non-default port never matches.
  return url.scheme_view() == pattern.scheme && url.hostname_view() == pattern.hostname &&
         url.port().empty() && url.pathname_view().starts_with(pattern.path_prefix);
}

// Example: "w*" on "w12" matches 'w', records the star at t=1, then backtracks twice to consume
// "12", and ends with g at the glob's end, giving true. "*" matches every label, including an
// empty one.
bool glob_matches(std::string_view glob, std::string_view text) {
  // Greedy match with one backtrack point: the last '*' seen.
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || (glob[g] != '*' && glob[g] == text[t]))) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      star_t = t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::string permission_identifier(std::string_view kind, std::string_view command) {
  std::string id(kind);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// Only the allow identifiers are named by app_capabilities, so with these capabilities
// grant.denied stays empty.
ManifestSet app_manifests() {
  Manifest app;
  for (const PageCommand& c : kCommands) {
    const std::string command(c.name);
    Permission allow{permission_identifier("allow", command), {command}, {}};
    Permission deny{permission_identifier("deny", command), {}, {command}};
    app.permissions.emplace(allow.identifier, std::move(allow));
    app.permissions.emplace(deny.identifier, std::move(deny));
  }
  ManifestSet set;
  set.emplace(std::string(kAppManifestName), std::move(app));
  return set;
}

std::vector<Capability> app_capabilities(std::string_view site_host) {
  const std::string host = util::ascii_lowercase(site_host);
  // The boot page: local pages only, in the window "main".
  Capability boot{
      "boot_page_capability", true, {}, {std::string(kMainLabel)}, allowed_to(Callers::BootPage)};
  // The bare host and its www form, in any window. A host character the pattern parser rejects
  // makes resolve_grant fail, and build_context then aborts.
  Capability site{"site_capability",
                  false,
                  {"https://" + host + "/*", "https://www." + host + "/*"},
                  {"*"},
                  allowed_to(Callers::Site)};
  return {std::move(boot), std::move(site)};
}

std::expected<Grant, std::string> resolve_grant(const ManifestSet& manifests,
                                                const std::vector<Capability>& capabilities) {
  const auto app = manifests.find(std::string(kAppManifestName));
  if (app == manifests.end()) return std::unexpected("no application manifest");

  Grant grant;
  for (const Capability& cap : capabilities) {
    std::vector<GrantEntry> entries;
    // A local entry carries no pattern and shares the capability's window globs.
    if (cap.local) entries.push_back(GrantEntry{std::nullopt, cap.windows});
    for (const std::string& url : cap.remote_urls) {
      auto pattern = parse_url_pattern(url);
      if (!pattern) return std::unexpected(cap.identifier + ": bad URL pattern " + url);
      entries.push_back(GrantEntry{std::move(*pattern), cap.windows});
    }
    for (const std::string& glob : cap.windows) {
      if (glob.empty()) return std::unexpected(cap.identifier + ": empty window glob");
    }
    for (const std::string& id : cap.permissions) {
      const auto perm = app->second.permissions.find(id);
      if (perm == app->second.permissions.end()) {
        return std::unexpected(cap.identifier + ": unknown permission " + id);
      }
      for (const std::string& command : perm->second.allow) {
        auto& list = grant.allowed[command];
        // Entries accumulate per command across capabilities; for example, "info" gets the boot
        // page's local entry plus the site's two pattern entries, three in all.
        list.insert(list.end(), entries.begin(), entries.end());
      }
      for (const std::string& command : perm->second.deny) {
        auto& list = grant.denied[command];
        list.insert(list.end(), entries.begin(), entries.end());
      }
    }
  }
  return grant;
}

std::expected<PermissionData, std::string> build_permission_data(std::string_view site_host) {
  PermissionData data;
  data.manifests = app_manifests();
  data.capabilities = app_capabilities(site_host);
  auto grant = resolve_grant(data.manifests, data.capabilities);
  if (!grant) return std::unexpected(grant.error());
  data.grant = std::move(*grant);
  return data;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::vector<std::string> remote_origins(const Grant& grant) {
  std::vector<std::string> out;
  for (const auto& [command, entries] : grant.allowed) {
    for (const GrantEntry& e : entries) {
      if (!e.remote) continue;
      std::string origin = e.remote->scheme + "://" + e.remote->hostname;
      // Every site command repeats the same patterns, so duplicates are dropped and the site
      // capability yields two origins.
      if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(std::move(origin));
    }
  }
  return out;
}

std::expected<void, std::string> gate(const Grant& grant, std::string_view command,
                                      std::string_view window_label, std::string_view page_origin,
                                      std::string_view app_page_origin) {
  // An empty app_page_origin makes no page local.
  const bool local = !app_page_origin.empty() && page_origin == app_page_origin;
  // A remote page is judged only by an origin in the form location.origin
  // gives; an address with a path, a query or a fragment is none.
  std::optional<util::Url> url = util::Url::parse(page_origin);
  if (url && (!url->is_special() || !url->username_view().empty() ||
              url->href() != std::string(page_origin) + "/")) {
    url.reset();
  }
  const util::Url* parsed = url ? &*url : nullptr;
  // Deny entries are checked first, so a deny match refuses even when an allow entry also matches.
  if (any_entry_matches(grant.denied, command, parsed, local, window_label) ||
      !any_entry_matches(grant.allowed, command, parsed, local, window_label)) {
    return std::unexpected(acl_refusal(command));
  }
  return {};
}

}  // namespace velaro::context
