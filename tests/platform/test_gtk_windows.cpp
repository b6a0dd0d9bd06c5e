// Windows of the GTK shell: hooks, close, other threads, pop-ups, theme, state.
#include <thread>

#include "context/window_icon.h"
#include "platform/window_state.h"
#include "test_gtk_support.h"

namespace velaro::gtk_test {
namespace {

using nlohmann::json;
using platform::Decision;
using platform::WindowEventKind;

// Checks alive() first, so a handle whose window is gone reads as unmapped without touching its
// widget.
bool mapped(const std::shared_ptr<WebWindow>& w) {
  return w && w->alive() && gtk_widget_get_mapped(GTK_WIDGET(w->gtk_window()));
}

// Gives the size GTK knows now, which changes only once a resize has been handled, hence the
// run_until loops around it.
std::pair<int, int> size_of(const std::shared_ptr<WebWindow>& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w->gtk_window(), &width, &height);
  return {width, height};
}

// GTK gets the program's icon at every size it has, not one scaled copy; an
// image that does not decode is left out.
TEST_F(GtkShellTest, DefaultWindowIconComesAtEachSize) {
  auto config = base_config();
  config.window_icons = context::window_icon_pngs();
  // Placed second among the real icons; the expected list of exactly 32, 128 and 256 square icons
  // shows it adds nothing.
  static constexpr std::uint8_t kNotAnImage[] = {'n', 'o', 'p', 'e'};
  config.window_icons.insert(config.window_icons.begin() + 1, std::span(kNotAnImage));
  auto shell = make_shell(std::move(config));
  std::vector<std::pair<int, int>> sizes;
  // The list is new but its pixbufs are not referenced for the caller, so only the list is freed.
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* i = icons; i; i = i->next) {
    auto* pixbuf = GDK_PIXBUF(i->data);
    sizes.emplace_back(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  }
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {128, 128}, {256, 256}}));
}

TEST_F(GtkShellTest, TitleHookHearsThePagesTitles) {
  // The title is set while parsing and changed once after load, so the hook should hear both, in
  // that order.
  add_page("/index.html", R"(<title>Một</title><script>
    addEventListener('load', () => setTimeout(() => { document.title = 'Hai'; }, 0));
  </script>)");
  std::vector<std::string> titles;
  auto shell = make_shell(base_config());
  auto options = page("w1", "index.html");
  options.hooks.on_title_changed = [&](platform::Window& w, const std::string& t) {
    EXPECT_EQ(w.label(), "w1");
    titles.push_back(t);
  };
  auto w = open(std::move(options));
  // Waits for the later title; the first one heard must be the initial one.
  ASSERT_TRUE(run_until([&] { return !titles.empty() && titles.back() == "Hai"; }));
  EXPECT_EQ(titles.front(), "Một");
  // The hook decides the window's title; without a call it keeps its own.
  EXPECT_STREQ(gtk_window_get_title(w->gtk_window()), "Velaro");
}

// The same init script goes into two windows: "main" gets it only in its main frame, "w1" in every
// frame. Each page reports that the script ran before its own script, that the command object
// already existed when it ran, and whether the iframe got it: "undefined" for main-frame-only,
// "string" otherwise.
TEST_F(GtkShellTest, InitScriptRunsBeforeThePageInTheFramesAsked) {
  add_page("/index.html", R"(<iframe src="frame.html"></iframe><script>
    const early = window.__early;
    addEventListener('load', () => window.__VLN_IPC__.invoke('seen', {
      early, frame: typeof frames[0].__early, ipcFirst: window.__ipcFirst}));
  </script>)");
  add_page("/frame.html", "<p>frame</p>");
  auto shell = make_shell(base_config());
  for (bool main_only : {true, false}) {
    auto options = page(main_only ? "main" : "w1", "index.html");
    // It finds the page command interface already there.
    options.init_script = "window.__early = 'set'; window.__ipcFirst = typeof window.__VLN_IPC__;";
    options.init_script_main_frame_only = main_only;
    ASSERT_TRUE(open(std::move(options)));
  }
  // Each window reports once, so two calls mean both pages loaded.
  ASSERT_TRUE(run_until([&] { return log_.named("seen").size() == 2; }));
  for (const auto& call : log_.named("seen")) {
    SCOPED_TRACE(call.label);
    EXPECT_EQ(call.args["early"], "set");
    EXPECT_EQ(call.args["ipcFirst"], "object");
    EXPECT_EQ(call.args["frame"], call.label == "main" ? "undefined" : "string");
  }
}

