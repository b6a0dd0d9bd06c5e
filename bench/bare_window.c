/* The engine's own cost of showing the boot page: a bare GTK + WebKitGTK
 * window with every engine default, the size of velaro's main window.
 *
 *   bare_window URL     (under a display; prints "load-finished MS" on stdout)
 *
 * The page's command interface is a stub whose calls never settle, so the boot
 * page stays in its connecting state, spinner turning, as velaro's does while
 * its server check waits. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char stub[] =
    "Object.defineProperty(window,'__VLN_IPC__',{value:Object.freeze({invoke:function(){"
    "return new Promise(function(){})}})});";

static gint64 started;

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("load-finished %.1f\n", (g_get_monotonic_time() - started) / 1000.0);
    fflush(stdout);
  }
}

int main(int argc, char **argv) {
  started = g_get_monotonic_time();
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fputs("usage: bare_window URL\n", stderr);
    return 2;
  }
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  WebKitUserScript *script =
      webkit_user_script_new(stub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velaro");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
