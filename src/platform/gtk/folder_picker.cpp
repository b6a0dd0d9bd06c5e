#include "platform/gtk/folder_picker.h"

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/gtk/desktop_bus.h"
#include "platform/gtk/glib_ref.h"
#include "platform/gtk/runtime.h"

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

using PickResult = std::optional<fs::path>;

// Settled exactly once: by the dialog, by a post that never ran, or by shutdown.
struct Pick {
  std::mutex mutex;
  std::optional<std::promise<PickResult>> promise{std::in_place};

  void finish(PickResult value) {
    std::lock_guard lock(mutex);
    if (!promise) return;
    promise->set_value(std::move(value));
    promise.reset();
  }
};

struct UnrunGuard {
  explicit UnrunGuard(std::shared_ptr<Pick> p) : pick(std::move(p)) {}
  UnrunGuard(const UnrunGuard&) = delete;  // a stray copy would settle the pick early
  UnrunGuard& operator=(const UnrunGuard&) = delete;
  std::shared_ptr<Pick> pick;
  bool ran = false;
  ~UnrunGuard() {
    if (!ran) pick->finish(std::nullopt);
  }
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pick = *static_cast<std::shared_ptr<Pick>*>(data);
  PickResult result;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      auto path = adopt(g_file_get_path(file.get()));
      if (path) result = fs::path(path.get());
    }
  }
  pick->finish(std::move(result));
  // Released after the emission that is still using it.
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      dialog);
}

}  // namespace

std::optional<fs::path> pick_folder_dialog(velaro::platform::Runtime& runtime,
                                           const std::string& title,
                                           const std::optional<fs::path>& start_folder,
                                           std::function<GtkWindow*()> parent) {
  if (runtime.on_ui_thread()) {
    // Waiting here would stop the very loop that runs the dialog.
    std::fprintf(stderr, "velaro: the folder picker was called on the UI thread\n");
    return std::nullopt;
  }
  auto pick = std::make_shared<Pick>();
  auto future = pick->promise->get_future();
  std::optional<std::stop_callback<std::function<void()>>> on_shutdown;
  if (auto* gtk_runtime = dynamic_cast<GtkRuntime*>(&runtime)) {
    on_shutdown.emplace(gtk_runtime->shutdown_token(),
                        std::function<void()>([pick] { pick->finish(std::nullopt); }));
  }
  auto guard = std::make_shared<UnrunGuard>(pick);
  runtime.post_to_ui([guard, title = valid_utf8(title), start_folder, parent = std::move(parent)] {
    guard->ran = true;
    GtkWindow* owner = parent ? parent() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (owner) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder->c_str());
    }
    auto holder = std::make_unique<std::shared_ptr<Pick>>(guard->pick);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_folder_response), holder.release(),
        [](gpointer data, GClosure*) {
          std::unique_ptr<std::shared_ptr<Pick>>(static_cast<std::shared_ptr<Pick>*>(data));
        },
        GConnectFlags{});
    // Our reference is dropped once the dialog answers.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  guard.reset();
  try {
    return future.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velaro::platform::gtk