TEST_F(GtkShellTest, WindowsDoNotShrinkBelowTheirMinimumInnerSize) {
  add_page("/index.html", "<p>min</p>");
  auto shell = make_shell(base_config());
  auto options = page("main", "index.html");
  options.min_inner_size = platform::Size{300, 200};
  auto w = open(std::move(options));
  // Starts at page()'s 400x300.
  ASSERT_TRUE(run_until([&] { return mapped(w) && size_of(w) == std::pair(400, 300); }));
  gtk_window_resize(w->gtk_window(), 100, 100);
  ASSERT_TRUE(run_until([&] { return size_of(w) != std::pair(400, 300); }));
  // GTK settles at the 300x200 minimum instead of the 100x100 asked.
  EXPECT_EQ(size_of(w), std::pair(300, 200));
}

// The page navigates itself to a custom scheme after load; the hook refuses, the scheme handler is
// never called, and the page stays on its start URL, as both the page and url() report.
TEST_F(GtkShellTest, NavigationHookCanRefuseAndThePageStays) {
  add_page("/index.html", R"(<script>
    addEventListener('load', () => setTimeout(() => { location.href = 'vltest://blocked/x'; }, 0));
  </script>)");
  auto config = base_config();
  int blocked_served = 0;
  // Counts requests reaching the scheme, so a refused navigation that still fetched would show
  // here.
  config.schemes["vltest"] = [&](platform::Shell&, const platform::SchemeRequest&) {
    ++blocked_served;
    return platform::SchemeResponse{200, "text/html", {}, "reached"};
  };
  std::vector<std::string> seen;
  auto shell = make_shell(std::move(config));
  auto options = page("main", "index.html");
  options.hooks.on_navigation = [&](platform::Window&, const platform::NavigationRequest& r) {
    seen.push_back(r.url);
    // Refuses only the custom scheme; the first load goes through.
    return r.url.starts_with("vltest:") ? Decision::Deny : Decision::Allow;
  };
  auto w = open(std::move(options));
  // The first request seen is the window's initial load, the second the page's own navigation.
  ASSERT_TRUE(run_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0], "velaro://localhost/index.html");
  EXPECT_EQ(seen[1], "vltest://blocked/x");

  // Asks the page itself where it is, so the check does not rest on the shell's view alone.
  ASSERT_TRUE(w->eval("window.__VLN_IPC__.invoke('where', {href: location.href})"));
  ASSERT_TRUE(run_until([&] { return log_.has("where"); }));
  EXPECT_EQ(log_.named("where").front().args["href"], "velaro://localhost/index.html");
  EXPECT_EQ(w->url(), "velaro://localhost/index.html");
  EXPECT_EQ(blocked_served, 0);
}

