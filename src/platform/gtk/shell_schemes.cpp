#include "platform/gtk/shell_schemes.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/gtk/gobject_ref.h"
#include "util/text.h"

namespace velaro::platform::gtk {

namespace {

SchemeResponse plain(int status, std::string body) {
  return SchemeResponse{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

}  // namespace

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
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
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

SchemeResponse serve_asset(const std::map<std::string, std::string_view>* assets,
                           const SchemeRequest& request, std::string_view host) {
  if (!assets || host != kLocalHost) return plain(404, "not found");
  std::string path = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto it = assets->find(path);
  if (it == assets->end()) {
    // Keys are plain; a percent-encoded request path may still name one.
    GOwnedString unescaped(g_uri_unescape_string(path.c_str(), nullptr));
    if (unescaped.get()) it = assets->find(unescaped.get());
  }
  if (it == assets->end()) return plain(404, "not found");
  auto body = brotli_decompress(it->second);
  if (!body) return plain(500, "asset " + path + ": " + body.error());
  return SchemeResponse{200, asset_content_type(path), {}, std::move(*body)};
}

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.url = uri;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) out.path = path;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  return out;
}

std::string scheme_request_host(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = host ? host : "";
  g_uri_unref(parsed);
  return out;
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // The stream keeps its own copy of the body.
  auto bytes = g_bytes_new(response.body.data(), response.body.size());
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto reply = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

  std::string content_type = response.content_type;
  bool has_type_header = false;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (util::equals_ignoring_ascii_case(name, "Content-Type")) {
      has_type_header = true;
      if (content_type.empty()) content_type = value;
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply.get(), content_type.c_str());
    // Pages read it as a header too, as from a server.
    if (!has_type_header)
      soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace velaro::platform::gtk
