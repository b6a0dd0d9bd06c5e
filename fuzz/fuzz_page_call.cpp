// libFuzzer target for the page-call reader: any text must be read or refused
// without a crash or a sanitizer report. A call that is read carries the
// document's secret and origin, its first bytes alone are never refused (a
// backend that reads in parts judges them first), and each reply to it is one
// JSON object with the call's id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/page_call.h"
#include "util/json.h"

namespace {

namespace platform = velaro::platform;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOrigin = "https://velaro.vn";

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const platform::CallingDocument document{kSecret, kOrigin};
  const auto head =
      platform::check_page_call_head(input.substr(0, platform::kMaxPageCallHeadBytes), document);
  auto call = platform::read_page_call(input, document, std::size_t{1} << 16);
  if (!call) return 0;
  if (head) fail("the first bytes were refused, the whole call was read", input);
  const auto parts = platform::split_page_call(input);
  if (!parts || parts->secret != kSecret || parts->origin != kOrigin || call->origin != kOrigin)
    fail("read with another secret or origin", input);
  if (!call->id.is_number_integer()) fail("id is no integer", input);
  const platform::CommandReply replies[] = {call->args, std::unexpected(call->command)};
  for (const auto& reply : replies) {
    const auto back = velaro::util::parse_strict_json(platform::page_call_reply(call->id, reply));
    if (!back || !back->is_object() || back->value("id", nlohmann::json()) != call->id)
      fail("the reply does not read back with the call's id", input);
  }
  return 0;
}
