#include "platform/gtk/run.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gtk/gl_probe.h"
#include "platform/gtk/runtime.h"
#include "platform/gtk/shell_core.h"
#include "platform/gtk/single_instance.h"

namespace velaro::platform::gtk {

std::expected<int, std::string> run(ShellConfig config, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);

  // Before anything else, and before the display is needed: a second launch
  // only hands over its arguments.
  bool handed_over = false;
  auto instance = SingleInstance::acquire(config.identifier, args, cwd, handed_over);
  if (handed_over) return 0;
  if (!instance) return std::unexpected("single instance: " + instance.error());

  // Neither the GL question nor the program's warm-up needs the display:
  // done while it opens, they are ready by the time setup and the first web
  // view want them.
  std::thread early([warm_up = config.warm_up] {
    (void)gl_compositing_enabled();
    if (warm_up) warm_up();
  });
  const bool display = gtk_init_check(&argc, &argv);
  early.join();
  if (!display) return std::unexpected("cannot open the display");

  const ShellPaths paths = default_shell_paths(config.identifier);
  auto shell =
      GtkShell::create(std::move(config), std::make_unique<GtkRuntime>(), paths, std::move(args));
  if (!shell) return std::unexpected(shell.error());

  GtkShell& s = **shell;
  (*instance)->listen([&s](std::vector<std::string> second_args, std::filesystem::path second_cwd) {
    s.handle_second_instance(std::move(second_args), std::move(second_cwd));
  });
  const int code = s.run();
  // No hand-over may reach a shell that is going away.
  instance->reset();
  shell->reset();
  return code;
}

}  // namespace velaro::platform::gtk
