// The page-call wire format, shared by every backend: what the page command
// channel's isolated script sends, the checks a call must pass before the
// shell hands it on, and the text the page's world gets back.
//
// A call is three lines: a secret (the view's key on the first call of a
// document, then the token the shell gave that document), the calling
// document's own location.origin, and {"id":n,"cmd":"name","args":...}.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::platform {

// The largest call read; a document to print is up to 80 MiB before its JSON
// escaping.
inline constexpr std::size_t kMaxPageCallBytes = std::size_t{512} << 20;
// The secret and origin lines together; a backend that reads a call in parts
// reads no more than this before it has checked the secret.
inline constexpr std::size_t kMaxPageCallHeadBytes = 1024;

// A fresh secret of 128 random bits: a view's key, a document's token.
std::string make_page_call_secret();

// Compares in time that depends on the lengths only.
bool secrets_equal(std::string_view a, std::string_view b);

// The origin a document at `url` reports as location.origin: scheme, host
// and a port other than the scheme's default, also for the backend's own
// schemes; "null" for an address without a host.
std::string page_origin(std::string_view url);

struct PageCallText {
  std::string_view secret;
  std::string_view origin;
  std::string_view call;
};
// The three parts; nothing when a line break is missing. On the first bytes
// of a call it gives the secret and origin lines once both have come.
std::optional<PageCallText> split_page_call(std::string_view text);

struct PageCall {
  nlohmann::json id;
  std::string command;
  // Null when absent. Any value: the gate judges the call first, then the
  // command reads its keys (one that reads none takes an array as well).
  nlohmann::json args;
  std::string origin;
};

enum class PageCallRefusal { Malformed, TooLarge, BadSecret, WrongOrigin };

struct PageCallError {
  PageCallRefusal kind;
  std::string message;
};

// What the backend knows of the document a call must come from.
struct CallingDocument {
  std::string_view secret;  // the view's key, or the token of its committed document
  std::string_view origin;  // page_origin() of the committed document's address
};

// Checks, in this order: the size, the secret, the origin, then the call's
// JSON (with the strict reader, which bounds nesting).
std::expected<PageCall, PageCallError> read_page_call(std::string_view text,
                                                      const CallingDocument& document,
                                                      std::size_t max_bytes = kMaxPageCallBytes);

// For a backend that reads a call in parts: checks the secret as soon as its
// line is complete, then the origin. A refusal, or nothing while what has
// come so far is fine.
std::optional<PageCallError> check_page_call_head(std::string_view head,
                                                  const CallingDocument& document);

// What the page's world gets for one call: id, ok, and value or error.
std::string page_call_reply(const nlohmann::json& id, const CommandReply& reply);

}  // namespace velaro::platform
