// The program's entry links nothing but the C library: it holds the quit
// signals, then loads the module with everything else. Loading GTK and WebKit
// takes the loader a few hundred milliseconds, before any code of ours could
// run if they were linked here; a signal then would end the program.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef VELARO_MODULE_NAME
#error "VELARO_MODULE_NAME names the module file"
#endif
#ifndef VELARO_MODULE_INSTALL_DIR
#error "VELARO_MODULE_INSTALL_DIR is the module's folder relative to the installed program's"
#endif

namespace {

std::atomic<bool> quit_signal_came = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void mark_quit_signal(int) { quit_signal_came.store(true, std::memory_order_relaxed); }

bool quit_signal_marked() { return quit_signal_came.load(std::memory_order_relaxed); }

// A handler, not a blocked mask: a blocked mask would pass on to every program
// started from here, which could then not be asked to quit.
void hold_quit_signals(int, char**, char**) {
  struct sigaction action {};
  action.sa_handler = &mark_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}
// Before any constructor; nothing else is loaded yet but the C library.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const hold_signals_at_start)(int, char**, char**) = &hold_quit_signals;

using ModuleMain = int (*)(int, char**, bool (*)());

// The module sits beside the program in the build tree and in its own folder
// once installed; only the program's own folder counts, never the current
// one or the environment.
bool module_path(char (&path)[PATH_MAX]) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  for (const char* folder : {"", "/" VELARO_MODULE_INSTALL_DIR}) {
    const int length = std::snprintf(path, sizeof path, "%s%s/%s", exe, folder, VELARO_MODULE_NAME);
    if (length > 0 && length < PATH_MAX && access(path, F_OK) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  char path[PATH_MAX];
  if (!module_path(path)) {
    std::fprintf(stderr, "velaro: cannot find %s beside the program or in %s\n", VELARO_MODULE_NAME,
                 VELARO_MODULE_INSTALL_DIR);
    return 1;
  }
  // Global, as if linked here: a preloaded library's RTLD_NEXT lookups then
  // find the module's libraries.
  void* module = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  void* entry = module != nullptr ? dlsym(module, "velaro_module_main") : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "velaro: %s\n", dlerror());
    return 1;
  }
  return reinterpret_cast<ModuleMain>(entry)(argc, argv, &quit_signal_marked);
}
