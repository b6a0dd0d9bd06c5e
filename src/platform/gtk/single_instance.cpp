#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "util/json.h"
#include "util/owned_fd.h"
#include "util/system_error.h"

namespace velaro::platform::gtk {

namespace {

using nlohmann::json;

// Arguments and a folder fit easily; anything bigger is not a launch of ours.
constexpr std::uint32_t kMaxMessage = 1u << 20;
constexpr int kAnswerTimeoutMs = 10'000;
// A launch sends its whole message at once: a client still silent after this
// is not one, and lets its place go.
constexpr guint kConnectionTimeoutMs = 2'000;
// Connections read at once; a further one takes the place of the oldest.
constexpr std::size_t kMaxConnections = 16;
constexpr int kAttempts = 10;
constexpr char kAck = 'k';

using util::OwnedFd;

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

constexpr const char* kSocketName = "socket";
constexpr const char* kLockName = "lock";

// Through the folder already opened and checked, so that the path cannot be
// swapped for another between the check and the use.
std::expected<Address, std::string> socket_address(int dir_fd) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  if (path.size() + 1 > sizeof(a.addr.sun_path)) return std::unexpected("socket path too long");
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative value is to be ignored, as the XDG rules say.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return std::nullopt;
  }
  return cred.uid;
}

std::uint32_t read_length(const std::string& buffer) {
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

std::string frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out += payload;
  return out;
}

enum class HandOver { Done, Gone };

