#include "app/run_app.h"
#include "platform/gtk/run.h"

namespace {

[[noreturn]] void bin_main(int argc, char** argv) {
  velaro::app::run_app([argc, argv](velaro::platform::ShellConfig config) {
    return velaro::platform::gtk::run(std::move(config), argc, argv);
  });
}

}  // namespace

int main(int argc, char** argv) { bin_main(argc, argv); }
