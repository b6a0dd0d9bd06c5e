/*
 * Builds the Site from a host and a base address, and judges addresses and request origins against
 * it, with is_allowed_url deciding for each origin. Also builds the user agent and keeps the
 * gesture ledger.
 */
#include "model/site.h"

#include <algorithm>

#include "util/text.h"
#include "util/url.h"

namespace velaro::model {

Site make_site(std::string_view host, std::string_view base_address) {
  base_address = util::trim_white_space(base_address);
  while (!base_address.empty() && base_address.back() == '/') base_address.remove_suffix(1);

  Site site;
  site.base_url = std::string(base_address);
  site.allowed_hosts = {std::string(host), "www." + std::string(host)};
  if (auto url = util::Url::parse(site.base_url); url && url->has_host()) {
    std::string base_host = util::ascii_lowercase(url->hostname());
    bool listed = false;
    for (const auto& h : site.allowed_hosts) listed = listed || h == base_host;
    if (!listed) site.allowed_hosts.push_back(std::move(base_host));
  }
  return site;
}

bool is_allowed_url(const Site& site, const util::Url& address) {
  const std::string_view scheme = address.scheme_view();
  if (scheme != "https" && scheme != "http") return false;
  if (!address.has_host()) return false;
  const std::string_view host = address.hostname_view();
  bool listed = false;
  for (const auto& allowed : site.allowed_hosts) {
    if (util::equals_ignoring_ascii_case(allowed, host)) {
      listed = true;
      break;
    }
  }
  if (!listed) return false;
  return scheme == "https" || site.base_url.starts_with("http://");
}

std::string make_user_agent(std::optional<std::string_view> runtime_version,
                            std::string_view app_version) {
  std::string version(kFallbackRuntimeVersion);
  // A reported version with no dot is ignored in favour of the fallback.
  if (runtime_version && runtime_version->find('.') != std::string_view::npos) {
    version = std::string(*runtime_version);
  }
  // "130.0.2849.80" gives major "130".
  const std::string major = version.substr(0, version.find('.'));
  std::string ua =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/";
  ua += major;
  ua += ".0.0.0 Safari/537.36 Edg/";
  ua += version;
  ua += " VelaroDesktop/";
  ua += app_version;
  ua += " TarvikApp/";
  ua += app_version;
  return ua;
}

bool may_be_foreign_frame(const Site& site, std::string_view app_page_origin,
                          const RequestOrigins& origins) {
  auto foreign = [&](std::span<const std::string> list) {
    for (const auto& origin : list) {
      if (origin == app_page_origin) continue;
      // An origin has no path; "null" and other opaque ones do not parse as the site's.
      auto parsed = util::Url::parse(origin);
      if (!parsed || !is_allowed_url(site, *parsed)) return true;
    }
    return false;
  };
  // Document and related origins count whatever main_frame says; frame origins count only when the
  // main frame is not known to have asked.
  if (foreign(origins.document_origins) || foreign(origins.related_origins)) return true;
  return origins.main_frame != true && foreign(origins.frame_origins);
}

bool GestureLedger::take(std::uint64_t gesture) {
  // 0 means unknown and is never taken.
  if (gesture == 0) return false;
  std::lock_guard lock(mutex_);
  if (gesture <= forgotten_) return false;
  for (auto taken : taken_) {
    if (taken == gesture) return false;
  }
  // Once 64 are held, the oldest goes and forgotten_ rises to it. After letting go of 5, a gesture
  // 3 is refused even if it was never taken.
  if (taken_.size() >= kKept) {
    forgotten_ = std::max(forgotten_, taken_.front());
    taken_.pop_front();
  }
  taken_.push_back(gesture);
  return true;
}

}  // namespace velaro::model
