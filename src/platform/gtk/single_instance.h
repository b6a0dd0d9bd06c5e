// One running instance per user: later launches hand their arguments to it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velaro::platform::gtk {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::filesystem::path cwd)>;

  // Either this is the first instance (the object is returned; call listen
  // later) or the arguments were handed to the running one (handed_over is
  // set and nothing is returned). Needs no display.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::string& identifier, const std::vector<std::string>& args,
      const std::filesystem::path& cwd, bool& handed_over);

  // Hand-overs from the same user reach the callback on the default GLib
  // main context; anything else is dropped without an answer.
  void listen(Callback on_second);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Listener;

 private:
  struct Key {};

 public:
  SingleInstance(Key, std::unique_ptr<Listener> listener);

 private:
  std::unique_ptr<Listener> listener_;
};

// The folder of the instance's lock and socket: named after the identifier in
// $XDG_RUNTIME_DIR, else in the user's cache folder. Made 0700 when missing.
std::expected<std::filesystem::path, std::string> single_instance_dir(
    const std::string& identifier);

}  // namespace velaro::platform::gtk
