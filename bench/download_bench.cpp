// Drives the download command in-process, with the real runtime and HTTP
// client, against a server the caller runs (bench/downloads.sh: nginx).
//
//   download_bench single URL FOLDER      one download
//   download_bench json URL FOLDER        one download of the site's JSON answer
//                                         (URL's host taken as the site's, plain http)
//   download_bench many BASE FOLDER N     N at once: half BASE/same.bin named
//                                         "same.bin", half BASE/f<i>.bin
// Prints one JSON object of figures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/download_status.h"
#include "dl/download_command.h"
#include "dl/program_state.h"
#include "model/download_table.h"
#include "model/site.h"
#include "platform/gtk/runtime.h"
#include "util/url.h"

namespace {

using namespace velaro;
using Clock = std::chrono::steady_clock;

// Only what a download started by the command uses: the runtime and the
// state; no window, so no cookie query and no focus to ask about.
class BenchShell final : public platform::Shell {
 public:
  BenchShell() : Shell(platform::ShellConfig{}) {}
  // This runs in the destructor body, so the base drops its state while runtime_ still exists.
  // Members are destroyed only after this body.
  ~BenchShell() override { drop_state(); }

 protected:
  // Both window methods fail with an error, so any path that needs a window gets an error instead
  // of one.
  std::expected<std::shared_ptr<platform::Window>, std::string> make_window_impl(
      platform::WindowOptions) override {
    return std::unexpected(std::string("no windows here"));
  }
  std::expected<void, std::string> open_window_impl(
      const std::shared_ptr<platform::Window>&) override {
    return std::unexpected(std::string("no windows here"));
  }
  void exit_impl(int) override {}
  // The one real service here: the GtkRuntime member, handed out by reference.
  platform::Runtime& runtime_impl() override { return runtime_; }
  platform::KnownFolders known_folders_impl() override { return {}; }
  std::expected<std::filesystem::path, std::string> app_config_dir_impl() override {
    return std::unexpected(std::string("none"));
  }
  std::string app_page_url_impl(std::string_view) const override { return {}; }
  std::string private_scheme_url_impl(std::string_view, std::string_view) const override {
    return {};
  }
  std::expected<void, std::string> open_with_default_impl(const std::string&) override {
    return {};
  }
  // These call done at once with an empty result, so anything waiting on them goes on without a
  // desktop.
  void reveal_file_impl(const std::filesystem::path&, platform::ServiceDone done) override {
    done({});
  }
  void show_folder_impl(const std::filesystem::path&, platform::ServiceDone done) override {
    done({});
  }
  void notify_impl(const platform::Notification&, platform::ServiceDone done) override { done({}); }
  std::expected<void, std::string> set_badge_impl(std::optional<std::int64_t>) override {
    return {};
  }
  // The folder picker always reports that no folder was chosen.
  void choose_folder_impl(const platform::FolderPickerOptions&,
                          platform::FolderChosen done) override {
    done(std::nullopt);
  }
  platform::SystemInfo system_info_impl() override { return {}; }
  std::expected<void, std::string> register_deep_link_schemes_impl() override { return {}; }
  std::vector<std::string> launch_args_impl() override { return {}; }

