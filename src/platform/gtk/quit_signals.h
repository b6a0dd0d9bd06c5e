// SIGTERM, SIGINT and SIGHUP quit the program cleanly at any moment: a
// handler of ours marks them from the start of the program, then GLib's
// brings them to the loop, for the rest of the process, so that no moment is
// left where a signal ends the program by its default action.
#pragma once

#include <csignal>
#include <functional>

namespace velaro::platform::gtk {

inline constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Call first thing in main, before any thread starts: from then on a quit
// signal only marks that it came, whichever thread it reaches.
void hold_quit_signals();

// UI thread. From now on a quit signal runs `quit` on the default main
// context; without one (empty), it is marked as before.
void on_quit_signal(std::function<void()> quit);

// A quit signal came while nobody was there to quit.
bool quit_signal_arrived();

}  // namespace velaro::platform::gtk
