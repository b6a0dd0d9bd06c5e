// Claiming a free download name on disk, so that two transfers that pick the same name at
// the same moment never share one file, and moving a finished file into place without
// replacing one that appeared there meanwhile. Everything happens beneath the open folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "dl/download_folder.h"

namespace velaro::dl {

struct ReservedFile {
  std::filesystem::path final_path;  // the name claimed
  std::filesystem::path path;        // the file created: final_path, or its ".part"
  std::string final_name;            // the last components of both, within the folder
  std::string file_name;
  OwnedFd fd;  // open for writing, empty file
};

// unique_download_name within the open folder: its entries decide, and its file system's
// byte limit per name.
// `spare_bytes` more are kept free at the end of the name besides its ".part".
std::string unique_download_name(const DownloadFolder& folder, std::string_view name,
                                 std::size_t spare_bytes = 0);

// Picks unique_download_name(folder, name) and creates its ".part" file exclusively; when
// another writer created that ".part" first, takes the next free name. The error is the
// system's (for example no right to write in the folder).
std::expected<ReservedFile, std::error_code> reserve_part_file(const DownloadFolder& folder,
                                                               std::string_view name);

// The same for a file that is written straight to its final path (downloads that the web
// view saves itself): the empty file at the final path holds the name. The writer may add
// `suffix_bytes` to the name meanwhile.
std::expected<ReservedFile, std::error_code> reserve_download_file(const DownloadFolder& folder,
                                                                   std::string_view name,
                                                                   std::size_t suffix_bytes = 0);

// Renames `from` to `to` within the folder without ever replacing what exists at `to`; when
// something does, moves to the next free name instead, and so on. Gives the path the file
// now has.
std::expected<std::filesystem::path, std::error_code> move_into_place(const DownloadFolder& folder,
                                                                      const std::string& from,
                                                                      const std::string& to);

}  // namespace velaro::dl
