/*
 * Decides what each window may load and what opening a window does. handle_navigation sorts each
 * request by scheme. Web addresses load, except the Google sign-in, which goes to the system
 * browser, and internal schemes load too. The deep-link scheme runs the deep-link handler only
 * from a main frame of the site or of an application page, and a few contact schemes go to the
 * system. handle_new_window turns blank or allowed addresses into numbered pop-up windows and
 * hands some others to the system; both paths consult the gesture check before acting outside the
 * page.
 */
#include "app/navigation.h"

#include <cstdio>

#include "app/deep_links.h"
#include "app/window_builder.h"
#include "context/config.h"
#include "dl/program_state.h"
#include "platform/page_call.h"
#include "util/text.h"

namespace velaro::app {

namespace {

using platform::Decision;
using platform::NewWindowResponse;

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  for (auto item : set) {
    if (value == item) return true;
  }
  return false;
}

// The scheme under which the shell serves application pages, whatever its form.
std::string app_page_scheme(platform::Shell& shell) {
  // Takes the scheme from a known page address, so a change in how the shell forms page URLs needs
  // no change here; an unparsable address gives an empty string.
  auto page = util::Url::parse(shell.app_page_url("index.html"));
  return page ? page->scheme() : std::string();
}

// Documents of other origins act outside the page only on the user's
// gesture, once per gesture.
bool foreign_without_gesture(platform::Shell& shell, const model::Site& site,
                             const platform::RequestSource& source) {
  return !dl::may_act_outside_page(shell, dl::app_state(shell), site, source);
}

// The main frame of a site page or of an application page: the only place a
// sign-in link may come from.
bool from_own_main_frame(platform::Shell& shell, platform::Window& from,
                         const platform::RequestSource& source) {
  // Any source that is not flagged as the main frame is refused first.
  if (source.main_frame != true) return false;
  const std::string committed = from.committed_url();
  // A view that has committed no page yet has no origin to judge, so it is refused.
  if (committed.empty()) return false;
  const model::Site& site = dl::app_state(shell).site;
  // A pop-up of another origin's document may navigate its opener.
  if (model::may_be_foreign_frame(site, shell.app_page_origin(),
                                  {true, {}, source.document_origins, source.related_origins}))
    return false;
  // Application pages pass by origin alone; site pages must parse and be allowed for the site.
  if (platform::page_origin(committed) == shell.app_page_origin()) return true;
  auto page = util::Url::parse(committed);
  return page && model::is_allowed_url(site, *page);
}

Decision hand_to_system(platform::Shell& shell, const util::Url& address,
                        const platform::RequestSource& source) {
  // A foreign document without a usable gesture opens nothing. Either way the navigation is
  // denied, so the window never loads the address itself.
  if (foreign_without_gesture(shell, dl::app_state(shell).site, source)) return Decision::Deny;
  (void)open_external_url(shell, address);
  if (is_google_sign_in_url(address)) {
    // Tell the page in "main" even when the browser did not open: the user can try again.
    if (auto main = shell.window(kMainLabel))
      (void)main->eval(std::string(sign_in_opened_script()));
  }
  return Decision::Deny;
}

}  // namespace

std::expected<void, std::string> open_external_url(platform::Shell& shell,
                                                   const util::Url& address) {
  // Any scheme outside this list gets the refusal text before the shell is asked.
  if (!is_one_of(address.scheme_view(), {"tel", "sms", "http", "zalo", "https", "mailto"})) {
    return std::unexpected(std::string("Liên kết này không mở được."));
  }
  if (auto opened = shell.open_with_default(address.href()); !opened) {
    return std::unexpected("Không mở được liên kết: " + opened.error());
  }
  return {};
}

