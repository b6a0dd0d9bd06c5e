// Text in other character sets, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velaro::util {

// `bytes` read in the character set named `charset` (a name iconv knows, any
// case), as UTF-8. Bytes that do not decode become U+FFFD; a leading
// byte-order mark is not text and goes. An empty or unknown name, and UTF-8
// itself, read as UTF-8 with malformed sequences replaced.
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace velaro::util
