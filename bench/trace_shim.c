/* Marks start-up steps of the program it is preloaded into (bench/startup.py
 * --trace). Each wrapped call appends "NAME MS" to $VELARO_TRACE_FILE, MS
 * counted from $VELARO_TRACE_T0 (CLOCK_MONOTONIC microseconds, taken by the
 * launcher just before exec). Only the first call of each step is marked;
 * the web engine's own processes are not traced.
 *
 *   LD_PRELOAD=trace_shim.so VELARO_TRACE_T0=US VELARO_TRACE_FILE=F velaro */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static long long t0_us;
static int out_fd = -1;

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void mark(const char *name) {
  if (out_fd < 0) return;
  char line[160];
  int n = snprintf(line, sizeof line, "%s %.1f\n", name, (now_us() - t0_us) / 1000.0);
  if (n > 0) (void)!write(out_fd, line, (size_t)n);
}

/* First time only: the steps of interest happen once at start-up. */
#define ONCE(name)                                                    \
  do {                                                                \
    static int done;                                                  \
    if (!__atomic_exchange_n(&done, 1, __ATOMIC_SEQ_CST)) mark(name); \
  } while (0)

#define REAL(ret, fn, ...)         \
  static ret (*real)(__VA_ARGS__); \
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, fn)

__attribute__((constructor)) static void start(void) {
  const char *t0 = getenv("VELARO_TRACE_T0"), *file = getenv("VELARO_TRACE_FILE");
  if (t0 && file) {
    t0_us = atoll(t0);
    out_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  /* Children (the engine's processes, a second launch) run untraced. */
  unsetenv("LD_PRELOAD");
  mark("libraries-loaded");
}

int pthread_join(pthread_t thread, void **ret) {
  REAL(int, "pthread_join", pthread_t, void **);
  int r = real(thread, ret);
  /* The first join before the display opens is the context's thread. */
  ONCE("context-built");
  return r;
}

gboolean gtk_init_check(int *argc, char ***argv) {
  REAL(gboolean, "gtk_init_check", int *, char ***);
  ONCE("gtk-init-begin");
  gboolean r = real(argc, argv);
  ONCE("gtk-init-end");
  return r;
}

WebKitWebContext *webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager *m) {
  REAL(WebKitWebContext *, "webkit_web_context_new_with_website_data_manager",
       WebKitWebsiteDataManager *);
  ONCE("web-context-begin");
  WebKitWebContext *r = real(m);
  ONCE("web-context-end");
  return r;
}

int curl_global_init(long flags) {
  REAL(int, "curl_global_init", long);
  ONCE("http-client-begin");
  int r = real(flags);
  return r;
}

void *curl_multi_init(void) {
  REAL(void *, "curl_multi_init", void);
  void *r = real();
  ONCE("http-client-end");
  return r;
}

GSubprocess *g_subprocess_launcher_spawnv(GSubprocessLauncher *l, const gchar *const *argv,
                                          GError **error) {
  REAL(GSubprocess *, "g_subprocess_launcher_spawnv", GSubprocessLauncher *, const gchar *const *,
       GError **);
  for (const gchar *const *a = argv; a && *a; a++) {
    if (strstr(*a, "WebKitNetworkProcess")) ONCE("network-process-spawn");
    if (strstr(*a, "WebKitWebProcess")) ONCE("web-process-spawn");
  }
  return real(l, argv, error);
}

void gtk_widget_show_all(GtkWidget *w) {
  REAL(void, "gtk_widget_show_all", GtkWidget *);
  ONCE("window-show-begin");
  real(w);
  ONCE("window-show-end");
}

static int committed;

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) {
    committed = 1;
    ONCE("load-committed");
  }
  if (event == WEBKIT_LOAD_FINISHED) ONCE("load-finished");
}

static gboolean first_draw(GtkWidget *w, cairo_t *cr, gpointer data) {
  (void)w, (void)cr, (void)data;
  /* Draws before the commit show the empty view. */
  if (committed) ONCE("view-first-draw");
  return FALSE;
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  REAL(void, "webkit_web_view_load_uri", WebKitWebView *, const gchar *);
  static int hooked;
  if (!hooked) {
    hooked = 1;
    mark("load-uri");
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    g_signal_connect_after(view, "draw", G_CALLBACK(first_draw), NULL);
  }
  real(view, uri);
}

void g_main_loop_run(GMainLoop *loop) {
  REAL(void, "g_main_loop_run", GMainLoop *);
  ONCE("main-loop");
  real(loop);
}