// A window-manager close brings CloseRequested then Destroyed and frees the label; close() on a
// handle does the same before it returns; a live label cannot be reused; a handle kept after its
// window is gone still answers.
TEST_F(GtkShellTest, CloseIsAnnouncedThenTheWindowGoesAndItsLabelIsFree) {
  add_page("/index.html", "<p>hi</p>");
  auto config = base_config();
  std::vector<std::pair<std::string, WindowEventKind>> events;
  config.on_window_event = [&](platform::Shell&, platform::Window& w,
                               const platform::WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed) {
      events.emplace_back(w.label(), e.kind);
    }
  };
  auto shell = make_shell(std::move(config));
  auto main = open(page("main", "index.html"));
  auto other = open(page("w1", "index.html"));
  ASSERT_TRUE(run_until([&] { return mapped(main) && mapped(other); }));

  auto duplicate = shell->create_window(page("main", "index.html"));
  ASSERT_FALSE(duplicate.has_value());
  // A live label makes creation fail with this message.
  EXPECT_EQ(duplicate.error(), "a window with the label \"main\" already exists");

  // As when the user closes it from the window manager.
  gtk_window_close(main->gtk_window());
  // These events come through the loop, so wait for both.
  ASSERT_TRUE(run_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0], std::pair(std::string("main"), WindowEventKind::CloseRequested));
  EXPECT_EQ(events[1], std::pair(std::string("main"), WindowEventKind::Destroyed));
  EXPECT_EQ(shell->window("main"), nullptr);
  EXPECT_EQ(shell->windows().size(), 1u);

  ASSERT_TRUE(other->close());
  // No waiting here: close() has produced both events by the time it returns.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], std::pair(std::string("w1"), WindowEventKind::CloseRequested));
  EXPECT_EQ(events[3], std::pair(std::string("w1"), WindowEventKind::Destroyed));
  EXPECT_TRUE(shell->windows().empty());

  // A handle outlives its window harmlessly, and the label can be used again.
  EXPECT_TRUE(main->set_title("late"));
  // set_title on a window that is gone still reports success, and is_focused reports false.
  EXPECT_FALSE(main->is_focused());
  // The label is free again.
  EXPECT_TRUE(open(page("main", "index.html")));
}

// create_window from a worker returns at once with a handle that window() already lists, and a
// second call with the same label fails on that thread; the page is built later on the UI thread,
// and url() can be read from another thread.
TEST_F(GtkShellTest, WindowMadeFromAWorkerIsRegisteredAtOnceAndBuiltOnTheUiThread) {
  add_page("/index.html", "<script>window.__VLN_IPC__.invoke('ready', {});</script>");
  auto shell = make_shell(base_config());
  std::shared_ptr<platform::Window> handle;
  std::string duplicate_error;
  bool listed = false;
  std::thread worker([&] {
    auto made = shell->create_window(page("w1", "index.html"));
    ASSERT_TRUE(made.has_value()) << made.error();
    handle = *made;
    listed = shell->window("w1") == handle;
    auto again = shell->create_window(page("w1", "index.html"));
    if (!again) duplicate_error = again.error();
  });
  worker.join();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(listed);
  EXPECT_EQ(duplicate_error, "a window with the label \"w1\" already exists");

  ASSERT_TRUE(run_until([&] { return log_.has("ready"); }));
  EXPECT_EQ(log_.named("ready").front().label, "w1");
  std::string url_from_worker;
  // A temporary thread joined right away, only to read url() off the UI thread.
  std::thread([&] { url_from_worker = handle->url(); }).join();
  EXPECT_EQ(url_from_worker, "velaro://localhost/index.html");
}

// The first window.open must be refused and return null; the second gives a size and position in
// its features string.
constexpr std::string_view kOpenerPage = R"HTML(<script>
  const denied = window.open('velaro://localhost/deny.html');
  const opened = window.open('velaro://localhost/pop.html', '', 'width=500,height=400,left=30,top=40');
  window.__VLN_IPC__.invoke('opened', {denied: denied === null, opened: opened !== null});
</script>)HTML";

