// Custom URI schemes: the application pages and the program's private schemes.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// The scheme and host under which application pages are served.
inline constexpr std::string_view kAppScheme = "velaro";
inline constexpr std::string_view kLocalHost = "localhost";

// By the extension of the path; unknown ones are plain bytes.
std::string asset_content_type(std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// The answer to a request for an application page: the asset of the path
// ("/" means "/index.html"), or 404. Only the host "localhost" is served.
SchemeResponse serve_asset(const std::map<std::string, std::string_view>* assets,
                           const SchemeRequest& request, std::string_view host);

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);
// The host of the request's address, empty when it has none.
std::string scheme_request_host(WebKitURISchemeRequest* request);

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

}  // namespace velaro::platform::gtk
