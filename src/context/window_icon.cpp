#include "context/window_icon.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "context/assets.h"

namespace velaro::context {

namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::size_t kDirHeader = 6;
constexpr std::size_t kDirEntry = 16;
constexpr std::size_t kInfoHeader = 40;
constexpr std::uint32_t kBiRgb = 0;
// Larger than any icon a desktop asks for; keeps the arithmetic small.
constexpr int kMaxSide = 1024;

bool is_png(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() >= sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

// Nearest-neighbour resampling of 32-bit pixels, as the system scales an icon
// image that is not of the asked size.
std::vector<std::uint8_t> resample(const std::vector<std::uint8_t>& pixels, int w, int h, int to_w,
                                   int to_h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to_w) * to_h * 4);
  for (int y = 0; y < to_h; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * h / to_h);
    for (int x = 0; x < to_w; ++x) {
      const int sx = static_cast<int>(static_cast<long long>(x) * w / to_w);
      const std::size_t from = (static_cast<std::size_t>(sy) * w + sx) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * to_w + x) * 4;
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<IconDirEntry>> read_icon_directory(std::span<const std::uint8_t> ico) {
  if (ico.size() < kDirHeader || u16(ico, 0) != 0 || u16(ico, 2) != 1) return std::nullopt;
  const std::size_t count = u16(ico, 4);
  if (ico.size() < kDirHeader + count * kDirEntry) return std::nullopt;
  std::vector<IconDirEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirHeader + i * kDirEntry;
    IconDirEntry e;
    e.width = ico[at] == 0 ? 256 : ico[at];
    e.height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    e.bit_count = u16(ico, at + 6);
    e.size = u32(ico, at + 8);
    e.offset = u32(ico, at + 12);
    if (e.offset > ico.size() || e.size > ico.size() - e.offset) return std::nullopt;
    e.png = is_png(ico.subspan(e.offset, e.size));
    entries.push_back(e);
  }
  return entries;
}

std::optional<IconDirEntry> choose_icon_entry(std::span<const IconDirEntry> entries, int size) {
  std::optional<IconDirEntry> best;
  for (const auto& e : entries) {
    if (e.png) continue;
    if (!best) {
      best = e;
      continue;
    }
    const int d = std::abs(e.width - size);
    const int best_d = std::abs(best->width - size);
    if (d < best_d || (d == best_d && (e.width > best->width || (e.width == best->width &&
                                                                 e.bit_count > best->bit_count)))) {
      best = e;
    }
  }
  return best;
}

std::optional<IconBitmaps> decode_icon_bitmap(std::span<const std::uint8_t> dib) {
  if (dib.size() < kInfoHeader) return std::nullopt;
  const std::uint32_t header_size = u32(dib, 0);
  const auto width = static_cast<std::int32_t>(u32(dib, 4));
  const auto double_height = static_cast<std::int32_t>(u32(dib, 8));
  const std::uint16_t bit_count = u16(dib, 14);
  const std::uint32_t compression = u32(dib, 16);
  // Icons keep colour and mask stacked, bottom-up: the height counts both.
  if (header_size < kInfoHeader || header_size > dib.size()) return std::nullopt;
  if (width < 1 || width > kMaxSide || double_height < 2 || double_height > 2 * kMaxSide ||
      double_height % 2 != 0) {
    return std::nullopt;
  }
  // Only true-colour bitmaps carry what the window icon needs.
  if (bit_count != 32 || compression != kBiRgb) return std::nullopt;
  const int height = double_height / 2;

  const std::size_t row = static_cast<std::size_t>(width) * 4;
  const std::size_t colour_at = header_size;
  if (dib.size() - colour_at < row * height) return std::nullopt;

  IconBitmaps out;
  out.width = width;
  out.height = height;
  out.colour_bgra.resize(row * height);
  for (int y = 0; y < height; ++y) {
    const auto src = dib.subspan(colour_at + row * (height - 1 - y), row);
    std::copy(src.begin(), src.end(),
              out.colour_bgra.begin() + static_cast<std::ptrdiff_t>(row * y));
  }

  const std::size_t mask_row = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t mask_at = colour_at + row * height;
  if (dib.size() - mask_at >= mask_row * height) {
    std::vector<std::uint8_t> mask(row * height);
    for (int y = 0; y < height; ++y) {
      const auto src = dib.subspan(mask_at + mask_row * (height - 1 - y), mask_row);
      for (int x = 0; x < width; ++x) {
        const bool set = (src[x / 8] >> (7 - x % 8)) & 1;
        const std::uint8_t v = set ? 0xff : 0x00;
        const std::size_t p = row * y + static_cast<std::size_t>(x) * 4;
        mask[p] = mask[p + 1] = mask[p + 2] = v;
      }
    }
    out.mask_bgra = std::move(mask);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> finish_icon_pixels(std::vector<std::uint8_t> colour,
                                                            const std::vector<std::uint8_t>* mask) {
  bool any_alpha = false;
  for (std::size_t i = 3; i < colour.size(); i += 4) any_alpha = any_alpha || colour[i] != 0;
  if (!any_alpha) {
    if (!mask) return std::nullopt;
    const std::size_t pixels = std::min(colour.size(), mask->size()) / 4;
    for (std::size_t p = 0; p < pixels; ++p) colour[p * 4 + 3] = (*mask)[p * 4] == 0 ? 0xff : 0x00;
  }
  for (std::size_t i = 0; i + 3 < colour.size(); i += 4) std::swap(colour[i], colour[i + 2]);
  return colour;
}

std::optional<RgbaImage> load_window_icon(std::span<const std::uint8_t> ico, int system_icon_size) {
  const int size = system_icon_size < 1 ? kDefaultIconSize : std::min(system_icon_size, kMaxSide);
  const auto entries = read_icon_directory(ico);
  if (!entries) return std::nullopt;
  const auto entry = choose_icon_entry(*entries, size);
  if (!entry) return std::nullopt;
  auto bitmaps = decode_icon_bitmap(ico.subspan(entry->offset, entry->size));
  if (!bitmaps) return std::nullopt;

  if (bitmaps->width != size || bitmaps->height != size) {
    bitmaps->colour_bgra =
        resample(bitmaps->colour_bgra, bitmaps->width, bitmaps->height, size, size);
    if (bitmaps->mask_bgra) {
      bitmaps->mask_bgra =
          resample(*bitmaps->mask_bgra, bitmaps->width, bitmaps->height, size, size);
    }
  }
  auto rgba = finish_icon_pixels(std::move(bitmaps->colour_bgra),
                                 bitmaps->mask_bgra ? &*bitmaps->mask_bgra : nullptr);
  if (!rgba) return std::nullopt;
  return RgbaImage{size, size, std::move(*rgba)};
}

std::optional<RgbaImage> default_window_icon(int system_icon_size) {
  return load_window_icon(window_icon_file(), system_icon_size);
}

}  // namespace velaro::context
