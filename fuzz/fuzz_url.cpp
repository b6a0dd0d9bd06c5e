// libFuzzer target for the URL parser: any input must parse or fail without a crash or a
// sanitizer report, and a parsed address must parse again to the same href.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/url.h"

namespace {

using velaro::util::Url;

// The first byte picks the base, so relative parsing is covered too.
constexpr std::string_view kBases[] = {
    "https://velaro.vn/desktop/a/b?q=1#f",
    "file:///C:/dir/file",
    "non-special://host/p/q",
    "data:text/plain,opaque",
    "sc:/a/b",
};

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& a,
                       const std::string& b) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  first: %s\n  again: %s\n", what,
               static_cast<int>(input.size()), input.data(), a.c_str(), b.c_str());
  std::abort();
}

void check(std::string_view input, const Url* base) {
  const auto url = Url::parse(input, base);
  if (!url) return;
  const auto again = Url::parse(url->href());
  if (!again) fail("href does not parse again", input, url->href(), "");
  if (again->href() != url->href())
    fail("href changes when parsed again", input, url->href(), again->href());
  // Every getter must stay within the string.
  std::size_t total = url->protocol().size() + url->username().size() + url->password().size() +
                      url->host().size() + url->port().size() + url->pathname().size() +
                      url->search().size() + url->hash().size() + url->origin().size();
  if (total == 0) fail("empty components", input, url->href(), "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t pick = data[0] % (std::size(kBases) + 1);
  if (pick == std::size(kBases)) {
    check(input, nullptr);
  } else {
    static const auto bases = [] {
      std::array<std::optional<Url>, std::size(kBases)> out;
      for (std::size_t i = 0; i < std::size(kBases); ++i) out[i] = Url::parse(kBases[i]);
      return out;
    }();
    check(input, bases[pick] ? &*bases[pick] : nullptr);
  }
  return 0;
}
