/*
 * Tests SingleInstance, which lets the first launch of an identifier own a per-user folder holding
 * a socket and hands later launches' arguments and working directory to it. acquire returns a
 * non-null instance when this process becomes the owner, or null with handed set to true when the
 * arguments reached a running instance. listen installs the callback the owner calls from its main
 * loop. The tests drive that loop with run_until while second launches and raw clients run on
 * other threads. Messages are a four-byte big-endian length followed by JSON with "args" and
 * "cwd"; a good one is answered "k", a bad one gets no reply.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "platform/gtk/single_instance.h"
#include "support/temp_folder.h"

using velaro::platform::gtk::single_instance_dir;
using velaro::platform::gtk::SingleInstance;
using namespace std::chrono_literals;

using velaro::gtk_test::run_until;

namespace {

// Each test has a runtime folder of its own, as a session gives each user one.
std::string test_identifier() {
  // n gives each call a new identifier within this process, and the pid keeps concurrent test
  // processes apart.
  static int n = 0;
  // The folder is made once and shared by every test in the process. XDG_RUNTIME_DIR is set again
  // on each call, so each test starts from this folder even if an earlier one changed the
  // variable.
  static const velaro::testing::TempFolder runtime("velaro-si");
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  return "vn.velaro.test." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

// The socket's path, for a client that talks to it directly.
std::string socket_of(const std::string& id) { return (*single_instance_dir(id) / "socket"); }

// Builds a filesystem (not abstract) socket address whose length counts the path and its
// terminating zero, which the zeroed struct supplies. The path must be shorter than sun_path so
// that the zero fits.
sockaddr_un address_of(const std::string& path, socklen_t& length) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

// Prefixes the payload with its length as four big-endian bytes, e.g. a 20-byte payload gets 00 00
// 00 14.
std::string frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

// Connects as a client would, sends raw bytes, and gives what came back
// (nothing when the other side closed without a word).
std::string talk(const std::string& name, const std::string& bytes) {
  // The result tells four outcomes apart: "no connection" when connect fails, the single byte
  // read, "timeout" when nothing arrived within 8 seconds, and an empty string when the server
  // closed or the read failed.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = 0;
  sockaddr_un a = address_of(name, len);
  std::string answer = "no connection";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    answer.clear();
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 8000) == 1 && ::recv(fd, &c, 1, 0) == 1)
      answer = std::string(1, c);
    else if (p.revents == 0)
      answer = "timeout";
  }
  ::close(fd);
  return answer;
}

// Holds one delivery from the listen callback, so the test thread can check it after run_until
// returns.
struct Received {
  std::vector<std::string> args;
  std::filesystem::path cwd;
};

}  // namespace

// The second acquire runs on another thread while this thread pumps the loop that serves it.
TEST(SvcSingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  const std::string id = test_identifier();
  // handed starts true so the check below shows that acquire really writes false.
  bool handed = true;
  auto first = SingleInstance::acquire(id, {"/usr/bin/velaro"}, "/", handed);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_FALSE(handed);

  std::optional<Received> got;
  (*first)->listen([&](std::vector<std::string> args, std::filesystem::path cwd) {
    got = Received{std::move(args), std::move(cwd)};
  });

  // A URL with query characters and a space, a non-ASCII argument, and a non-ASCII cwd show that
  // both pass unchanged through the JSON message.
  const std::vector<std::string> args = {"/usr/bin/velaro", "tarvik://auth?code=ab&err=x y",
                                         "Tải về"};
  std::optional<std::expected<std::unique_ptr<SingleInstance>, std::string>> second;
  bool second_handed = false;
  std::thread launch(
      [&] { second = SingleInstance::acquire(id, args, "/home/user/thư mục", second_handed); });
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  launch.join();

  ASSERT_TRUE(*second) << second->error();
  // The second launch gets no instance, only handed set to true.
  EXPECT_EQ(**second, nullptr);
  EXPECT_TRUE(second_handed);
  EXPECT_EQ(got->args, args);
  EXPECT_EQ(got->cwd, std::filesystem::path("/home/user/thư mục"));

  // The lock dies with the instance: the socket file it leaves is no obstacle.
  first->reset();
  auto next = SingleInstance::acquire(id, {}, "/", handed);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
  EXPECT_FALSE(handed);
}

// Each malformed message must be closed without the one-byte reply and without a callback call.
// The first case's prefix, 0x7fffffff, is far above the size limit; the last case sends a valid
// frame followed by a stray byte.
TEST(SvcSingleInstance, MalformedOrOversizedMessagesGetNoAnswer) {
  const std::string id = test_identifier();
  bool handed = false;
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_TRUE(first && *first);
  int calls = 0;
  (*first)->listen([&](std::vector<std::string>, std::filesystem::path) { ++calls; });
  const std::string name = socket_of(id);

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length beyond the limit", std::string("\x7f\xff\xff\xff", 4) + "{}"},
      {"not JSON", frame("args=1")},
      {"args not a list", frame(R"({"args":"velaro","cwd":"/"})")},
      {"arg not text", frame(R"({"args":["velaro",1],"cwd":"/"})")},
      {"cwd missing", frame(R"({"args":["velaro"]})")},
      {"more than the frame", frame(R"({"args":[],"cwd":"/"})") + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // talk runs on another thread because it waits on the server, which only runs while run_until
    // pumps the loop here.
    auto answer = std::async(std::launch::async, [&] { return talk(name, c.bytes); });
    ASSERT_TRUE(run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), "");
  }
  EXPECT_EQ(calls, 0);

  // Still serving afterwards.
  auto answer = std::async(std::launch::async,
                           [&] { return talk(name, frame(R"({"args":["velaro"],"cwd":"/"})")); });
  ASSERT_TRUE(run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
  // A well-formed frame afterwards still gets "k" and makes exactly one callback call.
  EXPECT_EQ(answer.get(), "k");
  EXPECT_EQ(calls, 1);
}

// Idle clients, and one that sends half a message and stops: none of them
// may keep a real launch out or hold it up.
TEST(SvcSingleInstance, IdleClientsDoNotHoldUpALaunch) {
  const std::string id = test_identifier();
  bool handed = false;
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_TRUE(first && *first);
  std::optional<Received> got;
  (*first)->listen([&](std::vector<std::string> args, std::filesystem::path cwd) {
    got = Received{std::move(args), std::move(cwd)};
  });
  const std::string name = socket_of(id);
  // Connected from a thread: a connect waits while the backlog is full.
  auto opened = std::async(std::launch::async, [&] {
    // Opens 40 connections and sends the first one only three bytes, less than a length prefix.
    // The loop stops at the first failed connect, so a short vector would show the server refusing
    // connections.
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      socklen_t len = 0;
      sockaddr_un a = address_of(name, len);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) break;
      if (i == 0) (void)::send(fd, "\0\0\1", 3, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    return fds;
  });
  // Waits while pumping, so the server can accept connections whose connect is blocked on a full
  // backlog.
  ASSERT_TRUE(run_until([&] { return opened.wait_for(0s) == std::future_status::ready; }));
  std::vector<int> idle = opened.get();
  ASSERT_EQ(idle.size(), 40u);
  // All of them are taken in before the launch comes.
  run_until([] { return false; }, 200ms);

  const std::vector<std::string> args = {"/usr/bin/velaro", "tarvik://auth?code=0123"};
  std::optional<std::expected<std::unique_ptr<SingleInstance>, std::string>> second;
  bool second_handed = false;
  // This launch must be delivered even with 40 connections already held open.
  std::thread launch([&] { second = SingleInstance::acquire(id, args, "/", second_handed); });
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  launch.join();
  ASSERT_TRUE(*second) << second->error();
  EXPECT_TRUE(second_handed);
  EXPECT_EQ(got->args, args);

  // The idle ones are let go after a short while.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_TRUE(run_until([&] { return ::poll(&p, 1, 0) == 1; })) << "connection still held";
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
}

// Runs only as root, so forked children can switch to another uid. That user first binds the
// abstract name old_abstract and tries to create the instance folder. acquire must still start,
// make the folder with mode 0700, and refuse that user's connection.
TEST(SvcSingleInstance, AnotherUserCanNeitherReachNorBlockTheEndpoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string id = test_identifier();
  const std::filesystem::path dir = *single_instance_dir(id);
  const std::string old_abstract = id + ".single-instance." + std::to_string(::geteuid());

  // Before the program runs, the other user tries to take its place.
  pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // If switching user fails, the child exits with 3, which the status check below treats as
    // failure.
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A leading zero byte in sun_path makes the name abstract; the length counts that byte and the
    // name, with no terminator.
    std::memcpy(a.sun_path + 1, old_abstract.data(), old_abstract.size());
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + old_abstract.size());
    // An abstract name anyone may bind, and our folder, which it may not make.
    const bool bound =
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0;
    // The child succeeds only if it could bind the abstract name but could not create the folder.
    const bool made = ::mkdir(dir.c_str(), 0777) == 0;
    ::_exit(bound && !made ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(squatter, &status, 0), squatter);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  bool handed = true;
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr) << "the program starts";
  EXPECT_FALSE(handed);
  int calls = 0;
  (*first)->listen([&](std::vector<std::string>, std::filesystem::path) { ++calls; });
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Only the owner may enter the folder that holds the socket.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The other user cannot reach the running one.
  const std::string message = frame(R"({"args":["velaro","tarvik://auth?code=x"],"cwd":"/"})");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    ::_exit(talk(socket_of(id), message) == "no connection" ? 0 : 1);
  }
  // Polling waitpid with WNOHANG inside run_until keeps the loop serving while the child tries.
  ASSERT_TRUE(run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user reached the socket";
  EXPECT_EQ(calls, 0);
}

// A pre-made folder with mode 0755 must make acquire fail with a message naming the cause and
// leave handed false. As root, a 0700 folder owned by another uid must fail too.
TEST(SvcSingleInstance, AFolderNotOursAloneIsRefused) {
  const std::string id = test_identifier();
  const std::filesystem::path dir = *single_instance_dir(id);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // chmod after mkdir sets the mode exactly, whatever the umask removed.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  bool handed = true;
  auto open_to_others = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_FALSE(open_to_others);
  EXPECT_NE(open_to_others.error().find("belongs to another user or is open to others"),
            std::string::npos)
      << open_to_others.error();
  EXPECT_FALSE(handed);

  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstance::acquire(id, {"velaro"}, "/", handed)) << "owned by another user";
  }
}

TEST(SvcSingleInstance, WithoutARuntimeFolderTheCacheFolderServes) {
  const std::string id = test_identifier();
  // test_identifier has just set XDG_RUNTIME_DIR, so getenv is non-null. Its value is copied into
  // a string before the variable is unset.
  const std::string runtime = ::getenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_CACHE_HOME", (runtime + "/cache").c_str(), 1);
  // Without a runtime folder, the instance folder is the identifier's subfolder of XDG_CACHE_HOME.
  EXPECT_EQ(*single_instance_dir(id), std::filesystem::path(runtime) / "cache" / id);
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(*single_instance_dir(id), std::filesystem::path(runtime) / "cache" / id);
  bool handed = true;
  // acquire must also work in the fallback folder; both variables are then put back for later
  // tests.
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  EXPECT_TRUE(first && *first);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
}