 private:
  platform::gtk::GtkRuntime runtime_;
};

// Reads the value after "KEY:" in /proc/self/status. stol skips the leading white space and stops
// at " kB", so "VmRSS:   51234 kB" gives 51234. Threads gives a bare count. A missing key gives
// -1.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// An entry still in Run keeps the wait going. An empty table counts as final at once.
bool all_final(const model::App& app) {
  for (const auto& e : model::download_entries(app.download_table)) {
    if (e.state == model::DlState::Run) return false;
  }
  return true;
}

// Dumps the string as a JSON string, quoted and escaped, so paths can go into the hand-built JSON
// output.
std::string q(const std::string& s) { return nlohmann::json(s).dump(); }

// The command as the dispatcher runs it, waiting for its reply (the id).
platform::CommandReply start_download(BenchShell& shell, const std::shared_ptr<model::App>& app,
                                      const std::string& url, const std::string& name) {
  // The callback sets the local promise through a reference, and answer.get() blocks until it
  // does. The reply carries either the new download's id or an error text.
  std::promise<platform::CommandReply> reply;
  auto answer = reply.get_future();
  dl::download(shell, app, url, name, "",
               [&reply](platform::CommandReply r) { reply.set_value(std::move(r)); });
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s single|json URL FOLDER | many BASE FOLDER N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  BenchShell shell;
  // Without an HTTP client nothing can be downloaded, so the program exits with 1.
  auto client = net::HttpClient::build({.user_agent = "VelaroBench/1"});
  if (!client) return 1;
  auto app = std::make_shared<model::App>();
  app->site = model::Site{"https://velaro.vn", {"velaro.vn", "www.velaro.vn"}};
  if (mode == "json") {
    auto url = util::Url::parse(argv[2]);
    if (!url) return 2;
    // In json mode the site becomes plain http on the URL's hostname, with that hostname as its
    // only host.
    app->site = model::Site{"http://" + std::string(url->hostname_view()),
                            {std::string(url->hostname_view())}};
  }
  app->http_client = *client;
  // Every download started below lands under FOLDER, since no other folder is given.
  app->settings_store.default_download_dir = argv[3];
  // Called before the baseline and before any download is started.
  dl::manage_app_state(shell, app);

  // Let the pools start their threads before the baseline is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The baseline is taken after the pause, so its RSS and thread count include the started pools.
  const long rss_before = status_kb("VmRSS");
  const long threads_before = status_kb("Threads");
  long threads_max = threads_before;

  std::vector<std::string> ids;
  const auto start = Clock::now();
  // json mode is one download just like single mode; only the site set up above differs.
  const bool single = mode == "single" || mode == "json";
  if (single) {
    auto id = start_download(shell, app, argv[2], "");
    if (!id) {
      std::cerr << id.error() << "\n";
      return 1;
    }
    ids.push_back(id->get<std::string>());
    // Polls every 2 ms until the download leaves Run, sampling the thread count each time for
    // threads_max.
    while (!all_final(*app)) {
      threads_max = std::max(threads_max, status_kb("Threads"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    // With N omitted, n is 200. Even i fetch BASE/same.bin named "same.bin", and odd i fetch
    // f<i/2>.bin: i=1 gives f0.bin and i=3 gives f1.bin. So n/2 downloads share one address and
    // one requested name.
    const int n = argc > 4 ? std::stoi(argv[4]) : 200;
    const std::string base = argv[2];
    for (int i = 0; i < n; ++i) {
      const bool same = i % 2 == 0;
      auto id = start_download(
          shell, app, same ? base + "/same.bin" : base + "/f" + std::to_string(i / 2) + ".bin",
          same ? "same.bin" : "");
      if (!id) {
        std::cerr << id.error() << "\n";
        return 1;
      }
      ids.push_back(id->get<std::string>());
    }
    // dl_status as the dispatcher answers it, timed while the transfers run.
    std::vector<double> us;
    // Each poll serialises dl_status as the dispatcher would and records how long that took. The
    // check on text makes the dump's result used.
    while (!all_final(*app)) {
      const auto t0 = Clock::now();
      const std::string text = nlohmann::json(app::dl_status(*app)).dump();
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (text.empty()) return 1;
      threads_max = std::max(threads_max, status_kb("Threads"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::sort(us.begin(), us.end());
    // The index is p*(size-1), rounded down: with 101 samples, p=0.99 picks index 99. No samples
    // gives 0.0.
    auto pct = [&](double p) {
      return us.empty() ? 0.0 : us[static_cast<std::size_t>(p * (us.size() - 1))];
    };
    // This prints the object's opening and its status fields, without closing it. The common
    // fields printed below end it. Single mode prints the bare "{" instead.
    std::printf(
        "{\"status_calls\":%zu,\"status_p50_us\":%.1f,\"status_p99_us\":%.1f,\"status_max_us\":%."
        "1f,",
        us.size(), pct(0.5), pct(0.99), us.empty() ? 0.0 : us.back());
  }
  // Covers everything from before the first start call until every entry is final, start calls
  // included.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (single) std::printf("{");
  std::uint64_t bytes = 0;
  int done = 0;
  std::string files = "[";
  // Each entry not in Done is listed on stderr with its id, "run" or "err", and its error. bytes
  // adds e.done for every entry, failed ones too.
  for (const auto& e : model::download_entries(app->download_table)) {
    if (e.state == model::DlState::Done)
      ++done;
    else
      std::cerr << e.id << (e.state == model::DlState::Run ? " run " : " err ") << e.err << "\n";
    bytes += e.done;
    files += (files.size() > 1 ? "," : "") + q(e.path);
  }
  files += "]";
  // VmHWM is the peak RSS over the process's whole life, so growth_kb is that peak minus the
  // baseline. mib_per_s divides by 1048576.
  std::printf(
      "\"seconds\":%.3f,\"bytes\":%llu,\"done\":%d,\"downloads\":%zu,\"mib_per_s\":%.1f,"
      "\"rss_before_kb\":%ld,\"hwm_kb\":%ld,\"growth_kb\":%ld,\"threads_before\":%ld,\"threads_"
      "max\":%ld,"
      "\"files\":%s}\n",
      seconds, static_cast<unsigned long long>(bytes), done, ids.size(),
      bytes / seconds / 1048576.0, rss_before, status_kb("VmHWM"), status_kb("VmHWM") - rss_before,
      threads_before, threads_max, files.c_str());
  // Exits 0 only when every started download ended in Done.
  return done == static_cast<int>(ids.size()) ? 0 : 1;
}