// The hook refuses deny.html, so that page never loads, and otherwise builds window "pop1" at
// 300x200 and returns it. The pop-up loads the requested page, takes the page's 500x400 at 30,40,
// and its first and later calls both arrive labelled "pop1" with its own URL, even after its
// opener has closed.
TEST_F(GtkShellTest, PopUpIsTheHooksWindowAndLoadsTheRequestedPage) {
  add_page("/index.html", kOpenerPage);
  // The first call of a page and the later ones take different roads.
  add_page("/pop.html",
           "<script>window.__VLN_IPC__.invoke('hello', {})"
           ".then(() => window.__VLN_IPC__.invoke('again', {}));</script>");
  add_page("/deny.html", "<script>window.__VLN_IPC__.invoke('denied page loaded', {});</script>");
  std::vector<std::string> requested;
  std::shared_ptr<WebWindow> popup;
  auto shell = make_shell(base_config());
  auto options = page("main", "index.html");
  options.hooks.on_new_window = [&](platform::Window&, const platform::NewWindowRequest& r) {
    requested.push_back(r.url);
    // A default-built response refuses, and the page's window.open gets null.
    if (r.url.ends_with("deny.html")) return platform::NewWindowResponse{};
    auto pop = page("pop1", r.url);
    pop.inner_size = {300, 200};
    // Passes the request's opener on to the new window.
    pop.opener = r.features.opener;
    auto made = shell_->create_window(std::move(pop));
    EXPECT_TRUE(made.has_value());
    popup = std::dynamic_pointer_cast<WebWindow>(*made);
    // Returns the hook's own window, so the page's handle refers to it.
    return platform::NewWindowResponse{platform::NewWindowResponse::Kind::Window, *made};
  };
  auto main = open(std::move(options));
  ASSERT_TRUE(main);

  ASSERT_TRUE(run_until([&] { return log_.has("opened") && log_.has("again"); }));
  EXPECT_EQ(requested, (std::vector<std::string>{"velaro://localhost/deny.html",
                                                 "velaro://localhost/pop.html"}));
  EXPECT_EQ(log_.named("opened").front().args, json({{"denied", true}, {"opened", true}}));
  for (const char* call : {"hello", "again"}) {
    const auto c = log_.named(call).front();
    EXPECT_EQ(c.label, "pop1") << call;
    EXPECT_EQ(c.page_url, "velaro://localhost/pop.html") << call;
  }
  EXPECT_FALSE(log_.has("denied page loaded"));

  // The page's requested size replaces the one the window was built with.
  ASSERT_TRUE(run_until([&] { return mapped(popup) && size_of(popup) == std::pair(500, 400); }));
  // The page's 500x400 has replaced the 300x200 the hook asked for; the position comes from left
  // and top.
  int x = 0, y = 0;
  gtk_window_get_position(popup->gtk_window(), &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(30, 40));

  // The pop-up still calls, as itself, once its opener is gone.
  ASSERT_TRUE(main->close());
  // Runs after the opener has closed.
  ASSERT_TRUE(popup->eval("window.__VLN_IPC__.invoke('alone', {})"));
  ASSERT_TRUE(run_until([&] { return log_.has("alone"); }));
  EXPECT_EQ(log_.named("alone").front().label, "pop1");
}

// The window starts Dark, so the first report has dark true; set_theme(Light) fires the page's
// change listener, giving a second report with dark false; switching to System must also be
// accepted.
TEST_F(GtkShellTest, ThemeSetsThePagesColourSchemePreference) {
  add_page("/index.html", R"(<script>
    const m = matchMedia('(prefers-color-scheme: dark)');
    const tell = () => window.__VLN_IPC__.invoke('scheme', {dark: m.matches});
    tell();
    m.addEventListener('change', tell);
  </script>)");
  auto shell = make_shell(base_config());
  auto options = page("main", "index.html");
  options.theme = platform::Theme::Dark;
  auto w = open(std::move(options));
  ASSERT_TRUE(run_until([&] { return log_.has("scheme"); }));
  ASSERT_TRUE(w->set_theme(platform::Theme::Light));
  ASSERT_TRUE(run_until([&] { return log_.named("scheme").size() == 2; }));
  const auto reports = log_.named("scheme");
  EXPECT_EQ(reports[0].args["dark"], true);
  EXPECT_EQ(reports[1].args["dark"], false);
  ASSERT_TRUE(w->set_theme(platform::Theme::System));
}

// Delivers an event as GTK's main loop would.
void send(GtkWidget* target, GdkEvent* event) {
  // The window gets a reference because gdk_event_free releases it; gtk_main_do_event handles the
  // event at once, so results can be checked right after the call.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(target)));
  event->any.send_event = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void send_key(GtkWidget* target, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.keyval = keyval;
  // Ctrl held, as the zoom shortcuts need.
  event->key.state = GDK_CONTROL_MASK;
  send(target, event);
}

void send_scroll(GtkWidget* target, GdkScrollDirection direction) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.direction = direction;
  // Ctrl held, so the scroll zooms instead of scrolling.
  event->scroll.state = GDK_CONTROL_MASK;
  send(target, event);
}

