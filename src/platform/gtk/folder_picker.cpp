#include "platform/gtk/folder_picker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/gtk/desktop_bus.h"
#include "platform/gtk/glib_ref.h"
#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace fs = std::filesystem;

struct FolderPicker::State {
  GtkFileChooserNative* dialog = nullptr;  // our reference; none while closed
  // GTK's own dialog behind it, to bring forward; none when a portal shows it.
  GtkWidget* window = nullptr;
  std::vector<Done> waiting;

  // Every waiting call gets `result`; the next pick shows a new dialog.
  void finish(std::optional<fs::path> result, bool in_response) {
    GtkFileChooserNative* old = std::exchange(dialog, nullptr);
    if (window)
      g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    window = nullptr;
    auto calls = std::exchange(waiting, {});
    if (old) {
      if (in_response) {
        // Released after the emission that is still using it.
        g_idle_add(
            [](gpointer d) -> gboolean {
              g_object_unref(d);
              return G_SOURCE_REMOVE;
            },
            old);
      } else {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(old));
        g_object_unref(old);
      }
    }
    for (auto& done : calls) guarded("folder picker", [&] { done(result); });
  }
};

void FolderPicker::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<FolderPicker::State>*>(data);
  // A response of a dialog already closed, or a second one, answers nothing.
  if (state->dialog != GTK_FILE_CHOOSER_NATIVE(dialog)) return;
  std::optional<fs::path> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      auto path = adopt(g_file_get_path(file.get()));
      if (path) result = fs::path(path.get());
    }
  }
  state->finish(std::move(result), true);
}

namespace {

// The GTK dialog shown that was not among `before`; none when a portal shows
// the dialog (GTK's own then stays hidden).
GtkWidget* new_chooser_window(GList* before) {
  GtkWidget* found = nullptr;
  GList* now = gtk_window_list_toplevels();
  for (GList* l = now; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        !g_list_find(before, l->data))
      found = GTK_WIDGET(l->data);
  }
  g_list_free(now);
  return found;
}

}  // namespace

FolderPicker::FolderPicker() : state_(std::make_shared<State>()) {}

FolderPicker::~FolderPicker() { close(); }

bool FolderPicker::is_open() const { return state_->dialog != nullptr; }

void FolderPicker::pick(const std::string& title, const std::optional<fs::path>& start_folder,
                        GtkWindow* parent, Done done) {
  state_->waiting.push_back(std::move(done));
  if (state_->dialog) {
    if (state_->window) gtk_window_present(GTK_WINDOW(state_->window));
    return;
  }
  // GTK makes its own dialog with the native one.
  GList* before = gtk_window_list_toplevels();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      valid_utf8(title).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (parent) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (start_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder->c_str());
  }
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response),
      std::make_unique<std::shared_ptr<State>>(state_).release(),
      [](gpointer data, GClosure*) {
        std::unique_ptr<std::shared_ptr<State>>(static_cast<std::shared_ptr<State>*>(data));
      },
      GConnectFlags{});
  state_->dialog = dialog;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  state_->window = new_chooser_window(before);
  g_list_free(before);
  if (state_->window) {
    g_object_add_weak_pointer(G_OBJECT(state_->window),
                              reinterpret_cast<gpointer*>(&state_->window));
  }
}

void FolderPicker::close() {
  if (state_->dialog || !state_->waiting.empty()) state_->finish(std::nullopt, false);
}

}  // namespace velaro::platform::gtk
