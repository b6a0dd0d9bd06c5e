// libFuzzer target for the strict JSON reader: any bytes are read or refused
// without a crash or a sanitizer report. It reads exactly the texts that
// nlohmann's own parser takes without a byte-order mark, a key given twice or
// nesting deeper than 128; it reads them as that parser does, and its compact
// form reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/json.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// Levels of arrays and objects, 0 for a scalar.
std::size_t depth(const json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth(element));
  return deepest + 1;
}

// Object members at every level.
std::size_t members(const json& value) {
  if (!value.is_structured()) return 0;  // a scalar iterates as itself
  std::size_t n = value.is_object() ? value.size() : 0;
  for (const auto& element : value) n += members(element);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto strict = velaro::util::parse_strict_json(input);
  // A key given twice leaves the parser's tree fewer members than keys read.
  std::size_t keys = 0;
  const json::parser_callback_t count_keys = [&](int, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::key) ++keys;
    return true;
  };
  const json lax = json::parse(input, count_keys, false);
  const bool faultless = !lax.is_discarded() && !input.starts_with("\xEF\xBB\xBF") &&
                         depth(lax) <= 128 && members(lax) == keys;
  if (strict.has_value() != faultless)
    fail(strict ? "read a text with a fault" : "refused a text without a fault", input);
  if (!strict) return 0;
  if (*strict != lax) fail("read otherwise than by the parser", input);
  if (velaro::util::parse_strict_json(velaro::util::to_compact_json(*strict)) != strict)
    fail("the compact form reads back otherwise", input);
  return 0;
}
