// The site the shell serves, and the user agent; both fixed at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/url.h"

namespace velaro::model {

struct Site {
  std::string base_url;  // "https://" + host, no trailing "/"
  std::vector<std::string> allowed_hosts;
};

Site make_site(std::string_view host, std::string_view base_address);

// Whether an address belongs to the site: http(s) on one of its hosts (ASCII
// case ignored); plain http only while the site itself is on http.
bool is_allowed_url(const Site& site, const util::Url& address);

// Whether a request may come from a frame of an origin other than the site's
// or the application pages': `frame_origins` are those the asking sub-frame
// may have. A main frame never counts as such a frame.
bool may_be_foreign_frame(const Site& site, std::string_view app_page_origin,
                          std::optional<bool> main_frame,
                          const std::vector<std::string>& frame_origins);

inline constexpr std::string_view kFallbackRuntimeVersion = "131.0.0.0";

// runtime_version: what the web-view runtime reports, nothing when it can't say.
std::string make_user_agent(std::optional<std::string_view> runtime_version,
                            std::string_view app_version);

}  // namespace velaro::model
