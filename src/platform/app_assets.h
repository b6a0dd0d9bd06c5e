// The program's embedded application pages, as every backend serves them.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::platform {

// By the extension of the path; unknown ones are plain bytes.
std::string asset_content_type(std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// The answer for the application page at `path` ("/" means "/index.html"; a
// percent-encoded path may still name a page): the decompressed page with its
// content type, or 404.
SchemeResponse serve_app_asset(const std::map<std::string, std::string_view>* assets,
                               std::string_view path);

}  // namespace velaro::platform
