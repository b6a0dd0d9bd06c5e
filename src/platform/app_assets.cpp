/*
 * Answers requests for built-in app assets from a path-to-data map whose values are
 * brotli-compressed bytes. serve_app_asset normalizes the request path, looks it up as given and
 * then percent-decoded, decompresses the match with brotli_decompress, and labels it with
 * asset_content_type. plain builds the text replies for 404 and 500.
 */
#include "platform/app_assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

#include "util/text.h"
#include "util/url.h"

namespace velaro::platform {

namespace {

SchemeResponse plain(int status, std::string body) {
  return SchemeResponse{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

}  // namespace

// Only the text after the last dot of the last path segment is compared, ignoring case. For
// example, "/img/Logo.PNG" matches ".png", while "/dir.v2/readme" has no dot in its name and gets
// the octet-stream type.
std::string asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = name.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (util::equals_ignoring_ascii_case(e, ext)) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// All input is handed over at once and output drains through a 16 KiB buffer. So NEEDS_MORE_OUTPUT
// just loops again, and NEEDS_MORE_INPUT can only mean the data ended early.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected("out of memory");
  std::string out;
  std::array<std::uint8_t, 16384> chunk;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
    // Output is appended before the result is checked, so the bytes from the final call are kept
    // on success.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream followed by extra input counts as a failure, not a success.
        if (avail_in != 0) return std::unexpected("trailing bytes after the brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected("truncated brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string("corrupt brotli stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

SchemeResponse serve_app_asset(const std::map<std::string, std::string_view>* assets,
                               std::string_view request_path) {
  // A null map answers every path with 404.
  if (!assets) return plain(404, "not found");
  // An empty path or "/" serves "/index.html", and a missing leading slash is added, so "app.css"
  // looks up "/app.css".
  std::string path =
      request_path.empty() || request_path == "/" ? "/index.html" : std::string(request_path);
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto it = assets->find(path);
  // Keys are plain; a percent-encoded request path may still name one.
  if (it == assets->end()) it = assets->find(util::percent_decode(path));
  if (it == assets->end()) return plain(404, "not found");
  auto body = brotli_decompress(it->second);
  // A corrupt asset gives a 500 whose body names the path and the decoder's reason.
  if (!body) return plain(500, "asset " + path + ": " + body.error());
  return SchemeResponse{200, asset_content_type(path), {}, std::move(*body)};
}

}  // namespace velaro::platform