bool is_google_sign_in_url(const util::Url& address) {
  if (address.scheme_view() != "https" || !address.has_host()) return false;
  if (address.hostname_view() != context::google_signin_host()) return false;
  const std::string_view path = address.pathname_view();
  for (std::string_view prefix : {"/o/oauth2", "/signin", "/v3/signin", "/ServiceLogin"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view sign_in_opened_script() {
  // Re-enables the element with id lgg and puts a message in lgm with class ok. Missing elements
  // are skipped, and any error is swallowed so the evaluation cannot throw inside the page.
  return "(function(){try{var b=document.getElementById('lgg');if(b)b.disabled=false;"
         "var m=document.getElementById('lgm');if(m){m.textContent='Đã mở trang đăng nhập Google "
         "trong trình duyệt. Đăng nhập xong, Velaro sẽ tự vào tài khoản.';m.classList.add('ok')}}"
         "catch(e){}})();";
}

Decision handle_navigation(platform::Shell& shell, platform::Window& from,
                           const platform::NavigationRequest& request) {
  auto url = util::Url::parse(request.url);
  // An address that does not parse never loads.
  if (!url) return Decision::Deny;
  const std::string_view scheme = url->scheme_view();

  if (scheme == "http" || scheme == "https") {
    return is_google_sign_in_url(*url) ? hand_to_system(shell, *url, request.source)
                                       : Decision::Allow;
  }
  // Internal schemes, including the print scheme, load in place.
  if (is_one_of(scheme, {"data", "blob", "about", "javascript", "ipc", "asset", "vlprint"}) ||
      scheme == app_page_scheme(shell)) {
    return Decision::Allow;
  }
  if (scheme == context::kDeepLinkScheme) {
    // The deep link is acted on only from the window's own main frame, and the view never
    // navigates to it.
    if (from_own_main_frame(shell, from, request.source)) handle_deep_links(shell, {url->href()});
    return Decision::Deny;
  }
  if (is_one_of(scheme, {"tel", "sms", "zalo", "mailto", "facetime"})) {
    return hand_to_system(shell, *url, request.source);
  }
  return Decision::Deny;
}

NewWindowResponse handle_new_window(platform::Shell& shell, const model::Site& site,
                                    const platform::NewWindowRequest& request) {
  const auto url = util::Url::parse(request.url);
  // The engine reports window.open() and window.open("") with no address.
  const bool blank = request.url == "about:blank" || request.url.empty();
  // A blank or allowed address becomes a pop-up. Only a non-pop-up with a tel, http, https or
  // mailto scheme counts as external.
  const bool pop_up = blank || (url && model::is_allowed_url(site, *url));
  const bool external =
      !pop_up && url && is_one_of(url->scheme_view(), {"tel", "http", "https", "mailto"});
  // A request that opens nothing uses no gesture.
  if ((!pop_up && !external) || foreign_without_gesture(shell, site, request.source)) {
    return NewWindowResponse{NewWindowResponse::Kind::Deny, nullptr};
  }
  if (pop_up) {
    // The window label joins "pop" with the number the app state hands out.
    const std::uint32_t n = dl::app_state(shell).next_window_number();
    WindowSpec spec{blank ? std::string("about:blank") : url->href(),
                    "pop" + std::to_string(n),
                    "Velaro",
                    1100,
                    800,
                    request.features};
    auto built = build_app_window(shell, spec);
    if (built) return NewWindowResponse{NewWindowResponse::Kind::Window, *built};
    std::fprintf(stderr, "không mở được cửa sổ mới: %s\n", built.error().c_str());
    return NewWindowResponse{NewWindowResponse::Kind::Deny, nullptr};
  }
  (void)open_external_url(shell, *url);
  return NewWindowResponse{NewWindowResponse::Kind::Deny, nullptr};
}

void handle_title_changed(platform::Window& window, const std::string& title) {
  const std::string_view trimmed = util::trim_white_space(title);
  (void)window.set_title(trimmed.empty() ? std::string(context::kProductName)
                                         : std::string(trimmed));
}

}  // namespace velaro::app
