#include "platform/gtk/quit_signals.h"

#include <glib-unix.h>

#include <atomic>
#include <utility>

#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace {

std::atomic<bool> arrived = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void note_quit_signal(int) { arrived.store(true, std::memory_order_relaxed); }

std::function<void()>& quit_action() {
  static std::function<void()> quit;  // UI thread
  return quit;
}

}  // namespace

void hold_quit_signals() {
  // A handler, not a blocked mask: a blocked mask would pass on to every
  // program started from here, which could then not be asked to quit.
  struct sigaction action {};
  action.sa_handler = &note_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kQuitSignals) sigaction(signal, &action, nullptr);
}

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

bool quit_signal_arrived() { return arrived.load(std::memory_order_relaxed); }

}  // namespace velaro::platform::gtk
