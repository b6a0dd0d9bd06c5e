/*
 * Implements the layer that every backend shares: each public operation checks its input, then
 * calls the backend's *_impl hook. Creating a window lists its label before the backend opens it,
 * and unlists it again if opening fails. The program's callbacks run inside guarded, so their
 * exceptions are logged rather than thrown. Service callbacks that are empty are replaced before
 * they reach a hook. The application page origin is worked out once, under call_once.
 */
#include "platform/shell.h"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/guarded.h"
#include "platform/page_call.h"
#include "util/json.h"
#include "util/once.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::platform {

namespace {

// "/index.html" and "//index.html" both reach the hook as "index.html", as its contract requires.
std::string_view strip_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

Opener::~Opener() = default;

Shell::Shell(ShellConfig config) : config_(std::move(config)) {}

Shell::~Shell() = default;

// ---- windows ----------------------------------------------------------------------

std::expected<std::shared_ptr<Window>, std::string> Shell::create_window(WindowOptions options) {
  if (options.label.empty()) return std::unexpected("a window needs a label");
  // The label is copied first because options is moved into the factory that add runs.
  const std::string label = options.label;
  auto window = windows_.add(label, [&] { return make_window_impl(std::move(options)); });
  if (!window) return window;
  // On a failed open, the label is freed and the open error is returned instead of the handle.
  if (auto opened = open_window_impl(*window); !opened) {
    forget_window(**window);
    return std::unexpected(opened.error());
  }
  return window;
}

void Shell::emit_window_event(Window& window, WindowEventKind kind) {
  if (!config_.on_window_event) return;
  // When the handler throws, the exception is logged under "window event" and goes no further.
  guarded("window event", [&] { config_.on_window_event(*this, window, WindowEvent{kind}); });
}

void Shell::window_destroyed(Window& window) {
  // Destroyed is announced while the label still names the window, so a handler can still look it
  // up; only afterwards is the label freed.
  emit_window_event(window, WindowEventKind::Destroyed);
  forget_window(window);
}

std::expected<std::filesystem::path, std::string> Shell::app_config_dir() {
  auto dir = app_config_dir_impl();
  // A hook that succeeds with an empty path is turned into an error here.
  if (dir && dir->empty()) return std::unexpected("no configuration folder");
  return dir;
}

std::string Shell::app_page_url(std::string_view path) const {
  return app_page_url_impl(strip_leading_slashes(path));
}

std::string Shell::private_scheme_url(std::string_view scheme, std::string_view path) const {
  return private_scheme_url_impl(scheme, strip_leading_slashes(path));
}

// ---- services ---------------------------------------------------------------------------------

std::expected<void, std::string> Shell::open_with_default(const std::string& url_or_path) {
  if (url_or_path.empty()) return std::unexpected("nothing to open");
  return open_with_default_impl(url_or_path);
}

namespace {

// An empty callback becomes a no-op that takes the answer, so the *_impl hooks never receive an
// empty done.
ServiceDone or_nothing(ServiceDone done) {
  if (done) return done;
  return [](std::expected<void, std::string>) {};
}

}  // namespace

void Shell::reveal_file(const std::filesystem::path& file, ServiceDone done) {
  reveal_file_impl(file, or_nothing(std::move(done)));
}

void Shell::show_folder(const std::filesystem::path& folder, ServiceDone done) {
  show_folder_impl(folder, or_nothing(std::move(done)));
}

void Shell::notify(const Notification& n, ServiceDone done) {
  notify_impl(n, or_nothing(std::move(done)));
}

void Shell::choose_folder(const FolderPickerOptions& options, FolderChosen done) {
  // Without this, Once would wrap an empty callback.
  if (!done) done = [](FolderChoice) {};
  // Exactly once; a pick that nobody answered says so when it goes.
  choose_folder_impl(options, util::Once<FolderChoice>(std::move(done), [] {
                       return FolderChoice(std::unexpected(std::string(kBackgroundTaskFailed)));
                     }));
}

bool Shell::is_deep_link(std::string_view text) const {
  auto url = util::Url::parse(text);
  if (!url) return false;
  for (const auto& scheme : config_.deep_link_schemes) {
    if (util::equals_ignoring_ascii_case(url->scheme_view(), scheme)) return true;
  }
  return false;
}

std::expected<std::vector<std::string>, std::string> Shell::launch_deep_links() {
  const std::vector<std::string> args = launch_args_impl();
  std::vector<std::string> links;
  // The loop starts at 1 to skip the program's own path; the links keep their order on the command
  // line.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_deep_link(args[i])) links.push_back(args[i]);
  }
  return links;
}

void Shell::deliver_second_instance(std::vector<std::string> args, std::filesystem::path cwd) {
  // A link comes as the one argument after the program; the links are handled
  // before the second-launch callback brings the main window forward.
  if (args.size() == 2 && is_deep_link(args[1])) {
    emit_app_event("deep-link://new-url", util::to_compact_json(nlohmann::json::array({args[1]})));
  }
  if (config_.on_second_instance) {
    guarded("second launch",
            [&] { config_.on_second_instance(*this, std::move(args), std::move(cwd)); });
  }
}

void Shell::deliver_invocation(Invocation invocation) {
  // Without a handler, the call is answered at once, so its reply still runs exactly once.
  if (!config_.on_invoke) {
    invocation.reply(std::unexpected("no command handler"));
    return;
  }
  guarded("command handler", [&] { config_.on_invoke(*this, std::move(invocation)); });
}

std::expected<void, std::string> Shell::run_setup_step() {
  // A missing setup step counts as success. Unlike guarded, exceptions here become the returned
  // error instead of being only logged.
  if (!config_.setup) return {};
  try {
    return config_.setup(*this);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

const std::string& Shell::app_page_origin() const {
  // call_once makes concurrent first callers wait for a single computation; the members are
  // mutable so this const accessor can fill them.
  std::call_once(app_page_origin_once_,
                 [this] { app_page_origin_ = page_origin(app_page_url("")); });
  return app_page_origin_;
}

}  // namespace velaro::platform
