// Replacing a file so that readers see the old bytes or the new ones, never
// half of either: write a temporary sibling, flush it to the disk, rename it
// over the file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velaro::util {

// Creates or truncates `path`, writes every byte and flushes it to the disk.
// The error is the system's text.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes);

struct ReplaceFileError {
  enum class Step { CreateFolder, Write, Rename } step;
  std::string message;  // the system's text
};

// Creates the folder of `path` with its parents, writes `bytes` to `temp` with
// write_file_synced and renames `temp` over `path`. `temp` must be in the
// same folder, or the rename is not atomic. On failure `path` is as it was and
// no file is left at `temp` (a folder there is not ours and stays).
std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes);

}  // namespace velaro::util
