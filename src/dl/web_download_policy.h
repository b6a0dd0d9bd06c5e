// Downloads that a page starts by itself inside the web view: where they are
// saved, their table entries, the busy element in "main" and the notification.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace velaro::dl {

inline constexpr std::string_view kRingShowScript =
    "try{var r=document.getElementById('ring');if(r)r.hidden=false}catch(e){}";
inline constexpr std::string_view kRingHideScript =
    "try{var r=document.getElementById('ring');if(r)r.hidden=true}catch(e){}";

// UI thread. Refuses (no path) when the download folder cannot be made, and
// when a frame of another origin asks without the user's gesture; the
// answer's id is that of the entry it registered.
platform::DownloadDestination handle_download_requested(platform::Shell& shell,
                                                        const platform::DownloadRequested& event);

// UI thread. Ends the entry that the event's own download registered, while it
// runs; a `download` call of the same address keeps its own. A download that
// failed takes the file it was given along, when that is still a regular file.
void handle_download_finished(platform::Shell& shell, const platform::DownloadFinished& event);

}  // namespace velaro::dl
