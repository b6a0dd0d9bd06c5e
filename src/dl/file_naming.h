// Turning names that come from pages, servers and addresses into Windows-safe file names
// that stay inside the download folder, and finding a name that is not taken yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/url.h"

namespace velaro::dl {

// Longest cleaned name, in characters.
inline constexpr std::size_t kFileNameMaxChars = 150;
// Longest extension, in bytes, dot included.
inline constexpr std::size_t kExtensionMaxBytes = 12;
// Appended to the whole file name while a transfer writes it.
inline constexpr std::string_view kPartSuffix = ".part";

// Composes Vietnamese marks, replaces what Windows refuses, collapses white space, trims dots
// and spaces, caps at 150 characters without cutting the extension and avoids device names.
// May give the empty text; callers pick their own fallback.
std::string sanitize_file_name(std::string_view text);

// (stem, extension): the extension is empty or starts at the last dot; stem + extension = name.
std::pair<std::string, std::string> split_extension(std::string_view name);

// The last non-empty path segment, percent-decoded; none for opaque addresses, empty
// segments and names ending in ".php". Not cleaned.
std::optional<std::string> file_name_from_url(const util::Url& url);

// At most four cleaned folder levels of `sub` ("/" or "\" between them); never absolute and
// never climbing out of the folder it is joined to. Possibly empty.
std::filesystem::path safe_sub_path(std::string_view sub);

std::filesystem::path join_download_path(const std::filesystem::path& folder,
                                         std::string_view name);

// The path with ".part" appended to its text.
std::filesystem::path part_path(const std::filesystem::path& path);

// folder + name when neither it nor its ".part" exists, else "stem (n).ext" for the first
// free n in 1..9999, else "stem (<pid>).ext" unchecked. Only looks; reserves nothing.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view name);

// The name a transfer saves under: the requested name, else the server's, else the
// address's, each cleaned; "tep-tai-ve" when none gives one. Never empty.
std::string pick_file_name(std::string_view requested,
                           const std::optional<std::string>& server_name,
                           const std::optional<std::string>& url_name);

}  // namespace velaro::dl
