/* The floor for a page -> native -> page call: a bare WebKitGTK window whose
 * page posts a string to a script message handler that replies at once.
 *
 * Built with RELAY (bare_relay), the page cannot reach the handler: it lives
 * in a script world of its own, and the smallest relay carries each call
 * there and back by DOM events, as velaro's channel must to keep its secrets
 * out of the page. That floor shows what the two worlds cost by themselves.
 * Built with SANDBOXED as well (bare_relay_sandboxed), its web process runs in
 * the engine's bubblewrap sandbox and its view composites without GL, as
 * velaro's do on this machine: the floor for velaro's own engine set-up.
 *
 *   bare_roundtrip URL     (under a display; runs until killed)
 *
 * bench/e2e_roundtrip.py points it at bench/e2e_roundtrip.html on the test
 * site: the same page and clock that time velaro's own channel. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gboolean on_call(WebKitUserContentManager *manager, JSCValue *message,
                        WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  /* About the size of velaro's settings_get answer, with the call's id. */
  long long id = 1;
#ifdef RELAY
  char *text = jsc_value_to_string(message);
  if (sscanf(text, "{\"id\":%lld", &id) != 1) id = 0;
  g_free(text);
#endif
  char answer[128];
  snprintf(answer, sizeof answer,
           "{\"id\":%lld,\"ok\":true,\"value\":{\"dl_dir\":\"/tmp\",\"theme\":\"auto\"}}", id);
  JSCValue *value = jsc_value_new_string(jsc_value_get_context(message), answer);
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
#ifdef RELAY
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", "relay");
  static const char page[] =
      "(function () {"
      "  var calls = new Map(), next = 1;"
      "  document.addEventListener('relay-reply', function (e) {"
      "    var m = JSON.parse(e.detail), c = calls.get(m.id);"
      "    calls.delete(m.id);"
      "    if (m.ok) c[0](m.value); else c[1](m.error);"
      "  });"
      "  window.__VLN_IPC__ = { invoke: function (name, args) {"
      "    return new Promise(function (resolve, reject) {"
      "      var id = next++;"
      "      calls.set(id, [resolve, reject]);"
      "      var text = JSON.stringify({ id: id, cmd: name, args: args });"
      "      document.dispatchEvent(new CustomEvent('relay-call', { detail: text }));"
      "    });"
      "  } };"
      "})();";
  static const char relay[] =
      "(function () {"
      "  var h = window.webkit.messageHandlers.bare;"
      "  document.addEventListener('relay-call', function (e) {"
      "    h.postMessage(e.detail).then(function (r) {"
      "      document.dispatchEvent(new CustomEvent('relay-reply', { detail: r }));"
      "    });"
      "  });"
      "})();";
  WebKitUserScript *scripts[] = {
      webkit_user_script_new(page, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL),
      webkit_user_script_new_for_world(relay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "relay", NULL,
                                       NULL)};
  for (size_t i = 0; i < sizeof scripts / sizeof *scripts; i++) {
    webkit_user_content_manager_add_script(manager, scripts[i]);
    webkit_user_script_unref(scripts[i]);
  }
#else
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
#endif

#ifdef SANDBOXED
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
#endif
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
#ifdef SANDBOXED
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_timeout_add_seconds(300, give_up, NULL);
  gtk_main();
  return 0;
}
