// Serving the embedded application pages, as every backend does.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>

#include "platform/app_assets.h"

namespace velaro::platform {
namespace {

std::string compress(std::string_view text) {
  // Allocates the worst-case size, then shrinks to what the encoder actually wrote.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AppAssets, ServesThePageOfThePathWithItsType) {
  // assets holds only string_views, so the compressed bytes live in a list, whose elements stay in
  // place as more are added.
  std::list<std::string> stored;
  std::map<std::string, std::string_view> assets;
  auto add = [&](const std::string& path, std::string_view text) {
    assets[path] = stored.emplace_back(compress(text));
  };
  add("/index.html", "<p>boot</p>");
  add("/logo.svg", "<svg/>");
  add("/a b.css", "p{}");
  add("/data.bin", "raw");
  // This entry is stored without compression, so decoding it fails.
  assets["/broken.html"] = "not brotli";

  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  // An empty path and / both serve index.html, and the leading slash is optional. %20 is decoded,
  // unknown extensions get a generic type, and a path that goes past a file name is not found.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<p>boot</p>"},
      {"", 200, "text/html; charset=utf-8", "<p>boot</p>"},
      {"/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"/a%20b.css", 200, "text/css; charset=utf-8", "p{}"},
      {"/data.bin", 200, "application/octet-stream", "raw"},
      {"/missing.html", 404, "text/plain; charset=utf-8", "not found"},
      {"/index.html/", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SchemeResponse r = serve_app_asset(&assets, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body, c.body);
  }
  const SchemeResponse broken = serve_app_asset(&assets, "/broken.html");
  EXPECT_EQ(broken.status, 500);
  // A decoding failure gives 500, with a body naming the asset path followed by the decoder's
  // message.
  EXPECT_TRUE(broken.body.starts_with("asset /broken.html: ")) << broken.body;
  // Without an asset map, every path is not found.
  EXPECT_EQ(serve_app_asset(nullptr, "/").status, 404);
}

TEST(AppAssets, ContentTypeIgnoresCaseAndFolders) {
  EXPECT_EQ(asset_content_type("/LOGO.SVG"), "image/svg+xml");
  EXPECT_EQ(asset_content_type("/fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(asset_content_type("/v1.2/readme"), "application/octet-stream");
  // Only the extension of the last path segment counts, in any letter case.
  EXPECT_EQ(asset_content_type("/.html/x"), "application/octet-stream");
}

TEST(AppAssets, BrotliStreamsMustBeWhole) {
  const std::string good = compress(std::string(100000, 'x'));
  EXPECT_EQ(brotli_decompress(good), std::string(100000, 'x'));
  // Half a stream and a stream with one extra byte are both refused, each with its own message.
  EXPECT_EQ(brotli_decompress(good.substr(0, good.size() / 2)).error(), "truncated brotli stream");
  EXPECT_EQ(brotli_decompress(good + "z").error(), "trailing bytes after the brotli stream");
}

}  // namespace
}  // namespace velaro::platform
