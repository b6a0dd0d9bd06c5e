/*
 * Attaches a DownloadTrack record to each download a window's view starts, and ties three engine
 * signals to it. decide-destination asks the window's download hook where the file goes, or
 * cancels it; failed marks it; finished reports the outcome once to the finished hook. The record
 * lives as data on the download object, so every handler reaches it through its data pointer and
 * it is freed with the download. Its shared window reference keeps the window alive while the
 * download lasts.
 */
#include "platform/gtk/download_signals.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "platform/gtk/web_window.h"
#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace {

constexpr const char* kDownloadKey = "velaro-download";
// WebKit writes to the destination with this added, then renames.
constexpr std::string_view kEngineSuffix = ".wkdownload";

// A download's own record, freed with the download object.
struct DownloadTrack {
  std::shared_ptr<WebWindow> window;
  std::string url;
  // The frame and gesture of the navigation that became this download.
  RequestSource source;
  std::filesystem::path path;
  std::string id;
  // Set when the hook gave no path; finished then reports nothing for this download.
  bool refused = false;
  bool failed = false;
  bool reported = false;
};

}  // namespace

void track_download(WebWindow& window, WebKitDownload* download) {
  if (!window.hooks().on_download_requested) return;  // the engine's own defaults
  auto owned = std::make_unique<DownloadTrack>(
      DownloadTrack{window.shared_from_this(), {}, {}, {}, {}, false, false, false});
  DownloadTrack* track = owned.get();
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) track->url = uri;
  }
  track->source = window.source_of(track->url);
  // The destroy notify rebuilds a unique_ptr and lets it go, deleting the record when the download
  // object is finalized.
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, owned.release(), [](gpointer p) {
    std::unique_ptr<DownloadTrack>(static_cast<DownloadTrack*>(p));
  });

  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
                     auto* t = static_cast<DownloadTrack*>(data);
                     DownloadDestination answer;
                     guarded("download hook", [&] {
                       auto& w = *t->window;
                       // The hook gets the suggested name (empty when the engine gave none) and
                       // the length of the engine's temporary suffix, so it can allow for the
                       // extra characters.
                       answer = w.hooks().on_download_requested(
                           w, DownloadRequested{t->url, suggested ? suggested : "",
                                                kEngineSuffix.size(), t->source});
                     });
                     const auto& path = answer.path;
                     if (!path) {
                       t->refused = true;
                       webkit_download_cancel(d);
                       // Returning TRUE tells the engine the destination was decided here, so it
                       // picks none of its own.
                       return TRUE;
                     }
                     t->path = *path;
                     t->id = answer.id;
                     // The hook may hold the name with an empty file of its own.
                     webkit_download_set_allow_overwrite(d, TRUE);
                     webkit_download_set_destination(d, path->c_str());
                     return TRUE;
                   }),
                   track);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                     static_cast<DownloadTrack*>(data)->failed = true;
                   }),
                   track);
  // "finished" follows "failed" too; the hook hears of each download once.
  g_signal_connect(
      download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
        auto* t = static_cast<DownloadTrack*>(data);
        if (t->refused || t->reported) return;
        t->reported = true;
        // The engine calls a body cut short by the server finished.
        if (WebKitURIResponse* response = webkit_download_get_response(d); response && !t->failed) {
          // A content length of 0 means unknown, so only a known length can mark a short body. For
          // example, 1000 expected and 600 received marks the download failed.
          const guint64 expected = webkit_uri_response_get_content_length(response);
          if (expected > 0 && webkit_download_get_received_data_length(d) < expected)
            t->failed = true;
        }
        auto& w = *t->window;
        if (!w.hooks().on_download_finished) return;
        std::filesystem::path path = t->path;
        // When decide-destination stored no path, the engine's destination is used, turned from a
        // file: URI into a local filename. An unconvertible one leaves the path empty.
        if (path.empty()) {
          if (const char* dest = webkit_download_get_destination(d)) {
            auto local =
                adopt(g_str_has_prefix(dest, "file:") ? g_filename_from_uri(dest, nullptr, nullptr)
                                                      : g_strdup(dest));
            if (local.get()) path = local.get();
          }
        }
        guarded("download hook", [&] {
          w.hooks().on_download_finished(w, DownloadFinished{t->url, path, !t->failed, t->id});
        });
      }),
      track);
}

}  // namespace velaro::platform::gtk