// Keys go to the toplevel, scrolls to the web view. Each step multiplies or divides by 1.1: plus
// gives 1.1; minus twice gives 1.1/1.1 = 1.0, then 1/1.1 ≈ 0.909; 0 resets to 1.0; scroll up gives
// 1.1 and scroll down 1.0 again.
TEST_F(GtkShellTest, ZoomShortcutsChangeThePageZoom) {
  add_page("/index.html", "<p>zoom</p>");
  auto shell = make_shell(base_config());
  auto options = page("main", "index.html");
  options.zoom_shortcuts = true;
  auto w = open(std::move(options));
  ASSERT_TRUE(run_until([&] { return mapped(w); }));
  GtkWidget* view = GTK_WIDGET(w->web_view());
  auto zoom = [&] { return webkit_web_view_get_zoom_level(w->web_view()); };

  send_key(GTK_WIDGET(w->gtk_window()), GDK_KEY_plus);
  EXPECT_NEAR(zoom(), 1.1, 1e-9);
  send_key(GTK_WIDGET(w->gtk_window()), GDK_KEY_minus);
  send_key(GTK_WIDGET(w->gtk_window()), GDK_KEY_minus);
  EXPECT_NEAR(zoom(), 1 / 1.1, 1e-9);
  send_key(GTK_WIDGET(w->gtk_window()), GDK_KEY_0);
  // Compared exactly, since 0 sets the level rather than scaling it.
  EXPECT_EQ(zoom(), 1.0);
  send_scroll(view, GDK_SCROLL_UP);
  EXPECT_NEAR(zoom(), 1.1, 1e-9);
  send_scroll(view, GDK_SCROLL_DOWN);
  EXPECT_NEAR(zoom(), 1.0, 1e-9);
}

// The file is seeded with 500x400 at 30,40 for "main" and 200x150 for "w1", and only "main" is
// tracked. main opens at its saved size while w1 keeps page()'s 400x300; after main is resized to
// 450x350, shut_down writes the new size with the old position, and w1's entry stays as it was.
TEST_F(GtkShellTest, WindowStateComesBackAndIsSavedOnlyForTrackedLabels) {
  add_page("/index.html", "<p>state</p>");
  const auto file = root_ / "config" / ".window-state.json";
  {
    platform::WindowStateStore store(file);
    // The first four values are width, height, x and y, as read back below.
    store.set("main", {500, 400, 30, 40, false, true, true, false});
    store.set("w1", {200, 150, 0, 0, false, true, true, false});
    ASSERT_TRUE(store.save());
  }
  auto config = base_config();
  config.window_state_file = ".window-state.json";
  config.window_state_filter = [](std::string_view label) { return label == "main"; };
  auto shell = make_shell(std::move(config));
  auto main = open(page("main", "index.html"));
  auto other = open(page("w1", "index.html"));
  ASSERT_TRUE(run_until([&] { return mapped(main) && mapped(other); }));
  ASSERT_TRUE(run_until([&] { return size_of(main) == std::pair(500, 400); }));
  EXPECT_EQ(size_of(other), std::pair(400, 300));

  gtk_window_resize(main->gtk_window(), 450, 350);
  ASSERT_TRUE(run_until([&] { return size_of(main) == std::pair(450, 350); }));
  // Let the configure event that carries the new size arrive.
  ASSERT_TRUE(run_until([&] { return !g_main_context_pending(nullptr); }));
  // The pending events were drained first, so the configure event with the new size has been seen
  // before the state is written here.
  shell->shut_down();

  platform::WindowStateStore saved(file);
  auto state = saved.get("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(std::pair(state->width, state->height), std::pair(450, 350));
  EXPECT_EQ(std::pair(state->x, state->y), std::pair(30, 40));
  // Untracked windows leave what the file had alone.
  EXPECT_EQ(saved.get("w1")->width, 200);
}

}  // namespace
}  // namespace velaro::gtk_test
