// The D-Bus services against a private session bus and a fake desktop.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/notifications.h"
#include "platform/gtk/open_services.h"

using namespace std::chrono_literals;
namespace gtk = velaro::platform::gtk;

namespace {

// Starts a separate session dbus-daemon that forks into the background and prints its address,
// then its pid, one per line; the two fgets calls rely on that order. If popen or a read fails,
// `address_` stays empty, which each test asserts against, and `pid_` stays 0.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out =
        ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof(line), out)) address_ = trim(line);
    if (std::fgets(line, sizeof(line), out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    // The pid check matters because kill with pid 0 would signal the whole process group, test
    // runner included.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  // fgets keeps the line's newline; removing it lets the address go to setenv and GDBus as is.
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string address_;
  pid_t pid_ = 0;
};

// The interface order matters: serve registers `interfaces[0]` on the notifications path and
// `interfaces[1]` on the file-manager path. Notify's argument list matches the format string
// on_call unpacks.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns the notification and file-manager names on its own thread and records
// what reaches it.
class FakeDesktop {
 public:
  struct Notify {
    std::string app_name, icon, summary, body, desktop_entry;
    // Starts at 99, a value the client is not expected to send, so a test can see that the call
    // set it (0 here, -1 for expire).
    guint32 replaces = 99;
    gint32 expire = 99;
  };
  struct Badge {
    std::string app_uri;
    // Optional, because the Update signal's property dictionary may leave out either key.
    std::optional<gint64> count;
    std::optional<bool> visible;
  };

  // `capabilities`: what GetCapabilities answers; `answers`: false for a
  // desktop whose services take every call and never answer.
  explicit FakeDesktop(const std::string& address,
                       std::vector<std::string> capabilities = {"body", "body-markup"},
                       bool answers = true)
      : capabilities_(std::move(capabilities)), answers_(answers) {
    // The server runs on its own thread. The constructor waits up to 10 s for serve to set
    // `ready_`, and tests then check ready() before using the desktop.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~FakeDesktop() {
    {
      std::lock_guard lock(mutex_);
      // Quits the loop if serve has published it, and sets `stop_` under the same lock for a serve
      // that has not yet reached its loop.
      if (loop_) g_main_loop_quit(loop_);
      stop_ = true;
    }
    thread_.join();
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    // True only when the connection, both object registrations and both RequestName calls got
    // through in serve.
    return ok_;
  }
  // Waits until `pick` finds something in what was recorded.
  template <typename T>
  std::optional<T> wait_for(std::function<std::optional<T>(FakeDesktop&)> pick) {
    // Polls every 5 ms for up to 10 s, calling pick under `mutex_` so it can read the records
    // directly; pick returns nullopt to keep waiting. The badge test uses this because its signals
    // come with no reply to wait on.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (auto v = pick(*this)) return v;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // A copy of one record, taken under the lock the server thread writes under.
  template <typename T>
  T copy(T FakeDesktop::*record) {
    std::lock_guard lock(mutex_);
    // A member pointer lets a test read any public record, such as `copy(&FakeDesktop::shown)`,
    // without racing the server thread's push_back.
    return this->*record;
  }

  // on_call and on_signal append to these records on the server thread under `mutex_`. Tests read
  // them through copy or wait_for.
  std::vector<Notify> notifications;
  std::vector<std::vector<std::string>> shown;  // method, then the URIs
  std::vector<Badge> badges;
  std::vector<std::string> calls;  // every method called, answered or not

 private:
  void serve(const std::string& address) {
    // Pushing a private context as the thread default makes the connection's method and signal
    // callbacks dispatch on this thread's loop, not on the test's default context, which answer_of
    // turns.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Connects to the private bus by address, not through the environment. MESSAGE_BUS_CONNECTION
    // makes it register with the daemon so it can own names.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = bus && node;
    // A single on_call serves every method of both interfaces; no property handlers.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (ok) {
      ok =
          g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr) &&
          g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                            node->interfaces[1], &vtable, this, nullptr, nullptr);
      // The badge is a broadcast signal, not a method call, so it is caught by a subscription
      // matching any sender and object path.
      g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry",
                                         "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         on_signal, this, nullptr);
      for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.FileManager1"}) {
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // `ok` records only that each RequestName call got a reply.
        ok = ok && r;
        if (r) g_variant_unref(r);
      }
    }
    // The loop is made even when setup failed, so the stop path and the cleanup below are the same
    // in both cases.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    bool stop;
    {
      std::lock_guard lock(mutex_);
      ok_ = ok;
      ready_ = true;
      loop_ = loop;
      // `ok_`, `ready_` and `loop_` are published, and `stop_` read, in one critical section
      // before the constructor is woken.
      stop = stop_;
    }
    cv_.notify_all();
    if (!stop) g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the unref below, so the destructor never quits a freed loop.
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    // Calls held back by a desktop that never answers are answered with an error here. Returning
    // on a GDBusMethodInvocation takes its reference, so each held invocation is released.
    for (auto* invocation : unanswered_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "gone");
    }
    unanswered_.clear();
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeDesktop*>(data);
    std::lock_guard lock(self->mutex_);
    // Recorded before the answers_ check, so `calls` lists every method, answered or not.
    self->calls.emplace_back(method);
    if (!self->answers_) {
      self->unanswered_.push_back(invocation);  // answered with an error when it goes
      return;
    }
    if (g_str_equal(method, "GetCapabilities")) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      // Answers with the constructor's list, so a test decides whether "body-markup" is offered.
      for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (g_str_equal(method, "Notify")) {
      Notify n;
      const char *app, *icon, *summary, *body;
      GVariant* hints = nullptr;
      // `&s` borrows strings from params, so they are copied into std::string before params goes
      // away. The action list is skipped with nullptr, and `@a{sv}` yields a new reference to
      // hints, dropped below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces, &icon, &summary, &body,
                    nullptr, &hints, &n.expire);
      n.app_name = app;
      n.icon = icon;
      n.summary = summary;
      n.body = body;
      const char* entry = nullptr;
      // When the hint is absent, `desktop_entry` stays empty.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
      g_variant_unref(hints);
      self->notifications.push_back(n);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else {
      GVariantIter* uris = nullptr;
      g_variant_get(params, "(ass)", &uris, nullptr);
      std::vector<std::string> list{method};
      const char* uri;
      while (g_variant_iter_next(uris, "&s", &uri)) list.emplace_back(uri);
      g_variant_iter_free(uris);
      self->shown.push_back(list);
      // An empty reply, as neither method has out arguments.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<FakeDesktop*>(data);
    // Signals of any other shape are ignored. The lock is held only for the push_back, because
    // parsing touches only locals.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv})"))) return;
    Badge b;
    const char* uri;
    GVariant* props = nullptr;
    g_variant_get(params, "(&s@a{sv})", &uri, &props);
    b.app_uri = uri;
    gint64 count;
    gboolean visible;
    if (g_variant_lookup(props, "count", "x", &count)) b.count = count;
    if (g_variant_lookup(props, "count-visible", "b", &visible)) b.visible = visible;
    g_variant_unref(props);
    std::lock_guard lock(self->mutex_);
    self->badges.push_back(b);
  }

  // Set before the thread starts and never changed, so on_call reads them without synchronisation.
  const std::vector<std::string> capabilities_;
  const bool answers_;
  // Touched in on_call under `mutex_`, and in serve only after the loop has ended.
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  GMainLoop* loop_ = nullptr;
  bool ready_ = false;
  bool ok_ = false;
  bool stop_ = false;
};

