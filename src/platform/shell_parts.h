// The jobs the shell layer does besides checking and forwarding its operations:
// the window list, application events, menu handlers and the program's state.
// Each keeps its own lock, held only to copy or change its list.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velaro::platform {

class Shell;
class Window;

// The windows by label.
class WindowRegistry {
 public:
  using Make = std::function<std::expected<std::shared_ptr<Window>, std::string>()>;

  // Lists what `make` gives under `label`; the lock is held meanwhile, so two
  // creations cannot take one label. Refused for a label in use and once closed.
  std::expected<std::shared_ptr<Window>, std::string> add(const std::string& label,
                                                          const Make& make);
  std::shared_ptr<Window> find(std::string_view label);
  std::vector<std::shared_ptr<Window>> all();
  // Unlists the window (only if the label still names it).
  void forget(const Window& window);
  void forget_all();
  // Refuses new windows from here on; false when it was closed already.
  bool close() { return !closed_.exchange(true); }

 private:
  std::atomic<bool> closed_ = false;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

// Application events by name; the listeners run at once on the emitting thread.
class AppEvents {
 public:
  using Listener = std::function<void(Shell&, const std::string& payload)>;
  void listen(std::string_view event, Listener listener) {
    if (!listener) return;
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::string(event), std::move(listener));
  }
  void emit(Shell& shell, std::string_view event, const std::string& payload);
  // The event of each listener, in the order they came.
  std::vector<std::string> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Listener>> listeners_;
};

// No backend makes menus yet; the handlers wait for menus of the desktop.
class MenuHandlers {
 public:
  using Handler = std::function<void(Shell&, const std::string& id)>;
  void add(Handler handler) {
    if (!handler) return;
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Handler> handlers_;
};

// The one value the program hands the shell to keep; the first one given stays.
class StateSlot {
 public:
  void keep(std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
  }
  std::shared_ptr<void> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void drop() {
    // The state may hold windows and closures that reach back here: freed outside the lock.
    std::shared_ptr<void> doomed;
    std::lock_guard lock(mutex_);
    doomed.swap(value_);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<void> value_;
};

}  // namespace velaro::platform
