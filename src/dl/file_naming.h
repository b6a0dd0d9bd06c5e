// Turning names that come from pages, servers and addresses into Windows-safe file names
// that stay inside the download folder, and finding a name that is not taken yet.
#pragma once

#include <filesystem>
#include <functional>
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
// Longest name in bytes when the file system does not say (Linux's NAME_MAX).
inline constexpr std::size_t kNameMaxBytes = 255;

// Composes Vietnamese marks, replaces what Windows refuses, drops format and bidi control
// characters, collapses white space, trims dots and spaces, caps at 150 characters without
// cutting the extension and avoids device names. May give the empty text; callers pick their
// own fallback.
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

// `name` cut to at most `max_bytes` bytes at a character boundary, keeping its extension;
// white space left at the end of the cut stem goes.
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes);

// The name itself (no `n`) or "stem (n).ext", cut so that it and its ".part" fit a file
// system that takes `max_bytes` per name.
std::string download_name_candidate(std::string_view name, std::optional<long> n,
                                    std::size_t max_bytes);

// The first of the candidates for which neither it nor its ".part" is `taken`: the name
// itself, "stem (n).ext" for n in 1..9999, else "stem (<pid>).ext" unchecked.
std::string unique_download_name(std::string_view name, std::size_t max_bytes,
                                 const std::function<bool(const std::string&)>& taken);

// The bytes a name may have in `folder`; kNameMaxBytes when the system cannot say.
std::size_t name_max_bytes(const std::filesystem::path& folder);

// folder + unique_download_name, looking at the folder's entries. Only looks; reserves
// nothing.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view name);

// The name a transfer saves under: the requested name, else the server's, else the
// address's, each cleaned; "tep-tai-ve" when none gives one. Never empty.
std::string pick_file_name(std::string_view requested,
                           const std::optional<std::string>& server_name,
                           const std::optional<std::string>& url_name);

}  // namespace velaro::dl
