// The default window icon: the program's icon group, at the desktop's icon size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velaro::context {

inline constexpr int kDefaultIconSize = 32;

// 8 bits a channel, red green blue alpha, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const RgbaImage&) const = default;
};

// One image of an .ico file's directory.
struct IconDirEntry {
  int width = 0;
  int height = 0;
  int bit_count = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  bool png = false;  // a PNG stream instead of a bitmap
};

std::optional<std::vector<IconDirEntry>> read_icon_directory(std::span<const std::uint8_t> ico);

// The bitmap image nearest to size (the larger on a tie); PNG images are skipped.
std::optional<IconDirEntry> choose_icon_entry(std::span<const IconDirEntry> entries, int size);

// An icon bitmap as two 32-bit buffers, rows top to bottom. The mask is the
// 1-bit AND mask widened to pixels: black (0,0,0,0) for 0, white for 1.
struct IconBitmaps {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> colour_bgra;
  std::optional<std::vector<std::uint8_t>> mask_bgra;  // none when the file lacks it
};

std::optional<IconBitmaps> decode_icon_bitmap(std::span<const std::uint8_t> dib);

// colour: BGRA pixels; mask: read the same way, null when it could not be read.
// When no pixel carries alpha, the mask decides opacity (over the shorter of the
// two buffers); then the pixels become RGBA. Nothing when the mask was needed
// but missing.
std::optional<std::vector<std::uint8_t>> finish_icon_pixels(std::vector<std::uint8_t> colour,
                                                            const std::vector<std::uint8_t>* mask);

// The icon of width and height system_icon_size (below 1 means 32) from an
// .ico file; nothing on any failure.
std::optional<RgbaImage> load_window_icon(std::span<const std::uint8_t> ico, int system_icon_size);

// The same from the icon compiled into the program.
std::optional<RgbaImage> default_window_icon(int system_icon_size);

}  // namespace velaro::context
