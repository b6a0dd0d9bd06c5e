// HttpClient on libcurl: one multi handle driven by one network thread. Callers
// on any thread hand transfers to that thread through a command queue; a
// blocking open waits on the transfer's own condition variable.
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/text.h"

namespace velaro::net {
namespace {

using Clock = std::chrono::steady_clock;

// Small pieces from the network are merged up to this size, so a reader pays
// one lock per piece rather than one per socket read.
constexpr std::size_t kPieceSize = 256 * 1024;
// A first read this small is likely the whole of a short body.
constexpr std::size_t kSmallRead = 16 * 1024;

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

bool is_token(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Without decoding, a Content-Length is the number of body bytes; a chunked
// body has none.
std::optional<std::uint64_t> content_length_of(const Headers& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (util::equals_ignoring_ascii_case(name, "Transfer-Encoding")) return std::nullopt;
    if (!util::equals_ignoring_ascii_case(name, "Content-Length")) continue;
    std::uint64_t parsed = 0;
    const auto* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
    if (ec == std::errc{} && ptr == end && !value.empty()) length = parsed;
  }
  return length;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::Connect;
    default:
      return ErrorKind::Other;
  }
}

class CurlClient;

// One request. The loop thread owns the curl side; the fields under `mu` are
// shared with the thread that opened it.
struct Transfer : std::enable_shared_from_this<Transfer> {
  CurlClient* client = nullptr;
  std::size_t buffer_limit = 0;

  // Loop thread only, once added.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Clock::time_point last_activity;
  Headers incoming;  // head being received
  bool saw_location = false;

  std::mutex mu;
  std::condition_variable cv;  // open() waits on it for the head or the end
  bool head_ready = false;
  ResponseHead head;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  bool finished = false;
  std::optional<Error> error;
  bool paused = false;  // by back-pressure; set and cleared on the loop thread
  bool resume_posted = false;
  bool abandoned = false;
  OpenCallback on_open;   // open_async's, until the head or the failure
  PiecesCallback reader;  // read_async's, until something is there
  bool deliver_posted = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }
};

class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(ClientOptions options, CURLM* multi) : options_(std::move(options)), multi_(multi) {}
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  std::expected<std::unique_ptr<Stream>, Error> open(const Request& request) override;
  BufferStats buffer_stats() const override { return {buffered_.load(), peak_.load()}; }
  void shut_down() override;

  void open_async(const Request& request, OpenCallback done) override;

  void post_remove(std::shared_ptr<Transfer> t) { post({CommandKind::Remove, std::move(t)}); }
  void post_resume(std::shared_ptr<Transfer> t) { post({CommandKind::Resume, std::move(t)}); }
  void post_deliver(std::shared_ptr<Transfer> t) { post({CommandKind::Deliver, std::move(t)}); }
  // Loop thread: hand a waiting reader its pieces once this pass of the loop
  // has read what the sockets hold, rather than piece by piece.
  void deliver_later(std::shared_ptr<Transfer> t) { to_deliver_.push_back(std::move(t)); }

  void add_buffered(std::size_t n) {
    std::size_t now = buffered_.fetch_add(n) + n;
    std::size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void sub_buffered(std::size_t n) { buffered_.fetch_sub(n); }

 private:
  enum class CommandKind { Add, Remove, Resume, Deliver };
  struct Command {
    CommandKind kind;
    std::shared_ptr<Transfer> transfer;
  };

  void post(Command command) {
    {
      std::lock_guard lock(commands_mu_);
      if (!stopping_) {
        commands_.push_back(std::move(command));
        curl_multi_wakeup(multi_);
        return;
      }
    }
    after_loop(command);
  }

  // What a command still does once the loop has ended: a new transfer ends at
  // once, and a reader of one that shut_down ended gets what is left.
  void after_loop(Command& command) {
    if (command.kind == CommandKind::Add) end_unstarted(*command.transfer);
    if (command.kind == CommandKind::Deliver) handle(command);
  }

  std::expected<std::shared_ptr<Transfer>, Error> prepare(const Request& request);
  static void end_unstarted(Transfer& t);

  void run();
  void handle(Command& command);
  void detach(Transfer& t);
  void finish(const std::shared_ptr<Transfer>& t, std::optional<Error> error);
  int check_read_timeouts();

  ClientOptions options_;
  CURLM* multi_;
  std::mutex commands_mu_;
  std::vector<Command> commands_;                                // guarded by commands_mu_
  bool stopping_ = false;                                        // guarded by commands_mu_
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // loop thread only
  std::vector<std::shared_ptr<Transfer>> to_deliver_;            // loop thread only
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
  std::once_flag shut_down_once_;
};

