#include "util/url.h"

#include <string>

#include "util/url_internal.h"

namespace velaro::util {

using url_detail::classify;
using url_detail::Scheme;

// ---------------------------------------------------------------------------------------
// Url

std::string_view Url::username_view() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password_view() const {
  // Equal offsets mean there is no password and no ':' to skip.
  if (password_end_ == username_end_) return {};
  // The +1 skips the ':' that ends the username.
  return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::string_view Url::hostname_view() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::pathname_view() const {
  std::uint32_t end = static_cast<std::uint32_t>(href_.size());
  // The path ends at '?' when there is one, else at '#', else at the end of `href_`.
  if (query_start_ != kAbsent) {
    end = query_start_;
  } else if (fragment_start_ != kAbsent) {
    end = fragment_start_;
  }
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query_view() const {
  if (query_start_ == kAbsent) return std::nullopt;
  const std::uint32_t end =
      fragment_start_ != kAbsent ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // The +1 skips the '?'. A present but empty query gives an empty view, not nullopt.
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment_view() const {
  if (fragment_start_ == kAbsent) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string Url::host() const {
  if (host_kind_ == HostKind::kNone) return {};
  // A negative `port_` means no port is stored, so only the hostname is returned. Example:
  // hostname example.com with `port_` 8080 gives "example.com:8080".
  if (port_ < 0) return hostname();
  return hostname() + ":" + std::to_string(port_);
}

std::string Url::port() const { return port_ < 0 ? std::string() : std::to_string(port_); }

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string Url::search() const {
  const auto q = query_view();
  // An empty query gives "", the same as an absent one.
  if (!q || q->empty()) return {};
  return "?" + std::string(*q);
}

std::string Url::hash() const {
  const auto f = fragment_view();
  if (!f || f->empty()) return {};
  return "#" + std::string(*f);
}

bool Url::is_special() const { return classify(scheme_view()) != Scheme::kOther; }

std::string Url::origin() const {
  const std::string_view s = scheme_view();
  if (s == "blob") {
    const auto inner = parse(pathname_view());
    if (inner && (inner->scheme_view() == "http" || inner->scheme_view() == "https"))
      return inner->origin();
    return "null";
  }
  const Scheme type = classify(s);
  // File and non-special schemes have opaque origins, written as "null".
  if (type == Scheme::kOther || type == Scheme::kFile) return "null";
  std::string out(s);
  out += "://";
  out += hostname_view();
  // The port is added only when one is stored.
  if (port_ >= 0) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

}  // namespace velaro::util
