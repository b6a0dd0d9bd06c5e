#include "dl/transfer.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "dl/content_disposition.h"
#include "dl/file_naming.h"
#include "dl/file_writer.h"
#include "dl/program_state.h"
#include "dl/reserve.h"
#include "model/download_table.h"
#include "model/site.h"
#include "util/charset.h"
#include "util/json.h"
#include "util/text.h"

namespace velaro::dl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonAnswerName = "du-lieu.json";
constexpr std::size_t kMessageChars = 200;

// One transfer. Callbacks of the HTTP client run on the network thread and
// only hand over: naming, file work and finishing run on the runtime's pools,
// so the last reference (and the state it holds) never goes on that thread.
struct Job : std::enable_shared_from_this<Job> {
  platform::Shell* shell = nullptr;
  std::shared_ptr<model::App> app;
  std::string id;
  util::Url url;
  DownloadFolder folder;
  std::string name;

  std::unique_ptr<net::Stream> stream;
  std::string content_type;
  long status = 0;
  std::string body;  // error and JSON answers, read whole up to kMaxAnswerBytes

  std::shared_ptr<FileWriter> writer;
  std::string part;        // within the folder
  std::string final_name;  // within the folder
  std::weak_ptr<WriteLanes> lanes;
  std::weak_ptr<PartFiles> parts;  // lists `part` until the transfer ends
  fs::path final_path;
  std::string shown;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  Job(platform::Shell& s, std::shared_ptr<model::App> a, std::string i, util::Url u)
      : shell(&s), app(std::move(a)), id(std::move(i)), url(std::move(u)) {}

  platform::Runtime& runtime() { return shell->runtime(); }
  // File work goes to the download lanes, never straight to the blocking pool;
  // with the program's state gone, nothing runs any more.
  void spawn_file_work(std::function<void()> task) {
    if (auto l = lanes.lock()) l->push(runtime(), std::move(task));
  }
  model::DownloadTable& table() { return app->download_table; }
  void fail(std::string_view message) { model::set_download_error(table(), id, message); }
  // The ".part" file has been moved, removed or is kept on purpose.
  void part_settled() {
    if (auto list = parts.lock()) list->forget(folder, part);
  }
};

using JobPtr = std::shared_ptr<Job>;

std::string file_name_text(const fs::path& path, std::string_view fallback) {
  const fs::path leaf = path.filename();
  if (leaf.empty()) return std::string(fallback);
  return model::path_text(leaf);
}

void set_name_and_path(Job& job, std::optional<std::uint64_t> total) {
  model::update_download(job.table(), job.id, [&](model::DlEntry& e) {
    e.name = job.shown;
    e.path = model::path_text(job.final_path);
    if (total) e.total = *total;
  });
}

void show_name(Job& job, const fs::path& final_path, std::string_view final_name,
               std::optional<std::uint64_t> total) {
  job.final_path = final_path;
  job.shown = file_name_text(final_path, final_name);
  set_name_and_path(job, total);
}

// Shows the name first, so a folder that refuses the file still shows what it would have
// been; then claims it: the ".part" file is created exclusively, so two transfers never
// share one, and a name taken meanwhile is shown anew.
std::expected<ReservedFile, std::error_code> claim(Job& job, std::string_view final_name,
                                                   std::uint64_t total) {
  show_name(job, join_download_path(job.folder.path, unique_download_name(job.folder, final_name)),
            final_name, total);
  auto reserved = reserve_part_file(job.folder, final_name);
  if (!reserved) return reserved;
  if (reserved->final_path != job.final_path) {
    show_name(job, reserved->final_path, final_name, std::nullopt);
  }
  job.final_name = reserved->final_name;
  job.part = reserved->file_name;
  if (auto list = job.parts.lock()) list->add(job.folder, job.part);
  return reserved;
}

void remove_part(const Job& job) {
  if (!job.part.empty()) ::unlinkat(job.folder.dir(), job.part.c_str(), 0);
}

// The "error" text of a JSON object answer.
std::optional<std::string> json_error_text(std::string_view text) {
  if (auto parsed = util::parse_strict_json(text); parsed && parsed->is_object()) {
    if (auto it = parsed->find("error"); it != parsed->end() && it->is_string()) {
      return util::take_chars(it->get<std::string>(), kMessageChars);
    }
  }
  return std::nullopt;
}

// What happens to an answer once it is known to be past the bound: `past`
// takes the job with what was read so far in `body`; without one the body
// counts as unreadable and dropping the stream ends its transfer.
using PastBound = void (*)(const JobPtr&);