void hand_open(Transfer& t, OpenCallback open);
void deliver_pieces(Transfer& t);
std::optional<std::expected<Pieces, Error>> take_locked(Transfer& t, bool& resume);

const char* const kClosedMessage = "the HTTP client was closed";

void publish_head(Transfer& t, long status) {
  ResponseHead head;
  head.status = status;
  char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    head.final_url = url;
  }
  head.content_length = content_length_of(t.incoming);
  head.headers = std::move(t.incoming);
  t.incoming.clear();
  OpenCallback open;
  {
    std::lock_guard lock(t.mu);
    t.head = std::move(head);
    t.head_ready = true;
    open = std::move(t.on_open);
    t.on_open = nullptr;
    t.cv.notify_all();
  }
  if (open) hand_open(t, std::move(open));
}

// Called for every header line of every response, redirects included; the
// head that counts is the one curl will not follow.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    t.last_activity = Clock::now();
    {
      std::lock_guard lock(t.mu);
      if (t.head_ready) return length;  // trailers
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t.incoming.clear();
      t.saw_location = false;
      return length;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return length;
      if (status >= 300 && status < 400 && t.saw_location) return length;
      publish_head(t, status);
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.incoming.empty()) {
      t.incoming.back().second.append(" ").append(trim_ows(line));
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (util::equals_ignoring_ascii_case(name, "Location") && !value.empty()) t.saw_location = true;
    t.incoming.emplace_back(std::string(name), std::string(value));
    return length;
  } catch (...) {
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept;

int on_prereq(void* user, char*, char*, int, int) noexcept {
  // The connection is up; from here the read limit covers the wait for the head.
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

class CurlStream final : public Stream {
 public:
  CurlStream(std::shared_ptr<CurlClient> client, std::shared_ptr<Transfer> transfer)
      : client_(std::move(client)), transfer_(std::move(transfer)) {}
  CurlStream(const CurlStream&) = delete;
  CurlStream& operator=(const CurlStream&) = delete;

  ~CurlStream() override {
    bool live = false;
    {
      std::lock_guard lock(transfer_->mu);
      transfer_->abandoned = true;
      live = !transfer_->finished;
      client_->sub_buffered(transfer_->buffered);
      transfer_->pieces.clear();
      transfer_->buffered = 0;
    }
    if (live) client_->post_remove(transfer_);
  }

  const ResponseHead& head() const override { return transfer_->head; }

  void read_async(PiecesCallback done) override {
    auto& t = *transfer_;
    bool post = false;
    {
      std::unique_lock lock(t.mu);
      if (t.reader) {
        lock.unlock();
        done(std::unexpected(Error{ErrorKind::Other, "a read is already waiting"}));
        return;
      }
      t.reader = std::move(done);
      if ((!t.pieces.empty() || t.finished) && !t.deliver_posted) {
        t.deliver_posted = true;
        post = true;
      }
    }
    // Handed over on the loop thread, never inside this call while the loop runs.
    if (post) client_->post_deliver(transfer_);
  }

  std::optional<std::expected<Pieces, Error>> try_read() override {
    auto& t = *transfer_;
    bool resume = false;
    std::optional<std::expected<Pieces, Error>> result;
    {
      std::lock_guard lock(t.mu);
      if (t.reader) return std::unexpected(Error{ErrorKind::Other, "a read is already waiting"});
      result = take_locked(t, resume);
    }
    if (resume) client_->post_resume(transfer_);
    return result;
  }

 private:
  std::shared_ptr<CurlClient> client_;
  std::shared_ptr<Transfer> transfer_;
};

void hand_open(Transfer& t, OpenCallback open) {
  try {
    open(std::make_unique<CurlStream>(t.client->shared_from_this(), t.shared_from_this()));
  } catch (...) {
    // The caller's callback must not throw; nothing can be told from here.
  }
}

// Everything buffered, else the end or the error, else nothing. t.mu held;
// `resume` says the caller must post a resume.
std::optional<std::expected<Pieces, Error>> take_locked(Transfer& t, bool& resume) {
  if (!t.pieces.empty()) {
    Pieces out;
    out.reserve(t.pieces.size());
    for (auto& piece : t.pieces) out.push_back(std::move(piece));
    t.pieces.clear();
    t.client->sub_buffered(t.buffered);
    t.buffered = 0;
    if (t.paused && !t.resume_posted) {
      t.resume_posted = true;
      resume = true;
    }
    return out;
  }
  if (!t.finished) return std::nullopt;
  if (t.error) return std::unexpected(*t.error);
  return Pieces{};
}

// Gives a waiting asynchronous reader what there is. Loop thread, t.mu not held.
void deliver_pieces(Transfer& t) {
  PiecesCallback reader;
  std::expected<Pieces, Error> result;
  bool resume = false;
  {
    std::lock_guard lock(t.mu);
    if (!t.reader) return;
    auto taken = take_locked(t, resume);
    if (!taken) return;
    result = std::move(*taken);
    reader = std::move(t.reader);
    t.reader = nullptr;
  }
  if (resume) t.client->post_resume(t.shared_from_this());
  try {
    reader(std::move(result));
  } catch (...) {
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    t.last_activity = Clock::now();
    bool waiting = false;
    {
      std::lock_guard lock(t.mu);
      if (t.abandoned) return 0;
      if (!t.head_ready) return length;  // body of a redirect or interim response
      if (t.buffered >= t.buffer_limit) {
        // curl keeps this piece and hands it over again on resume.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (!t.pieces.empty() && t.pieces.back().size() + length <= kPieceSize) {
        t.pieces.back().append(data, length);
      } else {
        // Room for the pieces that follow, so appending does not copy again.
        std::string& piece = t.pieces.emplace_back();
        piece.reserve(length < kSmallRead ? length : std::max(length, kPieceSize));
        piece.append(data, length);
      }
      t.buffered += length;
      t.client->add_buffered(length);
      waiting = static_cast<bool>(t.reader);
    }
    if (waiting) t.client->deliver_later(t.shared_from_this());
    return length;
  } catch (...) {
    return 0;
  }
}

CurlClient::~CurlClient() {
  shut_down();
  curl_multi_cleanup(multi_);
}

void CurlClient::shut_down() {
  std::call_once(shut_down_once_, [this] {
    {
      std::lock_guard lock(commands_mu_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    // The loop has ended: what it held and what was still queued belong to this thread now.
    std::vector<Command> queued;
    {
      std::lock_guard lock(commands_mu_);
      queued.swap(commands_);
    }
    std::vector<std::shared_ptr<Transfer>> left;
    for (auto& [easy, t] : active_) left.push_back(t);
    for (auto& t : left) finish(t, Error{ErrorKind::Other, kClosedMessage});
    for (auto& command : queued) after_loop(command);
  });
}

void CurlClient::end_unstarted(Transfer& t) {
  if (t.easy != nullptr) {
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
  }
  OpenCallback open;
  {
    std::lock_guard lock(t.mu);
    if (t.finished) return;
    t.finished = true;
    t.error = Error{ErrorKind::Other, kClosedMessage};
    t.cv.notify_all();
    open = std::move(t.on_open);
    t.on_open = nullptr;
  }
  // One that waits without blocking is told too, so its task can end.
  if (open) {
    try {
      open(std::unexpected(Error{ErrorKind::Other, kClosedMessage}));
    } catch (...) {
    }
  }
}

std::expected<std::shared_ptr<Transfer>, Error> CurlClient::prepare(const Request& request) {
  auto t = std::make_shared<Transfer>();
  t->client = this;
  t->buffer_limit =
      std::max<std::size_t>(request.buffer_limit.value_or(options_.stream_buffer_limit), 1);
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_valid_header_value(value)) {
      return std::unexpected(Error{ErrorKind::Other, "invalid value for the header " + name});
    }
    // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(t->header_list, line.c_str());
    if (grown == nullptr) return std::unexpected(Error{ErrorKind::Other, "out of memory"});
    t->header_list = grown;
  }
  t->easy = curl_easy_init();
  if (t->easy == nullptr) {
    return std::unexpected(Error{ErrorKind::Other, "could not create a transfer"});
  }
  CURL* e = t->easy;
  CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  if (rc != CURLE_OK) return std::unexpected(Error{ErrorKind::Other, curl_easy_strerror(rc)});
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Fewer, larger pieces for large bodies (the curl tool reads 100 KiB at once).
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceSize));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  if (request.timeout) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects);
  // Bodies arrive as sent: no Accept-Encoding is set and nothing is decoded.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // On a multiplexed HTTP/2 connection libcurl may keep buffering a paused
  // transfer's data, which defeats the pause; HTTP/1.1 pauses at the socket.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (t->header_list != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  return t;
}

