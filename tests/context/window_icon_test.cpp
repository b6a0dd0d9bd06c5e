/*
 * Tests the window icon reader on .ico files built in memory. put16 and put32 write little-endian
 * fields; make_dib writes a 40-byte bitmap header with doubled height, bottom-up BGRA rows and a
 * 1-bit mask; make_ico wraps the images in a directory of 16-byte entries. The tests cover the
 * pixel rule for alpha and mask, the choice of the nearest bitmap image, scaling, broken files,
 * and the built-in icon.
 */
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "context/assets.h"

namespace velaro::context {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Bgra = std::array<std::uint8_t, 4>;

// Both helpers write little-endian, the byte order of .ico and bitmap header fields.
void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}

// One image of a test .ico: every pixel `fill`, except the top row, which is
// `top`; mask bits set (transparent) for the first 13 columns.
struct TestImage {
  // Width and height in pixels; 256 is written as 0 in the directory.
  int size;
  Bgra fill;
  Bgra top;
  // A PNG image is stored as an 8-byte PNG signature plus two zero bytes, enough to be recognised
  // but not read.
  bool png = false;
  int bit_count = 32;
};

// The bitmap header's 40 bytes are: size, width, height, planes, bit count, then six zero fields.
Bytes make_dib(const TestImage& img) {
  Bytes b;
  put32(b, 40);
  put32(b, img.size);
  // The height is doubled because the colour rows and the mask rows are stacked in one bitmap.
  put32(b, 2 * img.size);
  put16(b, 1);
  put16(b, img.bit_count);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  // Rows go bottom-up, so the top row (y == 0) is written last.
  for (int y = img.size - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < img.size; ++x) {
      const Bgra& p = y == 0 ? img.top : img.fill;
      b.insert(b.end(), p.begin(), p.end());
    }
  }
  // The mask has 1 bit per pixel, with each row padded to 4 bytes: 16 or 32 pixels give 4 bytes,
  // 48 or 64 give 8.
  const int mask_row = (img.size + 31) / 32 * 4;
  for (int y = 0; y < img.size; ++y) {
    Bytes row(mask_row, 0);
    // Bits are most significant first, so the 13 set columns make the bytes 0xFF and 0xF8.
    for (int x = 0; x < 13 && x < img.size; ++x) row[x / 8] |= 0x80 >> (x % 8);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes make_ico(const std::vector<TestImage>& images) {
  std::vector<Bytes> data;
  for (const auto& img : images) {
    data.push_back(img.png ? Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}
                           : make_dib(img));
  }
  Bytes ico;
  // Directory header fields: reserved 0, type 1 for an icon, then the image count.
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, static_cast<unsigned>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto dim = static_cast<std::uint8_t>(images[i].size == 256 ? 0 : images[i].size);
    ico.push_back(dim);
    ico.push_back(dim);
    // Colour count and a reserved byte, both 0; then planes 1 and the bit count.
    ico.push_back(0);
    ico.push_back(0);
    put16(ico, 1);
    put16(ico, images[i].bit_count);
    put32(ico, static_cast<std::uint32_t>(data[i].size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(data[i].size());
  }
  for (const auto& d : data) ico.insert(ico.end(), d.begin(), d.end());
  return ico;
}

// Reads one RGBA pixel, with rows top first and 4 bytes per pixel.
std::array<std::uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {img.rgba[at], img.rgba[at + 1], img.rgba[at + 2], img.rgba[at + 3]};
}

