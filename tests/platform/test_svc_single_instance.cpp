#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "platform/gtk/single_instance.h"

using velaro::platform::gtk::single_instance_socket_name;
using velaro::platform::gtk::SingleInstance;
using namespace std::chrono_literals;

using velaro::gtk_test::run_until;

namespace {

// Abstract names are shared by every process of the machine: one per test.
std::string test_identifier() {
  static int n = 0;
  return "vn.velaro.test." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

sockaddr_un address_of(const std::string& name, socklen_t& length) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

std::string frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

// Connects as a client would, sends raw bytes, and gives what came back
// (nothing when the other side closed without a word).
std::string talk(const std::string& name, const std::string& bytes) {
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

struct Received {
  std::vector<std::string> args;
  std::filesystem::path cwd;
};

}  // namespace

TEST(SvcSingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  const std::string id = test_identifier();
  bool handed = true;
  auto first = SingleInstance::acquire(id, {"/usr/bin/velaro"}, "/", handed);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_FALSE(handed);

  std::optional<Received> got;
  (*first)->listen([&](std::vector<std::string> args, std::filesystem::path cwd) {
    got = Received{std::move(args), std::move(cwd)};
  });

  const std::vector<std::string> args = {"/usr/bin/velaro", "tarvik://auth?code=ab&err=x y",
                                         "Tải về"};
  std::optional<std::expected<std::unique_ptr<SingleInstance>, std::string>> second;
  bool second_handed = false;
  std::thread launch(
      [&] { second = SingleInstance::acquire(id, args, "/home/user/thư mục", second_handed); });
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  launch.join();

  ASSERT_TRUE(*second) << second->error();
  EXPECT_EQ(**second, nullptr);
  EXPECT_TRUE(second_handed);
  EXPECT_EQ(got->args, args);
  EXPECT_EQ(got->cwd, std::filesystem::path("/home/user/thư mục"));

  // The name dies with the socket: no stale lock once the first one is gone.
  first->reset();
  auto next = SingleInstance::acquire(id, {}, "/", handed);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
  EXPECT_FALSE(handed);
}

TEST(SvcSingleInstance, MalformedOrOversizedMessagesGetNoAnswer) {
  const std::string id = test_identifier();
  bool handed = false;
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_TRUE(first && *first);
  int calls = 0;
  (*first)->listen([&](std::vector<std::string>, std::filesystem::path) { ++calls; });
  const std::string name = single_instance_socket_name(id, ::geteuid());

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
    std::optional<std::string> answer;
    std::thread client([&] { answer = talk(name, c.bytes); });
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    client.join();
    EXPECT_EQ(*answer, "");
  }
  EXPECT_EQ(calls, 0);

  // Still serving afterwards.
  std::optional<std::string> answer;
  std::thread client([&] { answer = talk(name, frame(R"({"args":["velaro"],"cwd":"/"})")); });
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  client.join();
  EXPECT_EQ(*answer, "k");
  EXPECT_EQ(calls, 1);
}

TEST(SvcSingleInstance, ALaunchOfAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string id = test_identifier();
  bool handed = false;
  auto first = SingleInstance::acquire(id, {"velaro"}, "/", handed);
  ASSERT_TRUE(first && *first);
  int calls = 0;
  (*first)->listen([&](std::vector<std::string>, std::filesystem::path) { ++calls; });
  const std::string name = single_instance_socket_name(id, ::geteuid());
  const std::string message = frame(R"({"args":["velaro","tarvik://auth?code=x"],"cwd":"/"})");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    ::_exit(talk(name, message).empty() ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer";
  EXPECT_EQ(calls, 0);
}

TEST(SvcSingleInstance, NothingIsHandedToANameHeldByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string id = test_identifier();
  const std::string name = single_instance_socket_name(id, ::geteuid());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Squats our name, then reports whether any byte reached it.
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    socklen_t len = 0;
    sockaddr_un a = address_of(name, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 8000) != 1) ::_exit(5);
    int conn = ::accept(fd, nullptr, nullptr);
    char buf[64];
    pollfd q{conn, POLLIN, 0};
    ::_exit(::poll(&q, 1, 8000) == 1 && ::recv(conn, buf, sizeof(buf), 0) > 0 ? 1 : 0);
  }
  ::close(ready[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);

  bool handed = true;
  auto result = SingleInstance::acquire(id, {"velaro", "tarvik://auth?code=secret"}, "/", handed);
  EXPECT_FALSE(result);
  EXPECT_FALSE(handed);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the squatter received the arguments";
}
