/*
 * Keeps the windows by label and the application event listeners, each behind its own mutex.
 * Windows are made through a caller's factory under the lock, handed out as shared pointers, and
 * unlisted singly or all at once. emit copies the matching listeners under the lock and calls them
 * after releasing it.
 */
#include "platform/shell_parts.h"

#include "platform/guarded.h"
#include "platform/shell.h"

namespace velaro::platform {

std::expected<std::shared_ptr<Window>, std::string> WindowRegistry::add(const std::string& label,
                                                                        const Make& make) {
  if (closed_) return std::unexpected("the shell is shutting down");
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) {
    return std::unexpected("a window with the label \"" + label + "\" already exists");
  }
  auto made = make();
  // A factory error is passed on unchanged, and a successful but null pointer is refused below, so
  // add never lists a null window.
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::unexpected("the window could not be made");
  windows_.emplace(label, *made);
  return made;
}

std::shared_ptr<Window> WindowRegistry::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> WindowRegistry::all() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  out.reserve(windows_.size());
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void WindowRegistry::forget(const Window& window) {
  std::lock_guard lock(mutex_);
  // Comparing addresses keeps a newer window that has since taken the same label, so forgetting an
  // old "main" leaves the new "main" listed.
  if (auto it = windows_.find(window.label()); it != windows_.end() && it->second.get() == &window)
    windows_.erase(it);
}

void WindowRegistry::forget_all() {
  // Freed outside the lock: a window's last reference may reach back here.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> doomed;
  std::lock_guard lock(mutex_);
  doomed.swap(windows_);
}

void AppEvents::emit(Shell& shell, std::string_view event, const std::string& payload) {
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, listener] : listeners_) {
      if (name == event) matching.push_back(listener);
    }
  }
  // Listeners run after the lock is released, so one may call listen or emit without blocking on
  // mutex_.
  for (auto& listener : matching) {
    guarded("app event listener", [&] { listener(shell, payload); });
  }
}

std::vector<std::string> AppEvents::events() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, listener] : listeners_) out.push_back(name);
  return out;
}

}  // namespace velaro::platform
