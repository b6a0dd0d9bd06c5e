/* The floor for a page -> native -> page call: a bare WebKitGTK window whose
 * page posts a string to a script message handler that replies at once.
 *
 *   bare_roundtrip URL     (under a display; runs until killed)
 *
 * bench/e2e_roundtrip.py points it at bench/e2e_roundtrip.html on the test
 * site: the same page and clock that time velaro's own channel. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gboolean on_call(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply,
                        gpointer data) {
  (void)manager;
  (void)data;
  /* About the size of velaro's settings_get answer. */
  JSCValue *value = jsc_value_new_string(jsc_value_get_context(message),
                                         "{\"id\":1,\"ok\":true,\"value\":{\"dl_dir\":\"/tmp\",\"theme\":\"auto\"}}");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

static gboolean give_up(gpointer data) {
  (void)data;
  fputs("bare_roundtrip: still running after 300 s\n", stderr);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fputs("usage: bare_roundtrip URL\n", stderr);
    return 2;
  }
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_call), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_timeout_add_seconds(300, give_up, NULL);
  gtk_main();
  return 0;
}
