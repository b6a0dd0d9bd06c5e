/*
 * Implements the page-call wire format: fresh secrets, a comparison of secrets, origins of
 * addresses, and the reading and answering of calls. read_page_call runs the checks in a fixed
 * order: the size, then the secret and origin lines through check_page_call_head, then the split
 * into three parts, then the strict JSON parse. Each refusal goes through refusal(), which pairs
 * the kind with its fixed message. No state is kept between calls.
 */
#include "platform/page_call.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include "util/json.h"
#include "util/url.h"

namespace velaro::platform {

namespace {

// A value outside the enum falls through to default and is reported as Malformed, so each kind
// gets a message.
PageCallError refusal(PageCallRefusal kind) {
  switch (kind) {
    case PageCallRefusal::TooLarge:
      return {kind, "page command too large"};
    case PageCallRefusal::BadSecret:
      return {kind, "forbidden"};
    case PageCallRefusal::WrongOrigin:
      return {kind, "wrong origin"};
    case PageCallRefusal::Malformed:
    default:
      return {PageCallRefusal::Malformed, "malformed page command"};
  }
}

}  // namespace

// Four 32-bit draws, each printed as eight hex digits, make 32 characters; the ninth byte of part
// holds snprintf's terminating null.
std::string make_page_call_secret() {
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> part{};
    std::snprintf(part.data(), part.size(), "%08x", static_cast<std::uint32_t>(device()));
    secret += part.data();
  }
  return secret;
}

// Every byte pair is XORed and ORed into diff, so the loop always runs the full length, wherever
// the first difference lies. Only unequal lengths return early. For "ab" against "ac", diff ends
// as 'b' ^ 'c' = 1, so the result is false.
bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string page_origin(std::string_view url) {
  auto parsed = util::Url::parse(url);
  if (!parsed) return "null";
  if (parsed->is_special()) return parsed->origin();
  // Engines give a scheme of the program's own a tuple origin, as for http.
  if (!parsed->has_host() || parsed->hostname_view().empty()) return "null";
  std::string origin = parsed->scheme() + "://" + parsed->hostname();
  if (const std::string port = parsed->port(); !port.empty()) origin += ":" + port;
  return origin;
}

// Only the first two line breaks split the text, so the call part may hold further line breaks.
// The views point into text, so text must outlive the result.
std::optional<PageCallText> split_page_call(std::string_view text) {
  const auto first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return PageCallText{text.substr(0, first), text.substr(first + 1, second - first - 1),
                      text.substr(second + 1)};
}

// Works on a prefix of the call. Until the secret line ends, nothing is refused. The secret is
// judged before the origin line is read. An empty expected secret refuses every call.
std::optional<PageCallError> check_page_call_head(std::string_view head,
                                                  const CallingDocument& document) {
  const auto first = head.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  // Without a document there is nothing a call could be judged by.
  if (document.secret.empty() || !secrets_equal(head.substr(0, first), document.secret)) {
    return refusal(PageCallRefusal::BadSecret);
  }
  const auto second = head.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view origin = head.substr(first + 1, second - first - 1);
  // An expected origin that is empty or "null" refuses the call even when the line matches,
  // because every opaque document reports the same "null".
  if (document.origin.empty() || document.origin == "null" || origin != document.origin) {
    return refusal(PageCallRefusal::WrongOrigin);
  }
  return std::nullopt;
}

// The size is checked before anything scans the text. A head whose origin line never ends passes
// the head check, but then fails the split as Malformed.
std::expected<PageCall, PageCallError> read_page_call(std::string_view text,
                                                      const CallingDocument& document,
                                                      std::size_t max_bytes) {
  if (text.size() > max_bytes) return std::unexpected(refusal(PageCallRefusal::TooLarge));
  if (auto refused = check_page_call_head(text, document)) return std::unexpected(*refused);
  auto parts = split_page_call(text);
  if (!parts) return std::unexpected(refusal(PageCallRefusal::Malformed));
  auto parsed = util::parse_strict_json(parts->call);
  if (!parsed || !parsed->is_object()) return std::unexpected(refusal(PageCallRefusal::Malformed));
  nlohmann::json& j = *parsed;
  auto id = j.find("id");
  auto cmd = j.find("cmd");
  if (id == j.end() || !id->is_number_integer() || cmd == j.end() || !cmd->is_string()) {
    return std::unexpected(refusal(PageCallRefusal::Malformed));
  }
  // The origin is taken from the call's own line, which the head check has already found equal to
  // the document's. args stays null unless the object has the key.
  PageCall call{*id, cmd->get<std::string>(), nullptr, std::string(parts->origin)};
  if (auto args = j.find("args"); args != j.end()) call.args = std::move(*args);
  return call;
}

// With id 7 and error "x", the text is {"error":"x","id":7,"ok":false}.
std::string page_call_reply(const nlohmann::json& id, const CommandReply& reply) {
  // The value's own key order is kept; the outer keys go in ascending order.
  // Written in parts: copying the value into an outer tree cost more than
  // the rest of a small call.
  if (!reply) {
    return "{\"error\":" + util::to_compact_json(nlohmann::json(reply.error())) +
           ",\"id\":" + util::to_compact_json(id) + ",\"ok\":false}";
  }
  return "{\"id\":" + util::to_compact_json(id) +
         ",\"ok\":true,\"value\":" + util::to_compact_json(*reply) + "}";
}

}  // namespace velaro::platform
