// Everything but the program's entry: main.cpp loads this once the quit
// signals are held.
#include "app/run_app.h"
#include "platform/gtk/quit_signals.h"
#include "platform/gtk/run.h"

extern "C" [[gnu::visibility("default")]] int velaro_module_main(int argc, char** argv,
                                                                 bool (*quit_signal_marked)()) {
  velaro::platform::gtk::take_early_quit_marks(quit_signal_marked);
  velaro::app::run_app([argc, argv](velaro::platform::ShellConfig config) {
    return velaro::platform::gtk::run(std::move(config), argc, argv);
  });
}
