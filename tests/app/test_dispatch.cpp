/*
 * Tests the dispatcher's command gate and argument reading through FakeShell::invoke, which takes
 * a window label, the page address, a command name and a JSON argument value. The gate comes
 * first: unknown names, plugin-style names, and commands not granted to that window on that page
 * all get the same ACL message. Past the gate, commands either read their arguments or look up the
 * app state first, and the tests pin which comes first for each command. The fixture runs setup so
 * the state is managed; one test skips setup to see the missing-state message.
 */
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/run_app.h"
#include "context/assets.h"
#include "model/app_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using nlohmann::json;
using velaro::testing::FakeShell;

using velaro::testing::test_context;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-dispatch");
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir;
    ASSERT_TRUE(shell.run_setup().has_value());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Returns the command's reply. A missing reply fails the test and becomes an error value, so the
  // caller can still check it.
  velaro::platform::CommandReply call(const std::string& command, json args,
                                      const std::string& label = "main",
                                      const std::string& page = "https://velaro.vn/desktop/") {
    auto reply = shell.invoke(label, page, command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " got no reply";
    return reply.value_or(std::unexpected(std::string("no reply")));
  }

  std::filesystem::path dir;
  FakeShell shell;
};

// The refused rows cover a name in the wrong letter case, a plugin-style name, boot_target from a
// site page, check_server from a secondary window, download from the boot page, plain http, a
// foreign host, and a print page's window.
TEST_F(Dispatch, GateRefusesUnknownNamesAndUngrantedPages) {
  struct Case {
    std::string command, label, page;
  } refused[] = {
      {"Info", "main", "https://velaro.vn/desktop/"},
      {"plugin:window|close", "main", "https://velaro.vn/desktop/"},
      {"boot_target", "main", "https://velaro.vn/desktop/"},
      {"check_server", "w1", "https://www.velaro.vn/"},
      {"download", "main", "velaro://localhost/index.html"},
      {"info", "main", "http://velaro.vn/desktop/"},
      {"info", "main", "https://evil.example/"},
      {"info", "print", "vlprint://localhost/ban-in"},
  };
  for (const auto& c : refused) {
    auto reply = call(c.command, json::object(), c.label, c.page);
    ASSERT_FALSE(reply) << c.command << " from " << c.page;
    // Every refusal has the same text, built only from the command name, whatever the reason.
    EXPECT_EQ(reply.error(), "Command " + c.command + " not allowed by ACL");
  }
}

// boot_target is granted only to the boot page; with nothing pending it returns the desktop page.
TEST_F(Dispatch, BootPageGetsTheSitePage) {
  auto target = call("boot_target", json::object(), "main", "velaro://localhost/index.html");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, json("https://velaro.vn/desktop/"));
}

// Type checks are strict. For set_badge, a numeric string, a float and a value beyond the signed
// 64-bit range all fail, and for notify an array where an object is expected reads as lacking its
// first key. No refused notify reaches the shell's notifications.
TEST_F(Dispatch, ArgumentRefusals) {
  struct Case {
    std::string command;
    json args;
    std::string message;
  } cases[] = {
      {"notify",
       {{"title", "Chào"}},
       "invalid args `body` for command `notify`: command notify missing required key body"},
      {"notify", json::array({"a", "b"}),
       "invalid args `title` for command `notify`: command notify missing required key title"},
      {"set_badge",
       {{"n", "5"}},
       "invalid args `n` for command `set_badge`: invalid type: string \"5\", expected i64"},
      {"set_badge",
       {{"n", 5.0}},
       "invalid args `n` for command `set_badge`: invalid type: floating point `5.0`, expected "
       "i64"},
      {"set_badge",
       {{"n", 18446744073709551615ull}},
       "invalid args `n` for command `set_badge`: invalid value: integer `18446744073709551615`, "
       "expected i64"},
      {"open_external",
       {{"url", nullptr}},
       "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_EQ(reply.error(), c.message);
  }
  EXPECT_TRUE(shell.notifications.empty());
}

// Setup is never run here, so the state is not managed. These commands look up the state before
// reading arguments, so empty arguments still give the state message.
TEST(DispatchWithoutState, CommandsThatTakeTheStateSayItIsMissing) {
  FakeShell shell;
  shell.config = velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
  const std::string site = "https://velaro.vn/desktop/";
  const std::string boot = "velaro://localhost/index.html";
  struct Case {
    std::string command, page;
    json args;
  } cases[] = {
      // Looked for before any page argument: these calls send none.
      {"info", site, json::object()},
      {"dl_status", site, json::object()},
      {"dl_reveal", site, json::object()},
      {"open_path", site, json::object()},
      {"settings_get", site, json::object()},
      {"settings_set", site, json::object()},
      {"boot_target", boot, json::object()},
      {"check_server", boot, json::object()},
      {"pick_folder", site, json::object()},
      {"download", site, json::object()},
      // open_window reads its arguments first.
      {"open_window", site, {{"url", "https://velaro.vn/desktop/a"}, {"title", "A"}}},
  };
  for (const auto& c : cases) {
    auto reply = shell.invoke("main", c.page, c.command, c.args);
    ASSERT_TRUE(reply.has_value()) << c.command << " got no reply";
    ASSERT_FALSE(*reply) << c.command;
    EXPECT_EQ(reply->error(), "state not managed for field `st` on command `" + c.command +
                                  "`. You must call `.manage()` before using this command");
  }
  // open_window with empty arguments reports the missing url, not the missing state.
  auto reply = shell.invoke("main", site, "open_window", json::object());
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(),
            "invalid args `url` for command `open_window`: command open_window missing required "
            "key url");
}

// The readers ignore extra keys and accept negative integers; read_value_arg takes a JSON null as
// a present value rather than a missing one.
TEST(ArgumentReaders, AcceptTheirTypes) {
  EXPECT_EQ(velaro::app::read_i64_arg(json{{"n", -3}}, "set_badge", "n").value(), -3);
  EXPECT_EQ(velaro::app::read_i64_arg(json{{"n", 5}, {"extra", 1}}, "set_badge", "n").value(), 5);
  EXPECT_EQ(velaro::app::read_text_arg(json{{"url", "x"}}, "open_external", "url").value(), "x");
  EXPECT_EQ(velaro::app::read_value_arg(json{{"patch", nullptr}}, "settings_set", "patch").value(),
            json(nullptr));
}

}  // namespace
