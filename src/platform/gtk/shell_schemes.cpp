/*
 * Connects WebKitGTK custom-scheme requests to the shared shell's request and response types.
 * read_scheme_request and scheme_request_host pull the address, path, method and host out of a
 * request. finish_scheme_request answers it once, with a status, headers and an in-memory body
 * stream. A missing address, path or host comes back empty rather than failing.
 */
#include "platform/gtk/shell_schemes.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/gtk/glib_ref.h"
#include "util/text.h"

namespace velaro::platform::gtk {

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.url = uri;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) out.path = path;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request that reports no method is treated as GET.
  out.method = method ? method : "GET";
  return out;
}

std::string scheme_request_host(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) return {};
  auto parsed = adopt(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  // An address GLib cannot parse gives an empty host, the same as an address with no host.
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed.get());
  return host ? host : "";
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // The stream keeps its own copy of the body.
  auto bytes = adopt(g_bytes_new(response.body.data(), response.body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

  // The explicit content_type wins; a Content-Type header fills it only when it is empty. For
  // example, "" with a header of "text/html" gives text/html.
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
  // The header is appended only when none was given, so the page never sees two Content-Type
  // values.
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
