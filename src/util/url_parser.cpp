/*
 * Parses URL strings into Url values with a single-pass state machine that follows the URL
 * Standard's states. Url::parse calls UrlParser::run, which preprocesses the input, then walks it
 * byte by byte, moving between State values and filling a thread-local Record; host text goes to
 * parse_host and base URLs are copied in through the copy_ helpers. assemble then writes the
 * Record into one href string and records 32-bit offsets for each component. The path is kept as
 * one "/seg/seg" string with a segment count, and dot segments and drive letters are resolved in
 * place as each segment closes.
 */
#include <array>
#include <cstdlib>
#include <cstring>

#include "util/text.h"
#include "util/url.h"
#include "util/url_internal.h"

namespace velaro::util {

using namespace url_detail;

namespace {

// ---------------------------------------------------------------------------------------
// Windows drive letters and dot segments

bool is_drive_letter(std::string_view s) {
  // Exactly two bytes: an ASCII letter and ':' or '|', so "C|" counts, while
  // is_normalized_drive_letter requires "C:".
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

// The drive letter must be followed by the end or by a separator: "c:/x" and "c:" qualify, "c:x"
// does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// A percent-encoded dot, "%2e" or "%2E", counts as a dot in dot segments.
bool is_dot_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) { return s == "." || is_dot_2e(s); }

// The length picks the spellings to check: 2 for "..", 4 for ".%2e" or "%2e.", 6 for "%2e%2e".
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_2e(s.substr(1))) || (s[3] == '.' && is_dot_2e(s.substr(0, 3)));
    case 6:
      return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// The record being built

struct Record {
  std::string scheme;
  Scheme type = Scheme::kOther;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  std::string host;  // serialised
  // -1 means no port, including a port equal to the scheme's default.
  std::int32_t port = -1;
  bool opaque_path = false;
  std::string path;  // "/seg/seg" for lists, the text itself for opaque paths
  // Number of segments, equal to the count of '/' in a non-opaque path; 0 for opaque paths.
  std::uint32_t path_count = 0;
  // Tells an empty query written as "?" apart from no query; has_fragment does the same for '#'.
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  // reset leaves this alone, so its capacity is reused and percent-decoded host text stays valid
  // while parse_host reads it.
  std::string scratch;  // host parsing

  void reset() {
    scheme.clear();
    type = Scheme::kOther;
    username.clear();
    password.clear();
    host_kind = HostKind::kNone;
    host.clear();
    port = -1;
    opaque_path = false;
    path.clear();
    path_count = 0;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }

  bool special() const { return type != Scheme::kOther; }

  // For "/c:/x" the '/' at 3 gives length 2, "c:"; for "/c:" npos as the length takes the rest.
  std::string_view first_segment() const {
    if (path_count == 0) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? end : end - 1);
  }

  // A file path whose only segment is a normalised drive letter keeps it, so ".." cannot climb
  // above "/C:". Otherwise the last "/seg" is cut: "/a/b" becomes "/a". The count check keeps
  // rfind off an empty path.
  void shorten_path() {
    if (type == Scheme::kFile && path_count == 1 && is_normalized_drive_letter(first_segment()))
      return;
    if (path_count == 0) return;
    path.resize(path.rfind('/'));
    --path_count;
  }
};

enum class State : std::uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Trims C0 controls and spaces, drops tabs and newlines, and repairs invalid UTF-8.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // Every byte up to 0x20 is trimmed at both ends: all C0 controls and the space.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Eight bytes at a time: any byte with its high bit set, any tab, LF or CR.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // XOR turns each lane equal to b into zero, and (x - ones) & ~x & highs is non-zero exactly when
  // some lane is zero; borrows may mark extra lanes, but only whether any bit is set is used.
  auto has_byte = [](std::uint64_t w, std::uint64_t b) {
    const std::uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
  };
  std::uint64_t high = 0, controls = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t w;
    // memcpy avoids an unaligned read; byte order is irrelevant because only the or of all words
    // is tested.
    std::memcpy(&w, input.data() + i, 8);
    high |= w & kHighs;
    controls |= has_byte(w, '\t') | has_byte(w, '\n') | has_byte(w, '\r');
  }
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    high |= c & 0x80;
    controls |= c == '\t' || c == '\n' || c == '\r';
  }
  const bool strip = controls != 0;
  // UTF-8 is only validated when a byte above 0x7F was seen, since pure ASCII is always valid.
  const bool repair = high != 0 && !is_valid_utf8(input);
  // With nothing to strip or repair the caller's input is returned as is, without a copy.
  if (!strip && !repair) return input;
  storage.clear();
  // The result is a view into `storage`, the thread-local buffer of run, valid until the next
  // parse on that thread.
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  }
  if (repair) storage = replace_invalid_utf8(storage);
  return storage;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The parser