void read_whole(JobPtr job, void (*then)(const JobPtr&), PastBound past) {
  if (job->stream->head().content_length.value_or(0) > kMaxAnswerBytes) {
    if (!past) job->stream.reset();
    job->runtime().spawn([job = std::move(job), then, past] { (past ? past : then)(job); });
    return;
  }
  // Each callback hands its reference on (moves it), so the network thread
  // never holds the last one.
  job->stream->read_async([job, then, past](std::expected<net::Pieces, net::Error> got) mutable {
    std::size_t size = job->body.size();
    if (got) {
      for (const auto& piece : *got) size += piece.size();
    }
    const bool over = got && size > kMaxAnswerBytes;
    if (got && !got->empty() && !over) {
      for (const auto& piece : *got) job->body += piece;
      read_whole(std::move(job), then, past);
      return;
    }
    platform::Runtime& runtime = job->runtime();
    if (over && past) {
      // The stream goes on from here, after what was read.
      for (const auto& piece : *got) job->body += piece;
      runtime.spawn([job = std::move(job), past] { past(job); });
      return;
    }
    if (!got || over) {
      // An unreadable body reads as empty.
      job->body.clear();
      job->body.shrink_to_fit();
    }
    runtime.spawn([job = std::move(job), then] {
      job->stream.reset();
      then(job);
    });
  });
}

void error_answer(const JobPtr& job) {
  job->fail(error_answer_message(job->status, body_text(job->body, job->content_type)));
}

// The page's name, else "du-lieu.json".
std::string json_answer_name(const Job& job) {
  return pick_file_name(job.name, std::string(kJsonAnswerName), std::nullopt);
}

void json_answer(const JobPtr& job) {
  std::string text = body_text(job->body, job->content_type);
  job->body.clear();
  if (auto error = json_error_text(text)) {
    job->fail(*error);
    return;
  }
  job->spawn_file_work([job, final_name = json_answer_name(*job), text = std::move(text)] {
    const std::uint64_t size = text.size();
    auto reserved = claim(*job, final_name, size);
    if (!reserved) {
      model::set_download_write_error(job->table(), job->id, reserved.error());
      return;
    }
    auto written = write_pieces(reserved->fd.get(), net::Pieces{text});
    const std::error_code closed = reserved->fd.close();
    if (!written || closed) {
      // Left in place, as it may hold part of the answer.
      job->part_settled();
      model::set_download_write_error(job->table(), job->id, written ? closed : written.error());
      return;
    }
    finish_download(*job->shell, *job->app, job->id, job->folder, job->part, job->final_name,
                    job->shown, size);
    job->part_settled();
  });
}

// Blocking: the file goes and the entry turns "err".
void drop_file(const JobPtr& job, std::string_view message) {
  if (job->writer) (void)job->writer->close();
  job->stream.reset();
  remove_part(*job);
  job->part_settled();
  job->fail(message);
}

void complete_file(const JobPtr& job) {
  job->stream.reset();
  if (auto closed = job->writer->close(); !closed) {
    remove_part(*job);
    job->part_settled();
    model::set_download_write_error(job->table(), job->id, closed.error());
    return;
  }
  if (job->total != 0 && job->done < job->total) {
    remove_part(*job);
    job->part_settled();
    job->fail("Tệp tải về bị thiếu, hãy thử lại.");
    return;
  }
  finish_download(*job->shell, *job->app, job->id, job->folder, job->part, job->final_name,
                  job->shown, job->done);
  job->part_settled();
}

// Chunks written in one turn on a blocking thread before it lets others go first.
constexpr int kChunksPerTurn = 16;

void drain(const JobPtr& job);

// Blocking pool: hands the pieces to the file, then publishes the count.
// False when the transfer has ended.
bool hand_over(const JobPtr& job, std::expected<net::Pieces, net::Error> got) {
  if (!got) {
    drop_file(job, "Mất kết nối khi đang tải: " + got.error().message);
    return false;
  }
  if (got->empty()) {
    complete_file(job);
    return false;
  }
  if (auto handed = job->writer->write(*got); !handed) {
    drop_file(job, "Không ghi được tệp (ổ đĩa đầy?): " + handed.error().message());
    return false;
  }
  for (const auto& piece : *got) job->done += piece.size();
  model::update_download(job->table(), job->id, [&](model::DlEntry& e) { e.done = job->done; });
  return true;
}

// Blocking pool: writes what has arrived while the last write ran, chunk
// after chunk; once nothing is waiting, the thread is let go and the network
// thread brings the next chunk. A transfer whose write is still running is
// not read, so it pauses at its buffer limit.
void drain(const JobPtr& job) {
  for (int turn = 0; turn < kChunksPerTurn; ++turn) {
    auto got = job->stream->try_read();
    if (!got) {
      job->stream->read_async([job](std::expected<net::Pieces, net::Error> next) mutable {
        Job& owner = *job;
        owner.spawn_file_work([job = std::move(job), next = std::move(next)]() mutable {
          if (hand_over(job, std::move(next))) drain(job);
        });
      });
      return;
    }
    if (!hand_over(job, std::move(*got))) return;
  }
  job->spawn_file_work([job] { drain(job); });
}