void CurlClient::open_async(const Request& request, OpenCallback done) {
  auto prepared = prepare(request);
  if (!prepared) {
    done(std::unexpected(prepared.error()));
    return;
  }
  auto& t = *prepared;
  t->on_open = std::move(done);
  post({CommandKind::Add, std::move(t)});
}

std::expected<std::unique_ptr<Stream>, Error> CurlClient::open(const Request& request) {
  auto prepared = prepare(request);
  if (!prepared) return std::unexpected(prepared.error());
  auto t = std::move(*prepared);
  post({CommandKind::Add, t});

  std::unique_lock lock(t->mu);
  t->cv.wait(lock, [&] { return t->head_ready || t->finished; });
  if (!t->head_ready) {
    return std::unexpected(t->error.value_or(Error{ErrorKind::Other, "no response"}));
  }
  lock.unlock();
  return std::make_unique<CurlStream>(shared_from_this(), std::move(t));
}

void CurlClient::run() {
  std::vector<Command> commands;
  for (;;) {
    {
      std::lock_guard lock(commands_mu_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    for (auto& command : commands) handle(command);
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    if (!to_deliver_.empty()) {
      std::vector<std::shared_ptr<Transfer>> batch;
      batch.swap(to_deliver_);
      for (auto& t : batch) deliver_pieces(*t);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto t = it->second;
      const CURLcode result = msg->data.result;
      std::optional<Error> error;
      if (result != CURLE_OK) {
        std::string text = t->error_buffer;
        if (text.empty()) text = curl_easy_strerror(result);
        error = Error{kind_of(result), std::move(text)};
      } else {
        bool ready = false;
        {
          std::lock_guard lock(t->mu);
          ready = t->head_ready;
        }
        if (!ready) {
          long status = 0;
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
          publish_head(*t, status);
        }
      }
      finish(t, std::move(error));
    }

    const int wait_ms = check_read_timeouts();
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
}

void CurlClient::handle(Command& command) {
  auto& t = command.transfer;
  switch (command.kind) {
    case CommandKind::Add: {
      t->last_activity = Clock::now();
      const CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
      if (rc != CURLM_OK) {
        finish(t, Error{ErrorKind::Other, curl_multi_strerror(rc)});
        return;
      }
      active_.emplace(t->easy, t);
      return;
    }
    case CommandKind::Remove:
      if (active_.contains(t->easy)) finish(t, std::nullopt);
      return;
    case CommandKind::Resume: {
      if (!active_.contains(t->easy)) return;
      {
        std::lock_guard lock(t->mu);
        t->paused = false;
        t->resume_posted = false;
      }
      t->last_activity = Clock::now();
      // May call on_body at once with the piece it held back.
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
      return;
    }
    case CommandKind::Deliver: {
      {
        std::lock_guard lock(t->mu);
        t->deliver_posted = false;
      }
      deliver_pieces(*t);
      return;
    }
  }
}

// Takes the transfer off the loop and wakes its reader.
void CurlClient::finish(const std::shared_ptr<Transfer>& t, std::optional<Error> error) {
  if (t->easy != nullptr) {
    if (active_.erase(t->easy) > 0) curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  OpenCallback open;
  {
    std::lock_guard lock(t->mu);
    if (t->finished) return;
    t->finished = true;
    t->error = std::move(error);
    t->cv.notify_all();
    if (!t->head_ready) {
      open = std::move(t->on_open);
      t->on_open = nullptr;
    }
  }
  if (open) {
    try {
      open(std::unexpected(t->error.value_or(Error{ErrorKind::Other, "no response"})));
    } catch (...) {
    }
    return;
  }
  deliver_pieces(*t);
}

// Fails transfers that waited longer than the read limit for their next piece
// and gives how long the loop may sleep before the next one could expire.
int CurlClient::check_read_timeouts() {
  const auto now = Clock::now();
  std::optional<Clock::time_point> next;
  std::vector<std::shared_ptr<Transfer>> expired;
  for (auto& [easy, t] : active_) {
    bool paused = false;
    {
      std::lock_guard lock(t->mu);
      paused = t->paused;
    }
    if (paused) continue;  // waiting on our reader, not on the server
    const auto deadline = t->last_activity + options_.read_timeout;
    if (deadline <= now) {
      expired.push_back(t);
    } else if (!next || deadline < *next) {
      next = deadline;
    }
  }
  for (auto& t : expired) {
    finish(t, Error{ErrorKind::Timeout, "Read timed out: nothing received for " +
                                            std::to_string(options_.read_timeout.count()) + " ms"});
  }
  constexpr int kIdleWaitMs = 60'000;
  if (!next) return kIdleWaitMs;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, kIdleWaitMs));
}

CURLcode global_init() {
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  return once;
}

}  // namespace

void HttpClient::prepare() { (void)global_init(); }

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(ClientOptions options) {
  if (!is_valid_header_value(options.user_agent)) {
    return std::unexpected(std::string("the user agent holds control characters"));
  }
  const CURLcode global = global_init();
  if (global != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not start: ") + curl_easy_strerror(global));
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(std::string("libcurl could not start"));
  auto client = std::make_shared<CurlClient>(std::move(options), multi);
  try {
    client->start();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("could not start the network thread: ") + e.what());
  }
  return client;
}

}  // namespace velaro::net