class UrlParser {
 public:
  static std::optional<Url> run(std::string_view raw, const Url* base);

 private:
  static void copy_authority(Record& r, const Url& base);
  static void copy_path(Record& r, const Url& base);
  static void copy_query(Record& r, const Url& base);
  static std::optional<Url> assemble(const Record& r);
};

// A relative reference that names no authority takes the base's credentials, host and port
// unchanged.
void UrlParser::copy_authority(Record& r, const Url& base) {
  r.username.assign(base.username_view());
  r.password.assign(base.password_view());
  r.host_kind = base.host_kind_;
  r.host.assign(base.hostname_view());
  r.port = base.port_;
}

// The segment count is recomputed by counting slashes; an opaque base path keeps count 0.
void UrlParser::copy_path(Record& r, const Url& base) {
  const std::string_view path = base.pathname_view();
  r.path.assign(path);
  r.opaque_path = base.opaque_path_;
  r.path_count = 0;
  if (!r.opaque_path) {
    for (char c : path) r.path_count += c == '/';
  }
}

void UrlParser::copy_query(Record& r, const Url& base) {
  const auto q = base.query_view();
  r.has_query = q.has_value();
  r.query.assign(q.value_or(std::string_view()));
}

// The href is scheme ':' ['//' user [':' password] '@' host [':' port]] path ['?' query] ['#'
// fragment]. The 16 extra bytes cover these separators, "/." and up to five port digits.
std::optional<Url> UrlParser::assemble(const Record& r) {
  const std::size_t size = r.scheme.size() + r.username.size() + r.password.size() + r.host.size() +
                           r.path.size() + r.query.size() + r.fragment.size() + 16;
  // Offsets are 32-bit; an address of 4 GiB is refused rather than mis-sliced.
  if (size >= Url::kAbsent) return std::nullopt;
  Url url;
  std::string& h = url.href_;
  h.reserve(size);
  h = r.scheme;
  url.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  if (r.host_kind != HostKind::kNone) {
    h += "//";
    url.username_start_ = static_cast<std::uint32_t>(h.size());
    h += r.username;
    url.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!r.password.empty()) {
      h.push_back(':');
      h += r.password;
    }
    // password_end_ equals username_end_ when there is no password, so the password view is empty.
    url.password_end_ = static_cast<std::uint32_t>(h.size());
    // The '@' is written only when there are credentials; an empty user and password leave
    // "//host".
    if (!r.username.empty() || !r.password.empty()) h.push_back('@');
    url.host_start_ = static_cast<std::uint32_t>(h.size());
    h += r.host;
    url.host_end_ = static_cast<std::uint32_t>(h.size());
    // Digits are collected backwards and pushed in reverse: 8080 gives "0808", written as "8080".
    // Port 0 still yields "0" because the loop runs once while len is 0.
    if (r.port >= 0) {
      char digits[6];
      int len = 0;
      for (int v = r.port; len == 0 || v > 0; v /= 10)
        digits[len++] = static_cast<char>('0' + v % 10);
      h.push_back(':');
      while (len > 0) h.push_back(digits[--len]);
    }
  } else {
    // With no authority, every authority offset points just after "scheme:", so each of those
    // views is empty.
    const auto at = static_cast<std::uint32_t>(h.size());
    url.username_start_ = url.username_end_ = url.password_end_ = url.host_start_ = url.host_end_ =
        at;
    // A path whose first segment is empty must not read as an authority.
    if (!r.opaque_path && r.path_count > 1 && r.path.size() >= 2 && r.path[1] == '/') h += "/.";
  }
  // The path starts after any "/.", so the pathname view of "web+demo:/.//x" is "//x".
  url.path_start_ = static_cast<std::uint32_t>(h.size());
  h += r.path;
  // kAbsent marks a missing query; a present but empty query still records the position of its
  // '?'.
  url.query_start_ = Url::kAbsent;
  if (r.has_query) {
    url.query_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h += r.query;
  }
  url.fragment_start_ = Url::kAbsent;
  if (r.has_fragment) {
    url.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h += r.fragment;
  }
  url.port_ = r.port;
  url.host_kind_ = r.host_kind;
  url.opaque_path_ = r.opaque_path;
  return url;
}

