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

// The abstract-namespace socket name (without the leading NUL) for a user.
std::string single_instance_socket_name(const std::string& identifier, uid_t uid);

}  // namespace velaro::platform::gtk
