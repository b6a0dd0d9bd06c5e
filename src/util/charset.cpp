/*
 * Converts text in a named character set to UTF-8 through iconv, putting kReplacement in place of
 * each undecodable code unit and of a truncated tail, and then carrying on. Unknown, unsafe or
 * UTF-8 names skip iconv and go through replace_invalid_utf8.
 */
#include "util/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "util/text.h"

namespace velaro::util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A bare name only: iconv reads suffixes such as "//IGNORE" out of it.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Bytes to step over past a sequence that does not decode: one code unit.
std::size_t unit_size(const std::string& name) {
  if (name.starts_with("utf-16") || name.starts_with("utf16") || name.starts_with("ucs-2") ||
      name.starts_with("ucs2"))
    return 2;
  if (name.starts_with("utf-32") || name.starts_with("utf32") || name.starts_with("ucs-4") ||
      name.starts_with("ucs4"))
    return 4;
  return 1;
}

struct Converter {
  iconv_t cd;
  explicit Converter(const std::string& from) : cd(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset) {
  const std::string name = lower(charset);
  // Lower-casing first lets "UTF-8" and "Utf8" take the direct path.
  if (!plain_name(name) || name == "utf-8" || name == "utf8") return replace_invalid_utf8(bytes);
  Converter converter(name);
  if (!converter.ok()) return replace_invalid_utf8(bytes);
  const std::size_t unit = unit_size(name);

  std::string out;
  // Reserves room for half again as much output, for example 1500 bytes for 1000 input bytes, to
  // cut regrowth.
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[4096];
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t room = sizeof(buffer);
    const std::size_t converted = iconv(converter.cd, &in, &in_left, &to, &room);
    // errno is read straight away, before append can change it.
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    // E2BIG only means the buffer filled; its contents are already appended, so the loop goes on
    // to convert the rest.
    if (converted != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    out += kReplacement;
    if (error != EILSEQ) break;  // EINVAL: cut off at the end
    // Stepping over a whole code unit keeps UTF-16 and UTF-32 input aligned, for example two bytes
    // for "utf-16le"; min stops the step at the end of the input.
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
  }
  char* to = buffer;
  std::size_t room = sizeof(buffer);
  // A null input asks iconv to emit any closing shift sequence and reset the converter's state.
  if (iconv(converter.cd, nullptr, nullptr, &to, &room) != static_cast<std::size_t>(-1)) {
    out.append(buffer, static_cast<std::size_t>(to - buffer));
  }
  // A byte order mark in the input may come through into the output; only one at the very start is
  // removed.
  if (out.starts_with(kByteOrderMark)) out.erase(0, kByteOrderMark.size());
  return out;
}

}  // namespace velaro::util
