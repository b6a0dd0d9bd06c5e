// Custom URI schemes on WebKitGTK: requests in, responses out.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// The scheme and host under which application pages are served.
inline constexpr std::string_view kAppScheme = "velaro";
inline constexpr std::string_view kLocalHost = "localhost";

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);
// The host of the request's address, empty when it has none.
std::string scheme_request_host(WebKitURISchemeRequest* request);

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

}  // namespace velaro::platform::gtk
