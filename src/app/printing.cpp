/*
 * Prints through a dedicated window. print_html checks the size, closes any earlier print window,
 * pauses, and then stores the composed page (the HTML plus the ready script) in the app state
 * under its lock. The new window loads that page from the private print scheme, and
 * serve_print_page answers every request from the stored copy. The ready script sets a marker
 * title; the window's title hook, through watch_print_ready, restores the title and prints once
 * per window. print_window instead opens the dialog for an existing window's page.
 */
#include "app/printing.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "dl/program_state.h"
#include "util/text.h"

namespace velaro::app {

namespace {

using Reply = std::function<void(platform::CommandReply)>;

// Gives the destroyed print window time to go before a window with the same label is created.
constexpr std::chrono::milliseconds kPauseAfterDestroy{150};
constexpr std::size_t kTitleChars = 80;

// Sets the marker 250 ms after fonts, the load event and every image (loaded
// or failed), and 10 s after it ran at the latest; once per page load.
constexpr std::string_view kPrintReadyScript =
    "<script>(function(){\n"
    "var done=false;\n"
    "function ready(){if(done)return;done=true;setTimeout(function(){document.title='__VLN_PRINT_"
    "READY__';},250);}\n"
    "function wait(){var left=Array.prototype.filter.call(document.images,function(i){return "
    "!i.complete;});\n"
    "var n=left.length;if(!n)return ready();function one(){if(--n<=0)ready();}\n"
    "left.forEach(function(i){i.addEventListener('load',one,{once:true});i.addEventListener('"
    "error',one,{once:true});});}\n"
    "function start(){try{var f=document.fonts;(f&&f.ready?f.ready:Promise.resolve()).then(wait,"
    "wait);}catch(e){wait();}}\n"
    "if(document.readyState==='complete')start();else window.addEventListener('load',start);\n"
    "setTimeout(ready,10000);\n"
    "})();</script>";

// Steps after the earlier print window (if any) has gone.
void build_print_window(platform::Shell& shell, const std::string& html, const std::string& title,
                        const Reply& reply) {
  const std::string window_title = print_window_title(title);
  auto app = dl::try_app_state(shell);
  if (!app) dl::app_state_missing();
  std::string page = compose_print_page(html);
  {
    std::lock_guard guard(app->print_page_lock);
    app->print_page = std::move(page);
  }

  // Shared by the title hook's copies, so the page prints once even if the marker title is set
  // again.
  auto printed = std::make_shared<std::atomic<bool>>(false);
  platform::WindowOptions options;
  options.label = std::string(kPrintLabel);
  options.url = shell.private_scheme_url(kPrintScheme, kPrintPath);
  options.title = window_title;
  options.user_agent = app->user_agent;
  options.inner_size = {900, 1000};
  // The hook captures copies of the title and the flag, so it does not depend on this stack frame.
  options.hooks.on_title_changed = [window_title, printed](platform::Window& window,
                                                           const std::string& new_title) {
    watch_print_ready(window, new_title, window_title, *printed);
  };
  auto built = shell.create_window(std::move(options));
  if (!built) {
    reply(std::unexpected("Không mở được cửa sổ in: " + built.error()));
    return;
  }
  (void)(*built)->set_focus();
  built->reset();
  reply(nlohmann::json(true));
}

}  // namespace

std::string_view print_ready_script() { return kPrintReadyScript; }

std::string compose_print_page(std::string_view html) {
  constexpr std::string_view kBodyEnd = "</body>";
  // rfind picks the last "</body>": for "<p></body></body>" the script lands before the second
  // one.
  const std::size_t at = html.rfind(kBodyEnd);
  std::string page;
  page.reserve(html.size() + kPrintReadyScript.size());
  if (at == std::string_view::npos) {
    page.append(html);
    page.append(kPrintReadyScript);
    return page;
  }
  page.append(html.substr(0, at));
  page.append(kPrintReadyScript);
  page.append(html.substr(at));
  return page;
}

std::string print_window_title(std::string_view title) {
  // Trimming happens before cutting, so leading spaces do not use up any of the 80 characters.
  return "Bản in — " + util::take_chars(util::trim_white_space(title), kTitleChars);
}

void watch_print_ready(platform::Window& window, const std::string& new_title,
                       const std::string& window_title, std::atomic<bool>& printed) {
  // Any other title change comes from the page itself and is ignored here.
  if (new_title != kPrintReadyMarker) return;
  (void)window.set_title(window_title);
  // exchange returns the old value, so only the first marker triggers printing.
  if (printed.exchange(true)) return;
  if (auto ok = window.print(); !ok) {
    std::fprintf(stderr, "in thất bại: %s\n", ok.error().c_str());
  }
}

void print_html(platform::Shell& shell, std::string html, std::string title, Reply reply) {
  // The size is checked first, so an oversized document neither closes the existing print window
  // nor gets stored.
  if (html.size() > kMaxPrintBytes) {
    reply(std::unexpected(std::string("Nội dung in quá lớn.")));
    return;
  }
  auto old = shell.window(kPrintLabel);
  if (!old) {
    build_print_window(shell, html, title, reply);
    return;
  }
  (void)old->destroy();
  old.reset();
  // The pause keeps no thread: a timer, then back onto a worker.
  auto rest = [&shell, html = std::move(html), title = std::move(title), reply = std::move(reply)] {
    build_print_window(shell, html, title, reply);
  };
  platform::Runtime& runtime = shell.runtime();
  // after fires on the runtime's timer, and spawn then moves the build onto a worker, matching the
  // thread print_html runs on.
  runtime.after(kPauseAfterDestroy,
                [&runtime, rest = std::move(rest)]() mutable { runtime.spawn(std::move(rest)); });
}

platform::CommandReply print_window(platform::Shell& shell, const std::string& window_label) {
  auto window = shell.window(window_label);
  if (!window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
  if (auto ok = window->print(); !ok) {
    return std::unexpected("Không mở được hộp thoại in: " + ok.error());
  }
  return nlohmann::json(true);
}

platform::SchemeResponse serve_print_page(platform::Shell& shell, const platform::SchemeRequest&) {
  platform::SchemeResponse response;
  response.status = 200;
  response.content_type = "text/html; charset=utf-8";
  response.headers = {{"Content-Type", response.content_type}, {"Cache-Control", "no-store"}};
  // Without app state, the response is still status 200, with an empty body.
  if (auto app = dl::try_app_state(shell)) {
    std::lock_guard guard(app->print_page_lock);
    response.body = app->print_page;
  }
  return response;
}

}  // namespace velaro::app
