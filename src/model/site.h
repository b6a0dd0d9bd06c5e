// The site the shell serves, and the user agent; both fixed at start-up.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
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

// Who may have asked for a navigation, a window or a download, by origin.
struct RequestOrigins {
  // Empty where it is not known whether the main frame asked.
  std::optional<bool> main_frame;
  // Those the asking sub-frame may have.
  std::span<const std::string> frame_origins;
  // Those the main frame's document may have.
  std::span<const std::string> document_origins;
  // Those of other windows that may have navigated this one.
  std::span<const std::string> related_origins;
};

// Whether a request may come from a document of an origin other than the
// site's or the application pages': a sub-frame (unless the main frame is
// known to have asked), a main frame that shows such a document, or a
// related window. An opaque origin ("null") or one that is no address is
// another origin.
bool may_be_foreign_frame(const Site& site, std::string_view app_page_origin,
                          const RequestOrigins& origins);

// The user's gestures that let a document of another origin act outside the
// page: each lets one act, once.
class GestureLedger {
 public:
  // True the first time a gesture is taken; false for 0 (unknown) and for
  // one taken before.
  bool take(std::uint64_t gesture);

 private:
  static constexpr std::size_t kKept = 64;
  std::mutex mutex_;
  std::deque<std::uint64_t> taken_;
  // Gestures are numbered in order: those up to the newest one let go of
  // count as taken.
  std::uint64_t forgotten_ = 0;
};

inline constexpr std::string_view kFallbackRuntimeVersion = "131.0.0.0";

// runtime_version: what the web-view runtime reports, nothing when it can't say.
std::string make_user_agent(std::optional<std::string_view> runtime_version,
                            std::string_view app_version);

}  // namespace velaro::model
