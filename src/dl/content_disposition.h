// The file name a server proposes in its Content-Disposition header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velaro::dl {

// `value` is the header's raw bytes. The first "filename*" that gives a name wins, else the
// last "filename" that does; not cleaned. Quotes are not honoured when splitting at ";".
std::optional<std::string> content_disposition_file_name(std::string_view value);

}  // namespace velaro::dl
