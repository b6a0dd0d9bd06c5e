// Printing: the page shown (print_window) and a document the page composes
// (print_html), which a window of its own prints once its fonts and images are
// ready. That window's page comes from the private print scheme.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::app {

inline constexpr std::size_t kMaxPrintBytes = 83'886'080;  // 80 MiB
inline constexpr std::string_view kPrintLabel = "print";
inline constexpr std::string_view kPrintScheme = "vlprint";
inline constexpr std::string_view kPrintPath = "ban-in";
// The document title the print-ready script sets once the page is ready.
inline constexpr std::string_view kPrintReadyMarker = "__VLN_PRINT_READY__";

// The script element added to every printed document.
std::string_view print_ready_script();

// The document with the print-ready script right before its last "</body>"
// (matched exactly, so "</BODY>" does not count), or at its end.
std::string compose_print_page(std::string_view html);

// "Bản in — " and the title trimmed and cut to 80 characters.
std::string print_window_title(std::string_view title);

// The print window's title watcher: on the marker, the window title is set
// back and, the first time only, the page printed.
void watch_print_ready(platform::Window& window, const std::string& new_title,
                       const std::string& window_title, std::atomic<bool>& printed);

// Runs on a worker. Answers through `reply` exactly once: at once when refused,
// else once the print window is built (after a pause when an earlier one goes).
void print_html(platform::Shell& shell, std::string html, std::string title,
                std::function<void(platform::CommandReply)> reply);

// The print dialog for the page of the window labelled `window_label`.
platform::CommandReply print_window(platform::Shell& shell, const std::string& window_label);

// Every request on the print scheme gets the stored page.
platform::SchemeResponse serve_print_page(platform::Shell& shell,
                                          const platform::SchemeRequest& request);

}  // namespace velaro::app
