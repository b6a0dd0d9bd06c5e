// Parses every input of the web-platform-tests URL data against its base, many rounds.
// Reports addresses per second; bench/url_compare.sh sets it beside Node.js's URL.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
  bool valid = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::ifstream in(std::string(VELARO_TESTDATA_DIR) + "/url/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Case> out;
    for (const auto& t : nlohmann::json::parse(text.str())) {
      if (!t.is_object()) continue;
      Case c;
      c.input = t["input"].get<std::string>();
      if (!t["base"].is_null()) c.base = t["base"].get<std::string>();
      c.valid = !t.value("failure", false);
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

// Like `new URL(input, base)`: the base text is parsed on every call too.
void run(benchmark::State& state, bool valid_only) {
  std::vector<const Case*> list;
  for (const auto& c : cases()) {
    if (!valid_only || c.valid) list.push_back(&c);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Case* c : list) {
      const auto url = c->base ? velaro::util::Url::parse(c->input, *c->base)
                               : velaro::util::Url::parse(c->input);
      if (url) bytes += url->href().size();
      benchmark::DoNotOptimize(url);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.counters["addresses_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * list.size()), benchmark::Counter::kIsRate);
}

void BM_UrlParseAll(benchmark::State& state) { run(state, false); }
void BM_UrlParseValid(benchmark::State& state) { run(state, true); }

// The common shape: an absolute https address with a path and a query.
void BM_UrlParseTypical(benchmark::State& state) {
  const std::string input = "https://velaro.vn/desktop/tai-ve/Bao%20cao.pdf?id=12&k=abc#top";
  for (auto _ : state) benchmark::DoNotOptimize(velaro::util::Url::parse(input));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_UrlParseAll)->MinTime(0.5);
BENCHMARK(BM_UrlParseValid)->MinTime(0.5);
BENCHMARK(BM_UrlParseTypical);
BENCHMARK_MAIN();
