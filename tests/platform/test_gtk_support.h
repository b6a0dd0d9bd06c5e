// Harness of the GTK shell tests: a shell on temporary folders, test pages
// served from brotli-compressed assets, and a loop that runs until a condition.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "platform/gtk/runtime.h"
#include "platform/gtk/shell_core.h"
#include "platform/gtk/web_window.h"
#include "support/temp_folder.h"

namespace velaro::gtk_test {

using namespace std::chrono_literals;
using platform::gtk::GtkShell;
using platform::gtk::WebWindow;

// Compresses text as the build stores pages: out starts at BrotliEncoderMaxCompressedSize, the
// largest possible output, BrotliEncoderCompress writes the real length back through size, and out
// is cut to it. A failed compression is flagged with EXPECT_TRUE, but the buffer is still
// returned.
inline std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Page calls as the shell hands them over; `answer` decides the replies.
struct CallLog {
  // A copy of an invocation's fields, kept after the invocation itself has been answered.
  struct Call {
    std::string command;
    nlohmann::json args;
    std::string label;
    std::string page_url;
    std::string page_origin;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // The default replies true, so the page's promise resolves and chained calls go on.
  std::function<void(platform::Invocation&)> answer = [](platform::Invocation& inv) {
    inv.reply(nlohmann::json(true));
  };

  // Records under the lock, then answers outside it, so an answer that calls named() or has() does
  // not wait on the same mutex.
  void take(platform::Invocation inv) {
    {
      std::lock_guard lock(mutex);
      calls.push_back({inv.command, inv.args, inv.window_label, inv.page_url, inv.page_origin});
    }
    answer(inv);
  }
  // Returns copies taken under the lock, so callers can read them while other threads keep adding
  // calls.
  std::vector<Call> named(std::string_view command) {
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (auto& c : calls) {
      if (c.command == command) out.push_back(c);
    }
    return out;
  }
  bool has(std::string_view command) { return !named(command).empty(); }
};

// Owns the shell of one test. Declare it after everything the test's hooks
// capture: the shell's windows call their hooks until it is gone.
class ShellOwner {
 public:
  // Publishes the shell in the fixture's shell_, where helpers and hooks reach it.
  ShellOwner(std::unique_ptr<GtkShell> shell, GtkShell*& slot)
      : shell_(std::move(shell)), slot_(slot) {
    slot_ = shell_.get();
  }
  ShellOwner(const ShellOwner&) = delete;
  ShellOwner& operator=(const ShellOwner&) = delete;
  // The shell goes first and the slot is cleared after, so hooks that run while the shell is torn
  // down still find shell_ set.
  ~ShellOwner() {
    shell_.reset();
    slot_ = nullptr;
  }
  GtkShell& operator*() const { return *shell_; }
  GtkShell* operator->() const { return shell_.get(); }

 private:
  std::unique_ptr<GtkShell> shell_;
  // A reference to the fixture's pointer, so the owner must not outlive the fixture.
  GtkShell*& slot_;
};

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check returns false without a display, and the assertion ends the test before
    // anything uses GTK.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the backend tests need a display (xvfb-run)";
    root_ = velaro::testing::make_temp_folder("velaro-gtk-test");
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload, so a failed removal does not throw from TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  // Application pages: path -> text, compressed as the build does.
  void add_page(const std::string& path, std::string_view text) {
    // stored_ is a std::list, so its strings never move and the string_views in assets_ stay
    // valid; adding a path twice leaves the old string in stored_.
    assets_[path] = stored_.emplace_back(brotli(text));
  }

  platform::ShellConfig base_config() {
    platform::ShellConfig config;
    config.product_name = "Velaro";
    config.identifier = "vn.velaro.test";
    // Points at the fixture's map, so the map must outlive the shell.
    config.assets = &assets_;
    config.on_invoke = [this](platform::Shell&, platform::Invocation inv) {
      log_.take(std::move(inv));
    };
    return config;
  }

  // A dropped ShellOwner would destroy the shell at once; on failure the owner holds null and
  // shell_ stays null.
  [[nodiscard]] ShellOwner make_shell(platform::ShellConfig config,
                                      std::vector<std::string> args = {"velaro"}) {
    auto shell = GtkShell::create(std::move(config), std::make_unique<platform::gtk::GtkRuntime>(),
                                  {root_ / "data", root_ / "config"}, std::move(args));
    if (!shell) ADD_FAILURE() << shell.error();
    return ShellOwner(shell ? std::move(*shell) : nullptr, shell_);
  }

  std::shared_ptr<WebWindow> open(platform::WindowOptions options) {
    auto w = shell_->create_window(std::move(options));
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    // Cast to WebWindow so tests can reach the GTK widgets; null when creation failed.
    return w ? std::dynamic_pointer_cast<WebWindow>(*w) : nullptr;
  }

  static platform::WindowOptions page(std::string label, std::string url) {
    platform::WindowOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    o.title = "Velaro";
    // The 400x300 default that the size and window-state tests compare against.
    o.inner_size = {400, 300};
    return o;
  }

  std::filesystem::path root_;
  std::map<std::string, std::string_view> assets_;
  std::list<std::string> stored_;
  CallLog log_;
  GtkShell* shell_ = nullptr;  // while a ShellOwner holds one
};

}  // namespace velaro::gtk_test
