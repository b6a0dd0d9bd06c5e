/*
 * Turns links of the program's own scheme into a place for the main window, and hands menu
 * commands to pages. If the main window already shows a site page, it navigates to the link's
 * target. Otherwise the target is stored for boot_target and the boot page's hook is called to
 * fetch it. A later launch only brings the main window forward. An event payload is checked whole
 * before any of its links is handled.
 */
#include "app/deep_links.h"

#include <cstdio>
#include <mutex>

#include "app/window_builder.h"
#include "context/config.h"
#include "dl/program_state.h"
#include "util/json.h"
#include "util/text.h"

namespace velaro::app {

namespace {

constexpr std::string_view kBadCodeMessage =
    "Mã đăng nhập không hợp lệ. Hãy bấm “Đăng nhập bằng Google” lại.";
// Text from an err link is cut to this many characters before it goes into the error page's
// address.
constexpr std::size_t kErrChars = 300;
// The hook is called only if the page defines it, so on any other page the eval does nothing.
constexpr std::string_view kBootHookCall = "window.__vlBoot&&window.__vlBoot()";

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// tarvik://auth, tarvik:auth and tarvik:/auth/ all name "auth".
std::string_view link_key(const util::Url& link) {
  std::string_view key = trim_slashes(link.hostname_view());
  if (key.empty()) key = trim_slashes(link.pathname_view());
  return key;
}

bool is_sound_code(std::string_view code) {
  // A code must be exactly 32 lowercase hex characters. An uppercase letter, or 31 characters,
  // leads to the bad-code error page instead of the sign-in address.
  if (code.size() != 32) return false;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string error_target(const model::Site& site, std::string_view message) {
  return site.base_url + "/desktop/?glogin=err&gm=" + util::percent_encode_alnum(message);
}

// By the committed document: while a link is being loaded (a redirect to it,
// say) the view's address is the link itself.
bool shows_site_page(platform::Window& window, const model::Site& site) {
  auto shown = util::Url::parse(window.committed_url());
  return shown && model::is_allowed_url(site, *shown);
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  for (auto item : set) {
    if (value == item) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> sign_in_target(const model::Site& site, const util::Url& link) {
  if (link_key(link) != "auth") return std::nullopt;
  std::optional<std::string> code;
  std::optional<std::string> err;
  // When a name repeats, the last value wins, since each match overwrites the one before.
  for (auto& [name, value] : util::parse_query_pairs(link.query_view().value_or(""))) {
    if (name == "code") code = std::move(value);
    if (name == "err") err = std::move(value);
  }
  // A code takes precedence over err: a link with both never shows err's text.
  if (code) {
    if (is_sound_code(*code)) return site.base_url + "/api.php?applogin=" + *code + "&desk=1";
    return error_target(site, kBadCodeMessage);
  }
  if (err) return error_target(site, util::take_chars(*err, kErrChars));
  return std::nullopt;
}

void handle_deep_links(platform::Shell& shell, const std::vector<std::string>& links) {
  model::App& app = dl::app_state(shell);
  for (const auto& text : links) {
    auto link = util::Url::parse(text);
    if (!link || link->scheme_view() != context::kDeepLinkScheme) continue;
    const std::optional<std::string> target = sign_in_target(app.site, *link);
    // The main window is shown for every link of the scheme, even one that leads nowhere.
    show_main_window(shell);
    if (!target) continue;

    auto main = shell.window(kMainLabel);
    // The window navigates directly only when it already shows an allowed site page and the target
    // parses. Otherwise the boot page picks the target up.
    if (main && shows_site_page(*main, app.site) && util::Url::parse(*target)) {
      if (auto gone = main->navigate(*target); !gone) {
        std::fprintf(stderr, "không chuyển được trang đăng nhập: %s\n", gone.error().c_str());
      }
      continue;
    }
    {
      std::lock_guard lock(app.pending_boot_target_lock);
      app.pending_boot_target = *target;
    }
    // The target is stored before the hook runs, so the hook's call to boot_target finds it.
    if (auto again = shell.window(kMainLabel)) (void)again->eval(std::string(kBootHookCall));
  }
}

void on_second_instance(platform::Shell& shell, std::vector<std::string>, std::filesystem::path) {
  // The shell has already handed a link among the arguments to the deep-link
  // listener; the working folder and other arguments mean nothing here.
  show_main_window(shell);
}

void on_deep_link_event(platform::Shell& shell, const std::string& payload) {
  auto doc = util::parse_strict_json(payload);
  if (!doc || !doc->is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : *doc) {
    // One item that is not a string, or that does not parse, drops the whole payload, not just
    // that item.
    if (!item.is_string()) return;
    const auto& text = item.get_ref<const std::string&>();
    if (!util::Url::parse(text)) return;
    links.push_back(text);
  }
  handle_deep_links(shell, links);
}

std::string menu_command_script(std::string_view action) {
  // Quoting the action as a JSON string keeps it inside the script's argument. Invalid UTF-8
  // becomes an empty string, which matches none of the fallbacks.
  const std::string quoted = util::is_valid_utf8(action)
                                 ? util::to_compact_json(nlohmann::json(std::string(action)))
                                 : std::string("\"\"");
  return "(function(c){try{if(window.VLApp&&window.VLApp.cmd)window.VLApp.cmd(c);else "
         "if(c==='reload')location.reload();else if(c==='back')history.back();else "
         "if(c==='fwd')history.forward()}catch(e){}})(" +
         quoted + ");";
}

void handle_menu_event(platform::Shell& shell, const std::string& id) {
  if (!id.starts_with("cmd:")) return;
  if (id == "cmd:show-main") {
    if (auto main = shell.window(kMainLabel)) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->set_focus();
    }
    return;
  }
  const std::string action = id.substr(4);
  std::shared_ptr<platform::Window> focused;
  for (auto& w : shell.windows()) {
    if (w && w->is_focused()) {
      focused = std::move(w);
      break;
    }
  }
  std::shared_ptr<platform::Window> target;
  // These actions always go to the main window. Others go to the focused window, or to the main
  // one when no window is focused.
  if (is_one_of(action,
                {"new", "web", "win", "help", "update", "logout", "settings", "downloads"}) ||
      !focused) {
    target = shell.window(kMainLabel);
  } else {
    target = std::move(focused);
  }
  if (!target) return;
  if (target->label() == kMainLabel) {
    (void)target->show();
    (void)target->set_focus();
  }
  (void)target->eval(menu_command_script(action));
}

}  // namespace velaro::app
