// A URL parser and serialiser that follows the WHATWG URL Standard, plus the percent and
// form coding that the program's addresses need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velaro::util {

enum class HostKind : std::uint8_t { kNone, kEmpty, kDomain, kIpv4, kIpv6, kOpaque };

// A parsed URL. It is kept as its serialisation (`href`) plus the offsets of its parts, so
// the getters are slices of one string.
class Url {
 public:
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }
  std::string protocol() const { return href_.substr(0, scheme_end_ + 1); }  // with ':'
  std::string scheme() const { return href_.substr(0, scheme_end_); }
  std::string username() const { return std::string(username_view()); }
  std::string password() const { return std::string(password_view()); }
  std::string host() const;  // host[:port]
  std::string hostname() const { return std::string(hostname_view()); }
  bool has_host() const { return host_kind_ != HostKind::kNone; }
  HostKind host_kind() const { return host_kind_; }
  std::string port() const;  // "" when none or the scheme's default
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const { return std::string(pathname_view()); }
  std::string search() const;  // "?query", "" when the query is absent or empty
  std::string hash() const;    // "#fragment", "" when absent or empty
  std::string query() const { return std::string(query_view().value_or(std::string_view())); }
  std::optional<std::string_view> query_view() const;
  std::optional<std::string_view> fragment_view() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  std::string origin() const;  // "null" for opaque origins

  std::string_view scheme_view() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username_view() const;
  std::string_view password_view() const;
  std::string_view hostname_view() const;
  std::string_view pathname_view() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;

  std::string href_;
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  // Offsets into href_. With a host: "//" then the username, ':' and the password when
  // there is one (password_end_ == username_end_ otherwise), '@' when either is set, the
  // host, ':' and the port. Without a host the user and host offsets all equal
  // scheme_end_ + 1. query_start_ and fragment_start_ point at '?' and '#', or kAbsent.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = 0;
  std::uint32_t fragment_start_ = 0;
  std::int32_t port_ = -1;
  HostKind host_kind_ = HostKind::kNone;
  bool opaque_path_ = false;
};

// Decodes every '%' followed by two hex digits into that byte; other bytes stay.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded decoding of one name or value: '+' is a space, %XX is
// that byte, and the bytes are then read as UTF-8 with invalid sequences replaced.
std::string form_decode(std::string_view input);

// Splits a query (without its '?') on '&', skips empty pieces, splits each at its first
// '=' (none gives an empty value) and form-decodes both halves. Order is kept.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

// Every byte other than ASCII letters and digits as "%XX" (upper-case hex).
std::string percent_encode_alnum(std::string_view input);

}  // namespace velaro::util
