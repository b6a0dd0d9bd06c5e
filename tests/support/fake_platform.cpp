#include "support/fake_platform.h"

#include <algorithm>

#include "util/url.h"

namespace velaro::testing {

namespace {
std::expected<void, std::string> outcome(bool fail) {
  if (fail) return std::unexpected(std::string("window operation failed"));
  return {};
}
}  // namespace

FakeWindow::FakeWindow(FakeShell& shell, platform::WindowOptions opts)
    : options(std::move(opts)), shell_(shell) {
  title = options.title;
  theme = options.theme;
  current_url = options.url;
}

std::string FakeWindow::url() const { return current_url; }

std::expected<void, std::string> FakeWindow::set_title(const std::string& t) {
  calls.push_back("title");
  title = t;
  return outcome(fail_cosmetic);
}
std::expected<void, std::string> FakeWindow::set_theme(platform::Theme t) {
  calls.push_back("theme");
  theme = t;
  return outcome(fail_cosmetic);
}
std::expected<void, std::string> FakeWindow::unminimize() {
  calls.push_back("unminimize");
  if (!fail_cosmetic) minimized = false;
  return outcome(fail_cosmetic);
}
std::expected<void, std::string> FakeWindow::show() {
  calls.push_back("show");
  if (!fail_cosmetic) visible = true;
  return outcome(fail_cosmetic);
}
std::expected<void, std::string> FakeWindow::set_focus() {
  calls.push_back("focus");
  if (!fail_cosmetic) focused = true;
  return outcome(fail_cosmetic);
}
std::expected<void, std::string> FakeWindow::close() {
  calls.push_back("close");
  shell_.window_closed(options.label);
  return {};
}
std::expected<void, std::string> FakeWindow::navigate(const std::string& url) {
  navigations.push_back(url);
  if (!navigate_error.empty()) return std::unexpected(navigate_error);
  current_url = url;
  return {};
}
std::expected<void, std::string> FakeWindow::eval(const std::string& script) {
  scripts.push_back(script);
  return {};
}
std::expected<void, std::string> FakeWindow::print() {
  calls.push_back("print");
  return {};
}
void FakeWindow::cookie_header(const std::string&,
                               std::function<void(std::expected<std::string, std::string>)> done) {
  done(cookies);
}

void FakeWindow::request_close() {
  auto self = shell_.fake_window(options.label);
  if (shell_.config.on_window_event) {
    shell_.config.on_window_event(shell_, *this,
                                  platform::WindowEvent{platform::WindowEventKind::CloseRequested});
  }
  // The shell never refuses a close; an exit closes everything anyway.
  if (shell_.window(options.label)) shell_.window_closed(options.label);
}

void FakeRuntime::fire_timers() {
  auto due = std::move(timers);
  timers.clear();
  for (auto& [delay, task] : due) task();
}

FakeShell::FakeShell(platform::ShellConfig cfg) : config(std::move(cfg)) { folders.temp = "/tmp"; }

std::expected<std::shared_ptr<platform::Window>, std::string> FakeShell::create_window(
    platform::WindowOptions options) {
  if (!create_error.empty()) return std::unexpected(create_error);
  std::lock_guard guard(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == options.label) {
      return std::unexpected("a window with the label `" + options.label + "` already exists");
    }
  }
  created_labels.push_back(options.label);
  auto w = std::make_shared<FakeWindow>(*this, std::move(options));
  windows_.push_back(w);
  return w;
}

std::shared_ptr<platform::Window> FakeShell::window(std::string_view label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
  std::lock_guard guard(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<platform::Window>> FakeShell::windows() {
  std::lock_guard guard(mutex_);
  return {windows_.begin(), windows_.end()};
}

void FakeShell::window_closed(const std::string& label) {
  std::lock_guard guard(mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

void FakeShell::exit(int code) {
  if (!exit_code) exit_code = code;
  std::lock_guard guard(mutex_);
  windows_.clear();
}

std::expected<std::filesystem::path, std::string> FakeShell::app_config_dir() {
  if (!config_dir) return std::unexpected(config_dir_error);
  return *config_dir;
}

std::string FakeShell::app_page_url(std::string_view path) const {
  return "velaro://localhost/" + std::string(path);
}

std::string FakeShell::private_scheme_url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://localhost/" + std::string(path);
}

std::expected<void, std::string> FakeShell::open_with_default(const std::string& target) {
  opened.push_back(target);
  return {};
}
std::expected<void, std::string> FakeShell::reveal_file(const std::filesystem::path& file) {
  revealed.push_back(file);
  return {};
}
std::expected<void, std::string> FakeShell::notify(const platform::Notification& n) {
  notifications.push_back(n);
  return {};
}
std::expected<void, std::string> FakeShell::set_badge(std::optional<std::int64_t> count) {
  badges.push_back(count);
  return {};
}
std::optional<std::filesystem::path> FakeShell::pick_folder(const std::string&) {
  return next_picked_folder;
}
std::expected<void, std::string> FakeShell::register_deep_link_schemes() { return {}; }
std::expected<std::vector<std::string>, std::string> FakeShell::launch_deep_links() {
  return deep_links_at_launch;
}
void FakeShell::listen_app_event(std::string_view event,
                                 std::function<void(Shell&, const std::string&)> l) {
  event_listeners.emplace_back(std::string(event), std::move(l));
}

void FakeShell::emit_app_event(std::string_view event, const std::string& payload) {
  auto listeners = event_listeners;
  for (auto& [name, l] : listeners) {
    if (name == event) l(*this, payload);
  }
}
void FakeShell::add_menu_handler(std::function<void(Shell&, const std::string&)> h) {
  menu_handlers.push_back(std::move(h));
}

std::expected<void, std::string> FakeShell::run_setup() { return config.setup(*this); }

std::optional<platform::CommandReply> FakeShell::invoke(const std::string& label,
                                                        const std::string& page_url,
                                                        const std::string& command,
                                                        nlohmann::json args) {
  auto result = std::make_shared<std::optional<platform::CommandReply>>();
  platform::Invocation call{command, std::move(args), label, page_url,
                            [result](platform::CommandReply r) { *result = std::move(r); }};
  config.on_invoke(*this, std::move(call));
  return *result;
}

void FakeShell::second_launch(std::vector<std::string> args, std::filesystem::path cwd) {
  auto link = args.size() == 2 ? velaro::util::Url::parse(args[1]) : std::nullopt;
  if (link && link->scheme_view() == "tarvik") {
    emit_app_event("deep-link://new-url", nlohmann::json::array({args[1]}).dump());
  }
  if (config.on_second_instance) config.on_second_instance(*this, std::move(args), std::move(cwd));
}

void FakeShell::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(mutex_);
  state_.emplace(type, std::move(value));
}

std::shared_ptr<void> FakeShell::get_state(std::type_index type) {
  std::lock_guard guard(mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

}  // namespace velaro::testing
