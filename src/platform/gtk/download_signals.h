// Downloads that a web view starts: the hooks of its window choose where each
// goes and hear how it ended.
#pragma once

#include <webkit2/webkit2.h>

namespace velaro::platform::gtk {

class WebWindow;

// UI thread, as the engine announces `download` from the view of `window`:
// follows it until it ends. Without a download hook the engine's defaults stand.
void track_download(WebWindow& window, WebKitDownload* download);

}  // namespace velaro::platform::gtk
