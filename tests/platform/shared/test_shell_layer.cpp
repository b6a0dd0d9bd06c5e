// The shell layer every backend shares, seen through the fake, which adds
// nothing but the backend's hooks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_platform.h"

namespace velaro::testing {
namespace {

using platform::WindowEventKind;

// Window options with the given label and the app's start page.
platform::WindowOptions options(std::string label) {
  platform::WindowOptions o;
  o.label = std::move(label);
  o.url = "index.html";
  return o;
}

// Records the label and kind of each window event, in the order the shell reports them.
struct EventLog {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  void attach(FakeShell& shell) {
    shell.config.on_window_event = [this](platform::Shell&, platform::Window& w,
                                          const platform::WindowEvent& e) {
      events.emplace_back(w.label(), e.kind);
    };
  }
};

TEST(ShellLayer, WindowCreationIsCheckedBeforeTheBackendIsAsked) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(options("main")));

  struct Case {
    std::string label;
    std::string error;
  } refused[] = {
      {"", "a window needs a label"},
      {"main", "a window with the label \"main\" already exists"},
  };
  for (const auto& c : refused) {
    auto made = shell.create_window(options(c.label));
    ASSERT_FALSE(made) << c.label;
    EXPECT_EQ(made.error(), c.error);
  }
  // Both refusals came from the shared layer, since the fake backend saw only the first creation.
  EXPECT_EQ(shell.created_labels, std::vector<std::string>{"main"}) << "the backend never saw them";

  // A backend's failure leaves the label free.
  shell.create_error = "no display";
  // The backend's message is passed back unchanged, and no window is registered under the label.
  EXPECT_EQ(shell.create_window(options("w1")).error(), "no display");
  EXPECT_EQ(shell.window("w1"), nullptr);
  shell.create_error.clear();
  EXPECT_TRUE(shell.create_window(options("w1")));

  // Exiting closes every window and refuses new ones from then on.
  shell.exit(0);
  EXPECT_TRUE(shell.windows().empty());
  EXPECT_EQ(shell.create_window(options("w2")).error(), "the shell is shutting down");
}

TEST(ShellLayer, ClosingAnnouncesTheRequestThenTheEndAndFreesTheLabel) {
  FakeShell shell;
  EventLog log;
  log.attach(shell);
  auto first = shell.create_window(options("w1")).value();
  ASSERT_TRUE(shell.create_window(options("w2")));

  ASSERT_TRUE(first->close());
  // A close asked for through the handle and one started by the backend both produce
  // CloseRequested followed by Destroyed.
  shell.fake_window("w2")->request_close();
  EXPECT_EQ(log.events, (std::vector<std::pair<std::string, WindowEventKind>>{
                            {"w1", WindowEventKind::CloseRequested},
                            {"w1", WindowEventKind::Destroyed},
                            {"w2", WindowEventKind::CloseRequested},
                            {"w2", WindowEventKind::Destroyed},
                        }));
  EXPECT_TRUE(shell.windows().empty());
  // A handle outlives its window harmlessly, and the label can be used again.
  EXPECT_TRUE(first->eval("1"));
  // Closing a window that is already gone still succeeds and reports no new events.
  EXPECT_TRUE(first->close());
  EXPECT_EQ(log.events.size(), 4u);
  EXPECT_TRUE(shell.create_window(options("w1")));
}

TEST(ShellLayer, AnExitDuringACloseEndsThatWindowFirstThenTheOthers) {
  FakeShell shell;
  EventLog log;
  log.attach(shell);
  // Keeps the logging handler and wraps it, so the log still records while the wrapper calls exit
  // from inside the handler.
  auto record = shell.config.on_window_event;
  shell.config.on_window_event = [record](platform::Shell& s, platform::Window& w,
                                          const platform::WindowEvent& e) {
    record(s, w, e);
    if (e.kind == WindowEventKind::CloseRequested && w.label() == "main") s.exit(0);
  };
  ASSERT_TRUE(shell.create_window(options("main")));
  ASSERT_TRUE(shell.create_window(options("w1")));
  shell.fake_window("main")->request_close();
  // main finishes its own close first; w1 then gets only Destroyed, with no close request of its
  // own.
  EXPECT_EQ(log.events, (std::vector<std::pair<std::string, WindowEventKind>>{
                            {"main", WindowEventKind::CloseRequested},
                            {"main", WindowEventKind::Destroyed},
                            {"w1", WindowEventKind::Destroyed},
                        }));
  EXPECT_EQ(shell.exit_code, 0);
}

TEST(ShellLayer, LinksOfOurSchemesAreTakenFromLaunchesOnly) {
  platform::ShellConfig config;
  // Only this scheme counts as a deep link.
  config.deep_link_schemes = {"tarvik"};
  std::vector<std::string> seen;
  config.on_second_instance = [&](platform::Shell&, std::vector<std::string> args,
                                  std::filesystem::path) {
    seen.push_back("second:" + args.back());
  };
  FakeShell shell(std::move(config));
  // Links arrive on this event as a JSON array of strings.
  shell.listen_app_event("deep-link://new-url", [&](platform::Shell&, const std::string& payload) {
    for (auto& l : nlohmann::json::parse(payload)) seen.push_back("link:" + l.get<std::string>());
  });

  shell.deep_links_at_launch = {"TARVIK://auth?code=1", "https://velaro.vn/", "tarvikx://a",
                                "not a url", "tarvik:x"};
  // Scheme matching ignores case but needs the exact scheme. https and tarvikx are dropped, as is
  // text that is not an address, while tarvik:x passes without slashes.
  EXPECT_EQ(shell.launch_deep_links().value(),
            (std::vector<std::string>{"TARVIK://auth?code=1", "tarvik:x"}));

  shell.second_launch({"velaro", "tarvik://auth?err=x"}, "/");
  shell.second_launch({"velaro", "--flag"}, "/");
  // Only a link alone after the program counts.
  shell.second_launch({"velaro", "tarvik://auth?err=y", "more"}, "/");
  // Every second launch reaches on_second_instance, but only the first one, a single link after
  // the program name, also fires the link event, and it does so before the second-instance
  // callback.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"link:tarvik://auth?err=x", "second:tarvik://auth?err=x",
                                      "second:--flag", "second:more"}));
}

TEST(ShellLayer, SharedChecksOfAddressesFoldersServicesAndState) {
  FakeShell shell;
  // Extra leading slashes collapse into one after the host.
  EXPECT_EQ(shell.app_page_url("//index.html"), "velaro://localhost/index.html");
  EXPECT_EQ(shell.private_scheme_url("vlprint", "/ban-in"), "vlprint://localhost/ban-in");

  shell.config_dir = "";
  // An empty configuration folder is reported as an error.
  EXPECT_EQ(shell.app_config_dir().error(), "no configuration folder");

  EXPECT_EQ(shell.open_with_default("").error(), "nothing to open");
  // The refused request never reaches the opener.
  EXPECT_TRUE(shell.opened.empty());

  // With no command handler configured, invoke replies with this error.
  EXPECT_EQ(shell.invoke("main", "velaro://localhost/", "info", nlohmann::json::object()),
            platform::CommandReply(std::unexpected("no command handler")));

  EXPECT_EQ(shell.managed_state(), nullptr);
  shell.manage(std::make_shared<int>(1));
  shell.manage(std::make_shared<int>(2));
  // A second manage call is ignored.
  EXPECT_EQ(*std::static_pointer_cast<int>(shell.managed_state()), 1) << "the first one stays";
}

}  // namespace
}  // namespace velaro::testing
