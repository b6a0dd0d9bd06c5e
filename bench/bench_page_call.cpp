// The shell's own work for one page call, without the engine: reading the
// call, the permission gate and the reply text. bench/e2e_roundtrip.py times
// the whole round trip; this shows what of it is velaro's own code.
#include <benchmark/benchmark.h>

#include <string>

#include "context/permissions.h"
#include "platform/page_call.h"

namespace {

using namespace velaro;

// call_text writes this token on the first line, the origin on the second and the JSON call on the
// third. Each benchmark also passes the same two values to read_page_call beside the text.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOrigin = "https://velaro.test";

// call_text(1234) gives the token line, the origin line and
// {"id":1234,"cmd":"settings_get","args":{}}.
std::string call_text(int id) {
  return std::string(kToken) + "\n" + std::string(kOrigin) + "\n{\"id\":" + std::to_string(id) +
         ",\"cmd\":\"settings_get\",\"args\":{}}";
}

// Built on the first call and then kept, so BM_Gate and BM_WholeCall time only gate and not
// building the permission data. Calling value() throws rather than going on without a grant.
const context::Grant& grant() {
  static const context::Grant g = context::build_permission_data("velaro.test").value().grant;
  return g;
}

// ordered_json keeps insertion order, so the reply text lists theme before dl_dir every round.
nlohmann::ordered_json settings_value() {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["theme"] = "auto";
  v["dl_dir"] = "/root/Downloads/Velaro";
  return v;
}

void BM_ReadCall(benchmark::State& state) {
  const std::string text = call_text(1234);
  for (auto _ : state) {
    auto call = platform::read_page_call(text, {kToken, kOrigin});
    benchmark::DoNotOptimize(call);
  }
}
BENCHMARK(BM_ReadCall);

void BM_Gate(benchmark::State& state) {
  for (auto _ : state) {
    auto allowed = context::gate(grant(), "settings_get", "main", kOrigin, "velaro://localhost");
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_Gate);

void BM_Reply(benchmark::State& state) {
  const nlohmann::json id = 1234;
  for (auto _ : state) {
    // settings_value is built inside the loop, so building the value counts in the reply's time.
    std::string text = platform::page_call_reply(id, settings_value());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Reply);

void BM_WholeCall(benchmark::State& state) {
  const std::string text = call_text(1234);
  for (auto _ : state) {
    auto call = platform::read_page_call(text, {kToken, kOrigin});
    // This uses the command, origin and id read from the call rather than constants, so the three
    // steps run as one chained call.
    auto allowed =
        context::gate(grant(), call->command, "main", call->origin, "velaro://localhost");
    benchmark::DoNotOptimize(allowed);
    std::string reply = platform::page_call_reply(call->id, settings_value());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_WholeCall);

}  // namespace

BENCHMARK_MAIN();
