// The folder-picker dialog: one at a time, answered by the user's response on
// the UI thread; no thread waits for it.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velaro::platform::gtk {

class FolderPicker {
 public:
  // The chosen folder; nothing when cancelled or when the choice is not a local path.
  using Done = std::function<void(std::optional<std::filesystem::path>)>;

  FolderPicker();
  // Closes the dialog (close()).
  ~FolderPicker();
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  // UI thread. Shows the dialog, or, while it is open, brings it forward;
  // `done` gets the answer of the dialog open then, once. The title, the start
  // folder and the parent count only for a dialog shown by this call.
  void pick(const std::string& title, const std::optional<std::filesystem::path>& start_folder,
            GtkWindow* parent, Done done);
  // UI thread. Takes the open dialog away: every waiting call gets nothing.
  void close();
  bool is_open() const;

 private:
  struct State;
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);
  std::shared_ptr<State> state_;
};

}  // namespace velaro::platform::gtk
