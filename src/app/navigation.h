// What windows may load, what becomes a pop-up, and how titles follow pages.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/site.h"
#include "platform/shell.h"
#include "util/url.h"

namespace velaro::app {

// Hands the address to the system's handler; only phone, message, mail and
// web schemes are passed on.
std::expected<void, std::string> open_external_url(platform::Shell& shell,
                                                   const util::Url& address);

bool is_google_sign_in_url(const util::Url& address);

// Evaluated in "main" once the Google sign-in went to the system browser.
std::string_view sign_in_opened_script();

// from: the window whose view navigates.
platform::Decision handle_navigation(platform::Shell& shell, platform::Window& from,
                                     const platform::NavigationRequest& request);
// site: the copy the window builder took.
platform::NewWindowResponse handle_new_window(platform::Shell& shell, const model::Site& site,
                                              const platform::NewWindowRequest& request);
void handle_title_changed(platform::Window& window, const std::string& title);

}  // namespace velaro::app