std::optional<Url> UrlParser::run(std::string_view raw, const Url* base) {
  // Both buffers are reused per thread: the preprocessed input lives in `storage`, and the Url
  // returned by assemble holds its own copy of the text.
  thread_local std::string storage;
  thread_local Record record;
  const std::string_view in = preprocess(raw, storage);
  Record& r = record;
  // The thread-local record still holds the previous parse, so it must be cleared before each run.
  r.reset();

  const auto n = static_cast<std::ptrdiff_t>(in.size());
  std::ptrdiff_t p = 0;
  State state = State::kSchemeStart;
  // Authority, host, port and file host text is not copied while scanning; those states read
  // slice(buf, p) when they reach their end.
  std::ptrdiff_t buf = 0;  // start of the pending buffer, as an index into `in`
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Whether the current segment's '/' has been written to r.path; kPath writes it on the first
  // byte of each segment.
  bool segment_open = false;
  std::size_t segment_start = 0;
  // Points into `in`, which lives for the whole run.
  std::string_view pending_segment;  // a drive letter carried from the file host state

  const std::string_view base_scheme = base ? base->scheme_view() : std::string_view();
  const bool base_is_file = base && base_scheme == "file";

  // Index n, and -1 after a rewind at the start, read as kEof, so every state sees one
  // end-of-input value.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };
  auto slice = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return in.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  auto start_query = [&] {
    r.has_query = true;
    r.query.clear();
    state = State::kQuery;
  };
  auto start_fragment = [&] {
    r.has_fragment = true;
    r.fragment.clear();
    state = State::kFragment;
  };
  // Copies the run of plain bytes that starts at p and leaves p on its last byte.
  auto copy_run = [&](std::string& out, const EncodeSet& plain) {
    // The caller has already checked that in[p] is plain; leaving p on the last copied byte lets
    // the loop's ++p continue after the run.
    std::ptrdiff_t j = p + 1;
    while (j < n && plain[static_cast<unsigned char>(in[static_cast<std::size_t>(j)])]) ++j;
    out.append(in.data() + p, static_cast<std::size_t>(j - p));
    p = j - 1;
  };
  auto take_base_scheme = [&] {
    r.scheme.assign(base_scheme);
    r.type = classify(r.scheme);
  };

  // A state that rewinds with --p makes its new state see the same byte, kEof included; the loop
  // ends only after a state has handled kEof without rewinding.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          r.scheme.push_back(to_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          // The whole run of scheme characters is read at once and lowercased; p stops on its last
          // byte.
          std::ptrdiff_t j = p;
          for (int d = c; is_alpha(d) || is_digit(d) || d == '+' || d == '-' || d == '.';
               d = at(++j)) {
            r.scheme.push_back(to_lower(static_cast<char>(d)));
          }
          p = j - 1;
        } else if (c == ':') {
          r.type = classify(r.scheme);
          if (r.type == Scheme::kFile) {
            state = State::kFile;
          } else if (r.special() && base && base_scheme == r.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (r.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // Anything else after a non-special scheme, as in "mailto:x", is an opaque path.
            r.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          r.scheme.clear();
          state = State::kNoScheme;
          // No colon ended the scheme, so the input is reread from its first byte as schemeless: p
          // = -1 becomes 0 at the loop's ++p.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Without a base, or against an opaque-path base, only "#fragment" can resolve; it keeps
        // the base's path and query and replaces the fragment.
        if (!base || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_ && c == '#') {
          take_base_scheme();
          copy_path(r, *base);
          copy_query(r, *base);
          start_fragment();
        } else if (!base_is_file) {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          // buf marks the byte after "//", where the authority text begins.
          buf = p + 1;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // Empty input keeps the whole base but its fragment; '?' or '#' replace from that point
        // on.
        take_base_scheme();
        if (c == '/' || (r.special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(r, *base);
          copy_path(r, *base);
          copy_query(r, *base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            r.shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (r.special() && (c == '/' || c == '\\')) {
          // In special schemes a second '/' or '\\' means the input names an authority, and any
          // further slashes are skipped.
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
          buf = p + 1;
        } else {
          // A single slash starts an absolute path on the base's authority.
          copy_authority(r, *base);
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // "//" is consumed when present; otherwise p rewinds, and the next state skips any number
        // of '/' or '\\', so "http:example.com" still reaches the authority state.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          // buf is the first byte after the slashes, and --p lets the authority state read it.
          buf = p;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A later '@' shows the earlier one was part of the userinfo, so it is appended encoded
          // as "%40" to the field in use. "a:b@c@host" gives user "a" and password "b%40c": only
          // the first ':' splits user and password, and later colons are encoded.
          if (at_sign_seen) (password_token_seen ? r.password : r.username) += "%40";
          at_sign_seen = true;
          for (const char ch : slice(buf, p)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? r.password : r.username,
                        static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buf = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (at_sign_seen && buf == p) return std::nullopt;
          // p rewinds to buf, the byte after the last '@' or the authority's start, so the host
          // state rereads the host from its beginning.
          p = buf - 1;
          state = State::kHost;
        } else {
          // Skip ahead to the next byte that means something here.
          while (p + 1 < n) {
            const int d = at(p + 1);
            if (d == '@' || d == '/' || d == '?' || d == '#' || d == '\\') break;
            ++p;
          }
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address; outside they end the host and start
        // the port.
        if (c == ':' && !inside_brackets) {
          if (buf == p) return std::nullopt;
          if (!parse_host(slice(buf, p), !r.special(), r.host, r.host_kind, r.scratch))
            return std::nullopt;
          state = State::kPort;
          buf = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (r.special() && buf == p) return std::nullopt;
          if (!parse_host(slice(buf, p), !r.special(), r.host, r.host_kind, r.scratch))
            return std::nullopt;
          state = State::kPathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        } else {
          // The skip also stops at brackets so the two branches above can track inside_brackets.
          while (p + 1 < n) {
            const int d = at(p + 1);
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '\\' || d == '[' || d == ']')
              break;
            ++p;
          }
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          // Digits accumulate in the input; the value is read at the end.
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (buf != p) {
            std::uint32_t value = 0;
            for (const char ch : slice(buf, p)) {
              value = value * 10 + static_cast<std::uint32_t>(ch - '0');
              // Checking after each digit both enforces the range and keeps a long digit run from
              // overflowing 32 bits.
              if (value > 65535) return std::nullopt;
            }
            r.port = static_cast<int>(value) == default_port(r.type)
                         ? -1
                         : static_cast<std::int32_t>(value);
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        r.scheme = "file";
        r.type = Scheme::kFile;
        // A file URL always has a host, empty unless a base or a file host supplies one.
        r.host_kind = HostKind::kEmpty;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_is_file) {
          r.host_kind = base->host_kind_;
          r.host.assign(base->hostname_view());
          copy_path(r, *base);
          copy_query(r, *base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            if (!starts_with_drive_letter(rest(p))) {
              r.shorten_path();
            } else {
              r.path.clear();
              r.path_count = 0;
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          buf = p + 1;
        } else {
          if (base_is_file) {
            r.host_kind = base->host_kind_;
            r.host.assign(base->hostname_view());
            if (!starts_with_drive_letter(rest(p))) {
              const std::string_view base_path = base->pathname_view();
              const std::size_t end = base_path.find('/', 1);
              const std::string_view first =
                  base_path.empty()
                      ? base_path
                      : base_path.substr(1, end == std::string_view::npos ? end : end - 1);
              if (!base->opaque_path_ && !base_path.empty() && is_normalized_drive_letter(first)) {
                r.path.push_back('/');
                r.path += first;
                r.path_count = 1;
              }
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = slice(buf, p);
          --p;
          if (is_drive_letter(buffer)) {
            pending_segment = buffer;
            state = State::kPath;
          } else if (buffer.empty()) {
            r.host_kind = HostKind::kEmpty;
            r.host.clear();
            state = State::kPathStart;
          } else {
            if (!parse_host(buffer, false, r.host, r.host_kind, r.scratch)) return std::nullopt;
            // The domain "localhost" is stored as an empty host.
            if (r.host_kind == HostKind::kDomain && r.host == "localhost") {
              r.host_kind = HostKind::kEmpty;
              r.host.clear();
            }
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        // Special schemes always get a path; a leading '/' or '\\' is consumed because kPath
        // writes each segment's '/' itself.
        if (r.special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::kPath;
          // A non-special URL at the end of input gets no path: it stays empty.
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        if (!segment_open) {
          r.path.push_back('/');
          segment_start = r.path.size();
          segment_open = true;
          if (!pending_segment.empty()) {
            r.path += pending_segment;
            pending_segment = {};
          }
        }
        const bool slash = c == '/' || (r.special() && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          const std::string_view segment = std::string_view(r.path).substr(segment_start);
          // ".." removes itself and the segment before it; at the end of the path a '/' is put
          // back as an empty last segment, so "/a/b/.." becomes "/a/" with count 2.
          if (is_double_dot(segment)) {
            r.path.resize(segment_start - 1);
            r.shorten_path();
            if (!slash) {
              r.path.push_back('/');
              ++r.path_count;
            }
          } else if (is_single_dot(segment)) {
            if (slash) {
              r.path.resize(segment_start - 1);
            } else {
              r.path.resize(segment_start);
              ++r.path_count;
            }
          } else {
            // Only the first segment of a file path counts as a drive letter; "C|" is stored as
            // "C:".
            if (r.type == Scheme::kFile && r.path_count == 0 && is_drive_letter(segment)) {
              r.path[segment_start + 1] = ':';
            }
            ++r.path_count;
          }
          segment_open = false;
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          // Plain runs are copied in one append and other bytes are percent-encoded; in special
          // schemes a backslash never gets here because it is handled as a separator.
          const EncodeSet& plain = r.special() ? kSpecialPathPlain : kPathPlain;
          if (plain[static_cast<unsigned char>(c)]) {
            copy_run(r.path, plain);
          } else {
            encode_byte(r.path, static_cast<unsigned char>(c), kPathSet);
          }
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost when they are removed.
          const int next = at(p + 1);
          // A space followed by '?' or '#' is written as "%20"; any other space stays literal.
          if (next == '?' || next == '#') {
            r.path += "%20";
          } else {
            r.path.push_back(' ');
          }
        } else if (kOpaquePathPlain[static_cast<unsigned char>(c)]) {
          copy_run(r.path, kOpaquePathPlain);
        } else if (c != kEof) {
          encode_byte(r.path, static_cast<unsigned char>(c), kC0Set);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe in queries.
          const EncodeSet& plain = r.special() ? kSpecialQueryPlain : kQueryPlain;
          if (plain[static_cast<unsigned char>(c)]) {
            copy_run(r.query, plain);
          } else {
            encode_byte(r.query, static_cast<unsigned char>(c),
                        r.special() ? kSpecialQuerySet : kQuerySet);
          }
        }
        break;

      case State::kFragment:
        if (c == kEof) break;
        if (kFragmentPlain[static_cast<unsigned char>(c)]) {
          copy_run(r.fragment, kFragmentPlain);
        } else {
          encode_byte(r.fragment, static_cast<unsigned char>(c), kFragmentSet);
        }
        break;
    }
    if (p >= n) break;
  }
  return assemble(r);
}

// ---------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base string is parsed on its own first, and a base that fails makes the whole parse fail.
  // parsed_base is a separate Url, so the second run reusing this thread's Record does not disturb
  // it.
  const auto parsed_base = UrlParser::run(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return UrlParser::run(input, &*parsed_base);
}

}  // namespace velaro::util
