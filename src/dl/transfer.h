// The transfer task of the download command and its finishing step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dl/download_folder.h"
#include "model/app_state.h"
#include "net/http_client.h"
#include "platform/shell.h"
#include "util/url.h"

namespace velaro::dl {

// Bytes a download's stream may hold unread before its transfer pauses.
inline constexpr std::size_t kDownloadBufferBytes = 512 * 1024;

// The most of an error answer or a site's JSON answer read into memory. A
// longer error answer is not read: it counts as one whose body could not be
// read ("Máy chủ báo lỗi {}."). A longer JSON answer is not parsed but saved
// as a file answer is, streamed, under the name a JSON answer gets.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Fetches `url` into the open `folder` for the registered entry `id` and returns at
// once: the request, the pieces and the writes go on through callbacks on the
// network thread and the runtime's pools, so no thread waits for a download.
// The outcome lands in the entry only. `name` is already cleaned (may be empty).
void run_download(platform::Shell& shell, std::shared_ptr<model::App> app, std::string id,
                  util::Url url, DownloadFolder folder, std::string name,
                  std::optional<std::string> cookie);

// Moves the finished ".part" file to its final name within the folder (the
// next free one when that is taken by now), marks the entry "done" and
// notifies; on failure the ".part" goes and the entry turns "err". Blocking.
void finish_download(platform::Shell& shell, model::App& app, std::string_view id,
                     const DownloadFolder& folder, const std::string& part,
                     const std::string& final_name, std::string shown_name, std::uint64_t size);

// The "Đã tải xong" notification with the file name, unless a window of the program has the
// focus. Call without the table lock held; failures are dropped.
void notify_download_finished(platform::Shell& shell, std::string_view file_name);

// The message for a request that got no response head.
std::string no_head_message(const net::Error& error);

// The first Content-Type's value, ASCII-lower-cased; empty when absent or
// holding anything but visible ASCII and tabs.
std::string content_type_of(const net::Headers& headers);

// The charset parameter of a lower-cased Content-Type, unquoted; "" when none.
std::string charset_of(std::string_view content_type);

// A body as text in the charset its Content-Type names (UTF-8 when none),
// what does not decode replaced by U+FFFD.
std::string body_text(std::string_view body, std::string_view content_type);

// The message of an error answer: its JSON `error` string, else
// "Máy chủ báo lỗi {}." with the status; at most 200 characters.
std::string error_answer_message(long status, std::string_view text);

}  // namespace velaro::dl