// Sends the launch to whoever listens on the name and waits for its answer.
std::expected<HandOver, std::string> hand_over(const Address& address, const std::string& message) {
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return std::unexpected("cannot create a socket: " + util::system_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return HandOver::Gone;
    return std::unexpected("cannot reach the running instance: " + util::system_error_text(errno));
  }
  // The folder is ours alone; still, our arguments go only to our own user.
  auto uid = peer_uid(fd.get());
  if (!uid || *uid != ::geteuid()) {
    return std::unexpected("the single-instance socket is held by another user");
  }
  timeval timeout{kAnswerTimeoutMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return HandOver::Gone;
      return std::unexpected("cannot hand over to the running instance: " +
                             util::system_error_text(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::unexpected("the running instance did not answer");
    pollfd p{fd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot wait for the running instance: " +
                             util::system_error_text(errno));
    }
    if (r == 0) continue;
    char answer = 0;
    ssize_t n = ::recv(fd.get(), &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && answer == kAck) return HandOver::Done;
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return HandOver::Gone;
    return std::unexpected("the running instance refused the hand-over");
  }
}

struct Launch {
  std::vector<std::string> args;
  std::filesystem::path cwd;
};

std::optional<Launch> parse_launch(std::string_view payload) {
  json doc = json::parse(payload, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto args = doc.find("args");
  auto cwd = doc.find("cwd");
  if (args == doc.end() || !args->is_array() || cwd == doc.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  Launch launch;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_dir(
    const std::string& identifier) {
  // As GLib's user runtime folder: the cache folder stands in when the
  // session has none. Either is the user's own.
  std::optional<std::filesystem::path> base = absolute_env("XDG_RUNTIME_DIR");
  if (!base) base = absolute_env("XDG_CACHE_HOME");
  if (!base) {
    auto home = absolute_env("HOME");
    if (!home) return std::unexpected("no runtime, cache or home folder");
    base = *home / ".cache";
  }
  return *base / identifier;
}

// ---- the first instance's side ---------------------------------------------------

struct SingleInstance::Listener {
  struct Connection {
    Listener* owner = nullptr;
    OwnedFd fd;
    std::string buffer;
    guint watch = 0;
    guint timer = 0;
    ~Connection() {
      if (watch) g_source_remove(watch);
      if (timer) g_source_remove(timer);
    }
  };

  OwnedFd dir;
  OwnedFd fd;
  // Held for the instance's life: the lock says it runs, whatever the socket file.
  OwnedFd lock;
  guint watch = 0;
  Callback on_second;
  // Oldest first.
  std::list<std::unique_ptr<Connection>> connections;

  Listener(OwnedFd d, OwnedFd f, OwnedFd l)
      : dir(std::move(d)), fd(std::move(f)), lock(std::move(l)) {}
  ~Listener() {
    connections.clear();
    if (watch) g_source_remove(watch);
    // Still under the lock, so it is our socket file that goes.
    (void)::unlinkat(dir.get(), kSocketName, 0);
  }

  // Room for one more: the oldest connection that has sent nothing goes,
  // else the oldest, so that no set of idle clients keeps a launch out.
  void make_room() {
    if (connections.size() < kMaxConnections) return;
    auto victim = std::find_if(connections.begin(), connections.end(),
                               [](const auto& c) { return c->buffer.empty(); });
    if (victim == connections.end()) victim = connections.begin();
    connections.erase(victim);
  }

  void drop(Connection* c) {
    connections.remove_if([c](const auto& p) { return p.get() == c; });
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    for (;;) {
      OwnedFd conn(::accept4(self->fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      // Only this user's launches may steer the running program.
      auto uid = peer_uid(conn.get());
      if (!uid || *uid != ::geteuid()) continue;
      self->make_room();
      auto c = std::make_unique<Connection>();
      c->owner = self;
      c->fd = std::move(conn);
      Connection* added = c.get();
      self->connections.push_back(std::move(c));
      // What a launch sent is usually there already.
      if (!self->read_some(added)) continue;
      added->watch =
          g_unix_fd_add(added->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        on_readable, added);
      added->timer = g_timeout_add(kConnectionTimeoutMs, on_timeout, added);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timer = 0;
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    const guint watch = std::exchange(c->watch, 0);
    if (c->owner->read_some(c)) {
      c->watch = watch;
      return G_SOURCE_CONTINUE;
    }
    return G_SOURCE_REMOVE;
  }

  // Reads what has arrived, without waiting. True while the message is
  // incomplete; otherwise the connection has been answered or dropped (and
  // is gone).
  bool read_some(Connection* c) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(c->fd.get(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) break;  // closed or failed before a whole message
      c->buffer.append(chunk, static_cast<std::size_t>(n));
      if (c->buffer.size() < 4) continue;
      const std::uint32_t length = read_length(c->buffer);
      if (length > kMaxMessage || c->buffer.size() > 4 + std::size_t{length}) break;
      if (c->buffer.size() == 4 + std::size_t{length}) {
        finish(c);
        return false;
      }
    }
    drop(c);
    return false;
  }

  void finish(Connection* c) {
    auto launch = parse_launch(std::string_view(c->buffer).substr(4));
    if (launch) {
      const char ack = kAck;
      (void)::send(c->fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    drop(c);
    if (!launch || !on_second) return;
    auto callback = on_second;
    try {
      callback(std::move(launch->args), std::move(launch->cwd));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velaro: second-launch handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "velaro: second-launch handler failed\n");
    }
  }
};

SingleInstance::SingleInstance(Key, std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listen(Callback on_second) {
  listener_->on_second = std::move(on_second);
  if (listener_->watch == 0) {
    listener_->watch =
        g_unix_fd_add(listener_->fd.get(), G_IO_IN, Listener::on_accept, listener_.get());
  }
}

namespace {

// The folder, made for this user alone; one that another user owns or may
// enter is refused rather than used.
std::expected<OwnedFd, std::string> open_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + util::system_error_text(errno));
  }
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected("cannot open " + dir.string() + ": " + util::system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected("cannot examine " + dir.string() + ": " +
                           util::system_error_text(errno));
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(dir.string() + " belongs to another user or is open to others");
  }
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args,
    const std::filesystem::path& cwd, bool& handed_over) {
  handed_over = false;
  auto dir_path = single_instance_dir(identifier);
  if (!dir_path) return std::unexpected(dir_path.error());
  auto dir = open_private_dir(*dir_path);
  if (!dir) return std::unexpected(dir.error());
  auto address = socket_address(dir->get());
  if (!address) return std::unexpected(address.error());
  OwnedFd lock(::openat(dir->get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0)
    return std::unexpected("cannot open the single-instance lock: " +
                           util::system_error_text(errno));

  std::string message;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // The first instance: a socket file left by one that died is stale.
      (void)::unlinkat(dir->get(), kSocketName, 0);
      OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (fd.get() < 0)
        return std::unexpected("cannot create a socket: " + util::system_error_text(errno));
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length) !=
              0 ||
          ::listen(fd.get(), 16) != 0) {
        return std::unexpected("cannot listen for later launches: " +
                               util::system_error_text(errno));
      }
      return std::make_unique<SingleInstance>(
          Key{}, std::make_unique<Listener>(std::move(*dir), std::move(fd), std::move(lock)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected("cannot take the single-instance lock: " +
                             util::system_error_text(errno));
    }
    if (message.empty()) {
      // Arguments are bytes on Linux; what is not UTF-8 travels as U+FFFD.
      json doc = {{"args", args}, {"cwd", cwd.string()}};
      std::string payload = util::to_compact_json(doc);
      if (payload.size() > kMaxMessage)
        return std::unexpected("the arguments are too long to hand over");
      message = frame(payload);
    }
    auto result = hand_over(*address, message);
    if (!result) return std::unexpected(result.error());
    if (*result == HandOver::Done) {
      handed_over = true;
      return nullptr;
    }
    // The running one is not listening yet, or has just gone: try again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  }
  return std::unexpected("another instance holds the single-instance lock but does not answer");
}

}  // namespace velaro::platform::gtk
