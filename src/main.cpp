#include "app/run_app.h"
#include "platform/gtk/quit_signals.h"
#include "platform/gtk/run.h"

namespace {

[[noreturn]] void bin_main(int argc, char** argv) {
  velaro::app::run_app([argc, argv](velaro::platform::ShellConfig config) {
    return velaro::platform::gtk::run(std::move(config), argc, argv);
  });
}

// The libraries' own start-up code runs for a while before main (and starts a
// thread): the quit signals are held before any of it.
void hold_signals_first(int, char**, char**) { velaro::platform::gtk::hold_quit_signals(); }
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const hold_signals_at_start)(int, char**, char**) = &hold_signals_first;

}  // namespace

int main(int argc, char** argv) { bin_main(argc, argv); }
