/*
 * Brings SIGTERM, SIGINT and SIGHUP to the default main context through GLib Unix signal sources.
 * Until a quit action is set, a signal only sets `arrived`. quit_signal_arrived also asks the
 * entry's early marker, so a signal caught before the sources existed still counts.
 */
#include "platform/gtk/quit_signals.h"

#include <glib-unix.h>

#include <atomic>
#include <utility>

#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace {

std::atomic<bool> arrived = false;

// Stays null until take_early_quit_marks is called.
std::atomic<bool (*)()> early_marks = nullptr;

std::function<void()>& quit_action() {
  static std::function<void()> quit;  // UI thread
  return quit;
}

}  // namespace

void take_early_quit_marks(bool (*marked)()) { early_marks.store(marked); }

void on_quit_signal(std::function<void()> quit) {
  // Never removed: GLib puts the default action back with its last source.
  static const bool installed = [] {
    for (int signal : kQuitSignals) {
      g_unix_signal_add(
          signal,
          +[](gpointer) -> gboolean {
            if (auto& quit = quit_action()) {
              guarded("quit signal", [&] { quit(); });
            } else {
              arrived.store(true, std::memory_order_relaxed);
            }
            return G_SOURCE_CONTINUE;
          },
          nullptr);
    }
    return true;
  }();
  (void)installed;
  quit_action() = std::move(quit);
}

bool quit_signal_arrived() {
  if (arrived.load(std::memory_order_relaxed)) return true;
  auto* marked = early_marks.load();
  return marked != nullptr && marked();
}

}  // namespace velaro::platform::gtk
