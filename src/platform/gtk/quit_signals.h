// SIGTERM, SIGINT and SIGHUP quit the program cleanly at any moment: the
// program's entry (main.cpp) marks them from its start, then GLib's handler
// brings them to the loop, for the rest of the process, so that no moment is
// left where a signal ends the program by its default action.
#pragma once

#include <csignal>
#include <functional>

namespace velaro::platform::gtk {

inline constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Before the shell runs: how to ask the entry whether a quit signal came
// before GLib's handler took over.
void take_early_quit_marks(bool (*marked)());

// UI thread. From now on a quit signal runs `quit` on the default main
// context; without one (empty), it is marked as before.
void on_quit_signal(std::function<void()> quit);

// A quit signal came while nobody was there to quit.
bool quit_signal_arrived();

}  // namespace velaro::platform::gtk