// finish_icon_pixels swaps BGRA to RGBA. If any pixel has nonzero alpha, every alpha is kept as it
// is. Otherwise a mask with 4 bytes per pixel sets the alpha: a first byte of 0 gives 255, and
// anything else gives 0. Without such a mask there is no icon.
TEST(IconPixels, RulesForAlphaMaskAndByteOrder) {
  const Bytes white_black = {255, 255, 255, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes colour;
    std::optional<Bytes> mask;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"real alpha is kept, the mask ignored",
       {1, 2, 3, 200, 4, 5, 6, 0},
       Bytes{0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{3, 2, 1, 200, 6, 5, 4, 0}},
      {"real alpha needs no mask",
       {1, 2, 3, 9, 4, 5, 6, 0},
       std::nullopt,
       Bytes{3, 2, 1, 9, 6, 5, 4, 0}},
      {"no alpha: opaque where the mask is black",
       {1, 2, 3, 0, 4, 5, 6, 0},
       white_black,
       Bytes{3, 2, 1, 0, 6, 5, 4, 255}},
      {"only the mask's first byte counts",
       {1, 2, 3, 0, 4, 5, 6, 0},
       Bytes{0, 255, 255, 255, 1, 0, 0, 0},
       Bytes{3, 2, 1, 255, 6, 5, 4, 0}},
      {"shorter mask: the rest stays transparent",
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       Bytes{0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 0}},
      {"longer mask: only the colour's pixels",
       {1, 2, 3, 0},
       Bytes{0, 0, 0, 0, 255, 0, 0, 0},
       Bytes{3, 2, 1, 255}},
      {"no alpha and no mask: no icon", {1, 2, 3, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A missing mask is passed as nullptr.
    EXPECT_EQ(finish_icon_pixels(c.colour, c.mask ? &*c.mask : nullptr), c.expected) << c.name;
  }
}

TEST(IconChoice, NearestBitmapImage) {
  const std::vector<IconDirEntry> entries = {{16, 16, 32, 0, 0, false}, {24, 24, 32, 0, 0, false},
                                             {32, 32, 32, 0, 0, false}, {48, 48, 32, 0, 0, false},
                                             {64, 64, 32, 0, 0, false}, {256, 256, 32, 0, 0, true}};
  struct Case {
    int size;
    int width;
  };
  // 40 lies 8 from both 32 and 48 and takes 48; 56 takes 64 the same way; 300 is nearest the 256
  // image, but that image is a PNG, so 64 is chosen.
  const Case cases[] = {{48, 48},           {32, 32}, {16, 16}, {1, 16}, {40, 48} /* tie: larger */,
                        {56, 64} /* tie */, {300, 64} /* PNG skipped */};
  for (const auto& c : cases) {
    const auto chosen = choose_icon_entry(entries, c.size);
    ASSERT_TRUE(chosen) << c.size;
    EXPECT_EQ(chosen->width, c.width) << c.size;
  }
  const std::vector<IconDirEntry> only_png = {{32, 32, 32, 0, 0, true}};
  EXPECT_FALSE(choose_icon_entry(only_png, 32));
}

TEST(WindowIcon, TakesTheImageOfTheAskedSizeTopRowFirst) {
  // Colours are in BGRA order, so red here reads back as RGBA {0,0,255,255}.
  const Bgra red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, grey{9, 9, 9, 128};
  const Bytes ico = make_ico({{16, red, red}, {32, green, grey}, {48, blue, grey}, {64, red, red}});

  const auto icon = load_window_icon(ico, 48);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48);
  EXPECT_EQ(icon->height, 48);
  ASSERT_EQ(icon->rgba.size(), 48u * 48 * 4);
  // Pixel (0,0) is the grey top row; its alpha of 128 is real, so the mask is ignored.
  EXPECT_EQ(pixel(*icon, 0, 0), (std::array<std::uint8_t, 4>{9, 9, 9, 128}));  // top row
  EXPECT_EQ(pixel(*icon, 47, 47), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

  // Below 1 means the default size.
  const auto fallback = load_window_icon(ico, 0);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->width, 32);
  // The default size is 32, so the green image is taken.
  EXPECT_EQ(pixel(*fallback, 5, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST(WindowIcon, ScalesTheNearestImageWhenNoneFits) {
  const Bgra blue{255, 0, 0, 255};
  const Bytes ico = make_ico({{32, blue, blue}, {48, blue, blue, /*png=*/true}});
  // The 48 image is a PNG and is skipped, so the 32 bitmap is scaled up to 48, keeping its blue as
  // RGBA {0,0,255,255}.
  const auto icon = load_window_icon(ico, 48);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48);
  EXPECT_EQ(icon->rgba.size(), 48u * 48 * 4);
  EXPECT_EQ(pixel(*icon, 40, 40), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(WindowIcon, MaskGivesOpacityWhenNoPixelHasAlpha) {
  const Bgra no_alpha{10, 20, 30, 0};
  const auto icon = load_window_icon(make_ico({{32, no_alpha, no_alpha}}), 32);
  ASSERT_TRUE(icon);
  // Mask bits (most significant first) are set in columns 0 to 12.
  EXPECT_EQ(pixel(*icon, 8, 3), (std::array<std::uint8_t, 4>{30, 20, 10, 0}));
  EXPECT_EQ(pixel(*icon, 12, 3), (std::array<std::uint8_t, 4>{30, 20, 10, 0}));
  EXPECT_EQ(pixel(*icon, 13, 3), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
}

// Drops the last n bytes of a one-image .ico, keeping its directory consistent,
// so that the bitmap reader (not the directory check) meets the short data.
Bytes cut(Bytes ico, std::size_t n) {
  // Image data starts at 22 (the 6-byte header plus one 16-byte entry); the entry's size field
  // sits 8 bytes into the entry, at offset 14.
  ico.resize(ico.size() - n);
  const auto size = static_cast<std::uint32_t>(ico.size() - 22);
  for (int i = 0; i < 4; ++i) ico[14 + i] = (size >> (8 * i)) & 0xff;
  return ico;
}

TEST(WindowIcon, BrokenFilesGiveNoIcon) {
  const Bgra c{1, 2, 3, 255};
  const Bgra no_alpha{1, 2, 3, 0};
  const Bytes truncated =
      cut(make_ico({{32, c, c}}), 4 * 32 + 32 * 32 * 2);                    // into the colour rows
  // 16 mask rows of 4 bytes each are 64 bytes, exactly the mask.
  const Bytes no_mask = cut(make_ico({{16, no_alpha, no_alpha}}), 16 * 4);  // the whole mask
  Bytes past_end = make_ico({{32, c, c}});
  past_end.resize(past_end.size() - 1);  // directory claims more than there is

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"not an icon", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"truncated pixels", truncated},
      {"8-bit image", make_ico({{32, c, c, false, 8}})},
      {"only a PNG image", make_ico({{32, c, c, true}})},
      {"no alpha and the mask cut off", no_mask},
      {"image past the end of the file", past_end},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(load_window_icon(bytes, 32)) << name;
}

TEST(WindowIcon, BuiltInIconHasEveryImageAsBitmap) {
  // The built-in icon's directory lists six bitmap images, each 32 bits, from 16 to 256 pixels.
  const auto entries = read_icon_directory(window_icon_file());
  ASSERT_TRUE(entries);
  std::vector<int> sizes;
  for (const auto& e : *entries) {
    sizes.push_back(e.width);
    EXPECT_FALSE(e.png) << e.width;
    EXPECT_EQ(e.bit_count, 32) << e.width;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  for (int size : {32, 48}) {
    const auto icon = default_window_icon(size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    // Rounded corners are clear, the middle of the tile is opaque.
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0) << size;
    // size / 8 down from the top at the middle column lies inside the tile, away from the clear
    // corners.
    EXPECT_EQ(pixel(*icon, size / 2, size / 8)[3], 255) << size;
  }
}

}  // namespace
}  // namespace velaro::context
