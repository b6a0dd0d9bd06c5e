// Reading a response stream from a test thread as a transfer does, through
// read_async, waiting for each answer.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace velaro::testing {

// What has arrived since the last read, as one piece; an empty optional at the
// end of the body.
inline std::expected<std::optional<std::string>, net::Error> read_next(net::Stream& stream) {
  auto answer = std::make_shared<std::promise<std::expected<net::Pieces, net::Error>>>();
  auto got = answer->get_future();
  stream.read_async([answer](std::expected<net::Pieces, net::Error> pieces) {
    answer->set_value(std::move(pieces));
  });
  auto pieces = got.get();
  if (!pieces) return std::unexpected(pieces.error());
  if (pieces->empty()) return std::optional<std::string>();
  std::string joined;
  for (const auto& piece : *pieces) joined += piece;
  return joined;
}

// The whole body, or the first error.
inline std::expected<std::string, net::Error> read_body(net::Stream& stream) {
  std::string body;
  for (;;) {
    auto piece = read_next(stream);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return body;
    body += **piece;
  }
}

}  // namespace velaro::testing