// Streams the body to a ".part" under `final_name`: first what was read into
// `body` already, then the rest as it arrives.
void stream_to_file(const JobPtr& job, std::string final_name) {
  job->total = job->stream->head().content_length.value_or(0);
  job->spawn_file_work([job, final_name = std::move(final_name)] {
    auto reserved = claim(*job, final_name, job->total);
    if (!reserved) {
      job->stream.reset();
      job->fail("Không ghi được vào thư mục tải về: " + reserved.error().message());
      return;
    }
    job->writer = std::make_shared<FileWriter>(std::move(reserved->fd));
    if (!job->body.empty()) {
      net::Pieces read{std::exchange(job->body, {})};
      if (!hand_over(job, std::move(read))) return;
    }
    drain(job);
  });
}

// Too long to be read whole: kept as the file it is rather than parsed.
void json_past_bound(const JobPtr& job) { stream_to_file(job, json_answer_name(*job)); }

void file_answer(const JobPtr& job) {
  std::optional<std::string> server_name;
  for (const auto& [key, value] : job->stream->head().headers) {
    if (util::equals_ignoring_ascii_case(key, "Content-Disposition")) {
      server_name = content_disposition_file_name(value);
      break;
    }
  }
  stream_to_file(job, pick_file_name(job->name, server_name, file_name_from_url(job->url)));
}

void answer(const JobPtr& job) {
  const net::ResponseHead& head = job->stream->head();
  job->content_type = content_type_of(head.headers);
  job->status = head.status;
  if (head.status < 200 || head.status > 299) {
    read_whole(job, &error_answer, nullptr);
  } else if (job->content_type.starts_with("application/json") &&
             model::is_allowed_url(job->app->site, job->url)) {
    read_whole(job, &json_answer, &json_past_bound);
  } else {
    file_answer(job);
  }
}

}  // namespace

std::string no_head_message(const net::Error& error) {
  switch (error.kind) {
    case net::ErrorKind::Timeout:
      return "Máy chủ phản hồi quá lâu.";
    case net::ErrorKind::Connect:
      return "Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.";
    case net::ErrorKind::Other:
      break;
  }
  return "Không tải được: " + error.message;
}

std::string content_type_of(const net::Headers& headers) {
  for (const auto& [key, value] : headers) {
    if (!util::equals_ignoring_ascii_case(key, "Content-Type")) continue;
    for (unsigned char c : value) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return {};
    }
    return util::ascii_lowercase(value);
  }
  return {};
}

std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    at = next == std::string_view::npos ? next : at + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (util::trim_white_space(param.substr(0, eq)) != "charset") continue;
    std::string_view value = util::trim_white_space(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

std::string body_text(std::string_view body, std::string_view content_type) {
  return util::decode_text(body, charset_of(content_type));
}

std::string error_answer_message(long status, std::string_view text) {
  if (auto error = json_error_text(text)) return *error;
  return util::take_chars("Máy chủ báo lỗi " + std::to_string(status) + ".", kMessageChars);
}

void run_download(platform::Shell& shell, std::shared_ptr<model::App> app, std::string id,
                  util::Url url, DownloadFolder folder, std::string name,
                  std::optional<std::string> cookie) {
  auto job = std::make_shared<Job>(shell, std::move(app), std::move(id), std::move(url));
  // Weak: a job cut by the quit must not keep the lanes and their queue.
  if (auto state = try_program_state(shell)) {
    job->lanes = state->write_lanes;
    job->parts = state->part_files;
  }
  job->folder = std::move(folder);
  job->name = std::move(name);
  net::Request request;
  request.url = job->url.href();
  if (cookie) request.headers.emplace_back("Cookie", std::move(*cookie));
  request.buffer_limit = kDownloadBufferBytes;
  auto client = job->app->http_client;
  client->open_async(
      request, [job](std::expected<std::unique_ptr<net::Stream>, net::Error> opened) mutable {
        platform::Runtime& runtime = job->runtime();
        if (!opened) {
          runtime.spawn([job = std::move(job), message = no_head_message(opened.error())] {
            job->fail(message);
          });
          return;
        }
        job->stream = std::move(*opened);
        runtime.spawn([job = std::move(job)] { answer(job); });
      });
}

void finish_download(platform::Shell& shell, model::App& app, std::string_view id,
                     const DownloadFolder& folder, const std::string& part,
                     const std::string& final_name, std::string shown_name, std::uint64_t size) {
  auto moved = move_into_place(folder, part, final_name);
  if (!moved) {
    ::unlinkat(folder.dir(), part.c_str(), 0);
    model::set_download_error(app.download_table, id,
                              "Không lưu được tệp: " + moved.error().message());
    return;
  }
  shown_name = file_name_text(*moved, shown_name);
  model::update_download(app.download_table, id, [&](model::DlEntry& e) {
    e.state = model::DlState::Done;
    e.done = size;
    e.total = size;
    e.name = shown_name;
    e.path = model::path_text(*moved);
  });
  notify_download_finished(shell, shown_name);
}

void notify_download_finished(platform::Shell& shell, std::string_view file_name) {
  for (const auto& window : shell.windows()) {
    if (window && window->is_focused()) return;
  }
  // Nothing waits for the answer, which is ignored.
  shell.notify(platform::Notification{"Đã tải xong", std::string(file_name)}, nullptr);
}

}  // namespace velaro::dl