using Outcome = std::expected<void, std::string>;

// Starts a request and turns the default main context, where its answer
// comes, until it has come or `limit` passed.
std::optional<Outcome> answer_of(const std::function<void(velaro::platform::ServiceDone)>& start,
                                 std::chrono::milliseconds limit = 10s) {
  // Shared with the callback, so an answer arriving after the deadline still writes into a live
  // optional, not a dead local.
  auto answer = std::make_shared<std::optional<Outcome>>();
  start([answer](Outcome o) { *answer = std::move(o); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*answer && std::chrono::steady_clock::now() < deadline) {
    // A non-blocking turn of the default context, where the services deliver their answers; the 1
    // ms sleep keeps the wait from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  // nullopt means no answer came within `limit`.
  return *answer;
}

// Points DBUS_SESSION_BUS_ADDRESS at the bus for the test's length.
class UseBus {
 public:
  explicit UseBus(const std::string& address) {
    // The earlier value is saved so the destructor can restore or unset it, so later tests do not
    // inherit the address of a daemon that has been killed.
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = before;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~UseBus() {
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(SvcDesktopBus, NotificationsBadgesAndRevealReachTheDesktop) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  UseBus use(bus.address());

  // Nobody serves notifications yet: an error, not a hang or a crash.
  auto none = answer_of([](auto done) {
    gtk::send_notification("vn.velaro.desktop", "Velaro", {"a", "b"}, done);
  });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Capabilities without "body-markup", so markup characters are expected to reach the server
  // untouched.
  FakeDesktop desktop(bus.address(), {"body", "actions"});
  ASSERT_TRUE(desktop.ready());

  auto sent = answer_of([](auto done) {
    gtk::send_notification("vn.velaro.desktop", "Velaro", {"Tải <xong>", "ảnh <b>1</b> & 2.jpg"},
                           done);
  });
  ASSERT_TRUE(sent);
  ASSERT_TRUE(*sent) << sent->error();
  const auto notifications = desktop.copy(&FakeDesktop::notifications);
  ASSERT_EQ(notifications.size(), 1u);
  const FakeDesktop::Notify n = notifications.back();
  EXPECT_EQ(n.app_name, "Velaro");
  // A server without body markup shows the body as it is sent.
  EXPECT_EQ(n.summary, "Tải <xong>");
  EXPECT_EQ(n.body, "ảnh <b>1</b> & 2.jpg");
  EXPECT_EQ(n.desktop_entry, "vn.velaro.desktop");
  // The sentinels 99 are overwritten: 0 replaces nothing, and -1 expects the server's default
  // timeout.
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.expire, -1);

  // set_launcher_badge returns its result at once. A count sets the badge, and nullopt hides it.
  ASSERT_TRUE(gtk::set_launcher_badge("vn.velaro.desktop", 5));
  ASSERT_TRUE(gtk::set_launcher_badge("vn.velaro.desktop", std::nullopt));
  auto badges = desktop.wait_for<std::vector<FakeDesktop::Badge>>(
      [](FakeDesktop& d) { return d.badges.size() < 2 ? std::nullopt : std::optional(d.badges); });
  ASSERT_TRUE(badges);
  EXPECT_EQ((*badges)[0].app_uri, "application://vn.velaro.desktop.desktop");
  EXPECT_EQ((*badges)[0].count, 5);
  EXPECT_EQ((*badges)[0].visible, true);
  // The hiding update must carry count-visible false; its count is not checked.
  EXPECT_EQ((*badges)[1].visible, false);

  // A path with non-ASCII letters and spaces. The expected URIs percent-encode the space as %20
  // and each UTF-8 byte of the non-ASCII letters.
  auto revealed = answer_of([](auto done) { gtk::reveal_file("/tmp/Tải về/a b.jpg", done); });
  ASSERT_TRUE(revealed && *revealed);
  auto opened = answer_of([](auto done) { gtk::show_folder("/tmp/Tải về", done); });
  ASSERT_TRUE(opened && *opened);
  // The records come in call order, because each answer_of waits for its answer before the next
  // call starts.
  EXPECT_EQ(desktop.copy(&FakeDesktop::shown),
            (std::vector<std::vector<std::string>>{
                {"ShowItems", "file:///tmp/T%E1%BA%A3i%20v%E1%BB%81/a%20b.jpg"},
                {"ShowFolders", "file:///tmp/T%E1%BA%A3i%20v%E1%BB%81"}}));
}

TEST(SvcDesktopBus, BodyMarkupIsEscapedForServersThatRenderIt) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  UseBus use(bus.address());
  FakeDesktop desktop(bus.address(), {"body", "body-markup"});
  ASSERT_TRUE(desktop.ready());

  auto sent = answer_of([](auto done) {
    gtk::send_notification("vn.velaro.desktop", "Velaro",
                           {"<b>T</b>", "<a href=\"https://x.test\">ảnh</a> & 'q'"}, done);
  });
  ASSERT_TRUE(sent && *sent);
  const auto notifications = desktop.copy(&FakeDesktop::notifications);
  ASSERT_EQ(notifications.size(), 1u);
  // With "body-markup" offered, the body's &, <, >, " and ' are sent as entities.
  EXPECT_EQ(notifications[0].body,
            "&lt;a href=&quot;https://x.test&quot;&gt;ảnh&lt;/a&gt; &amp; &apos;q&apos;");
  // The summary is plain text everywhere.
  EXPECT_EQ(notifications[0].summary, "<b>T</b>");
}

TEST(SvcDesktopBus, AServiceThatNeverAnswersHoldsNothingUp) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  UseBus use(bus.address());
  FakeDesktop desktop(bus.address(), {}, /*answers=*/false);
  ASSERT_TRUE(desktop.ready());

  // The loop keeps turning while the request waits: a timer ticks meanwhile.
  int ticks = 0;
  // Ticks every 20 ms on the default context, which answer_of turns while the request is
  // outstanding.
  const guint timer = g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  int ticks_when_asked = -1;
  auto answer = answer_of([&](auto done) {
    // Wraps the callback to note the tick count when the answer comes.
    gtk::send_notification("vn.velaro.desktop", "Velaro", {"T", "B"}, [&, done](Outcome o) {
      ticks_when_asked = ticks;
      done(std::move(o));
    });
  });
  // Removed before the assertions, so a failed assertion does not leave a live source pointing at
  // the local `ticks`.
  g_source_remove(timer);
  ASSERT_TRUE(answer) << "no answer within the bus time-out";
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "Timeout was reached");
  // More than 10 ticks of 20 ms means the loop kept turning while the request waited.
  EXPECT_GT(ticks_when_asked, 10);
  // Only GetCapabilities arrives: Notify is never sent while the capabilities query goes
  // unanswered.
  EXPECT_EQ(desktop.copy(&FakeDesktop::calls), std::vector<std::string>{"GetCapabilities"});
}

TEST(SvcDesktopBus, WithoutASessionBusTheServicesReportAnError) {
  // Other tests leave threads in this process (GDBus workers, FakeDesktop), and the "threadsafe"
  // style re-runs the binary for the child instead of forking this process as is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velaro-bus", 1);
        auto n = answer_of([](auto done) {
          // In the child the bus address points to a socket path that does not exist. The child
          // exits 0 only if the notification answered with an error and the badge failed too, and
          // stderr must carry "notify: no session bus".
          gtk::send_notification("vn.velaro.desktop", "Velaro", {"t", "b"}, done);
        });
        auto b = gtk::set_launcher_badge("vn.velaro.desktop", 3);
        if (n && !*n) std::fprintf(stderr, "notify: %s\n", n->error().c_str());
        if (!b) std::fprintf(stderr, "badge: %s\n", b.error().c_str());
        std::exit(n && !*n && !b ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "notify: no session bus");
}
