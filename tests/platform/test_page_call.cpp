// The page-call wire format: what a call must carry to be handed on.
#include <gtest/gtest.h>

#include <string>

#include "platform/page_call.h"

namespace velaro::platform {
namespace {

// Both the secret each call carries and the one the calling document expects: 32 hex characters,
// the same shape `make_page_call_secret` is checked to produce below.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// The origin the calling document is taken to have. Any other origin on the call's second line is
// expected to be refused as WrongOrigin.
constexpr std::string_view kSite = "https://velaro.test";

// Builds the wire text: the secret line, then the origin line, then the JSON call, joined by
// single newlines with no trailing newline. The malformed cases below build broken variants by
// hand instead.
std::string text(std::string_view secret, std::string_view origin, std::string_view call) {
  return std::string(secret) + "\n" + std::string(origin) + "\n" + std::string(call);
}

TEST(PageCall, ReadsACallFromItsDocument) {
  // The raw string carries a JSON `\n` escape, which must come out as a real newline in `args`,
  // and a non-ASCII character that must pass through unchanged.
  const auto call = read_page_call(text(kKey, kSite, R"({"id":7,"cmd":"info","args":{"a":"ơ\n"}})"),
                                   {kKey, kSite});
  // Streaming the error's message makes a failed read report why it was refused.
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "info");
  EXPECT_EQ(call->args, nlohmann::json({{"a", "ơ\n"}}));
  EXPECT_EQ(call->origin, kSite);
  // Arguments may be left out; the shell refuses anything but an object later.
  const auto bare = read_page_call(text(kKey, kSite, R"({"id":1,"cmd":"x"})"), {kKey, kSite});
  ASSERT_TRUE(bare);
  // A missing `args` member gives a null JSON value, not an empty object.
  EXPECT_TRUE(bare->args.is_null());
}

TEST(PageCall, Refusals) {
  // A valid body, 31 bytes long, so each case below fails only for the reason its name gives.
  const std::string ok_call = R"({"id":1,"cmd":"info","args":{}})";
  // Same length and alphabet as kKey but a different value, standing for the secret of an earlier
  // document.
  const std::string earlier_token = "ffffffffffffffffffffffffffffffff";
  struct Case {
    const char* what;
    std::string text;
    CallingDocument document;
    std::size_t max;
    PageCallRefusal kind;
    const char* message;
  };
  // An empty secret on both sides is still BadSecret, so an unset document secret never matches. A
  // "null" or empty origin is refused even when the document reports the same value, and an origin
  // with a path is refused, not trimmed. With ok_call the text is 32+1+19+1+31 = 84 bytes, over
  // the 40-byte limit; the bad-key text is 57 bytes, over 10. The 100000-bracket text is expected
  // as Malformed, not TooLarge.
  const Case cases[] = {
      {"bad key",
       text("guess", kSite, ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::BadSecret,
       "forbidden"},
      {"key one character off",
       text(std::string(kKey.substr(1)) + "0", kSite, ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::BadSecret,
       "forbidden"},
      {"stale token",
       text(earlier_token, kSite, ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::BadSecret,
       "forbidden"},
      {"no document yet",
       text("", kSite, ok_call),
       {"", kSite},
       kMaxPageCallBytes,
       PageCallRefusal::BadSecret,
       "forbidden"},
      {"other host",
       text(kKey, "https://other.test", ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::WrongOrigin,
       "wrong origin"},
      {"plain http",
       text(kKey, "http://velaro.test", ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::WrongOrigin,
       "wrong origin"},
      {"an address, not an origin",
       text(kKey, "https://velaro.test/desktop/", ok_call),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::WrongOrigin,
       "wrong origin"},
      {"opaque origin",
       text(kKey, "null", ok_call),
       {kKey, "null"},
       kMaxPageCallBytes,
       PageCallRefusal::WrongOrigin,
       "wrong origin"},
      {"committed document has none",
       text(kKey, "", ok_call),
       {kKey, ""},
       kMaxPageCallBytes,
       PageCallRefusal::WrongOrigin,
       "wrong origin"},
      {"oversized body",
       text(kKey, kSite, ok_call),
       {kKey, kSite},
       40,
       PageCallRefusal::TooLarge,
       "page command too large"},
      // Size comes first: a large body is refused without its key being looked at.
      {"oversized with a bad key",
       text("guess", kSite, ok_call),
       {kKey, kSite},
       10,
       PageCallRefusal::TooLarge,
       "page command too large"},
      {"no line breaks",
       std::string(kKey) + ok_call,
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
      {"no origin line",
       std::string(kKey) + "\n" + ok_call,
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
      {"id not a number",
       text(kKey, kSite, R"({"id":"1","cmd":"info"})"),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
      {"no command",
       text(kKey, kSite, R"({"id":1})"),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
      {"not JSON",
       text(kKey, kSite, "{"),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
      {"too deep",
       text(kKey, kSite, R"({"id":1,"cmd":"x","args":)" + std::string(100000, '[')),
       {kKey, kSite},
       kMaxPageCallBytes,
       PageCallRefusal::Malformed,
       "malformed page command"},
  };
  for (const auto& c : cases) {
    // `c.max` is passed as the size limit; `c.what` labels any failed assertion.
    const auto call = read_page_call(c.text, c.document, c.max);
    ASSERT_FALSE(call) << c.what;
    EXPECT_EQ(call.error().kind, c.kind) << c.what;
    EXPECT_EQ(call.error().message, c.message) << c.what;
  }
}

TEST(PageCall, HeadIsCheckedAsItArrives) {
  // A backend reading in parts checks the secret once its line is complete,
  // then the origin, before the rest has come.
  const std::string key(kKey);
  const CallingDocument document{kKey, kSite};
  // An empty result means nothing is refused yet. A partial secret that is a prefix of the real
  // one is not refused while its line is still open.
  EXPECT_FALSE(check_page_call_head("0123", document));
  // The origin line has not ended, so it is not judged, even though the secret line is complete.
  EXPECT_FALSE(check_page_call_head(key + "\nhttps://velaro.", document));
  EXPECT_FALSE(check_page_call_head(key + "\nhttps://velaro.test\n{\"id\":", document));
  // The secret line has ended and is wrong, so the head is refused before its origin has fully
  // arrived.
  const auto bad_key = check_page_call_head("guess\nhttps://velaro.", document);
  ASSERT_TRUE(bad_key);
  EXPECT_EQ(bad_key->kind, PageCallRefusal::BadSecret);
  const auto foreign = check_page_call_head(key + "\nhttps://www.velaro.test\n", document);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->kind, PageCallRefusal::WrongOrigin);
}

TEST(PageCall, ReplyHoldsOnlyIdOkAndValueOrError) {
  // The reply's keys come out in sorted order, as nlohmann::json's default object keeps them:
  // "error" before "id" before "ok".
  EXPECT_EQ(page_call_reply(3, nlohmann::json({{"b", 1}})),
            R"({"id":3,"ok":true,"value":{"b":1}})");
  // An error string is passed through std::unexpected and becomes `"ok":false` with an "error"
  // member instead of "value".
  EXPECT_EQ(page_call_reply(4, std::unexpected(std::string("không"))),
            R"({"error":"không","id":4,"ok":false})");
  // Text that is not UTF-8 is replaced, not thrown on.
  EXPECT_EQ(page_call_reply(5, nlohmann::json(std::string("a\xff"))),
            "{\"id\":5,\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}");
}

TEST(PageCall, SecretsAndOrigins) {
  const std::string a = make_page_call_secret();
  // A secret is 32 lowercase hex characters, and two calls are expected to give different secrets.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, make_page_call_secret());
  EXPECT_TRUE(secrets_equal(a, a));
  // Strings of different lengths never compare equal, and neither does an empty string against a
  // non-empty one.
  EXPECT_FALSE(secrets_equal(a, a.substr(0, 31)));
  EXPECT_FALSE(secrets_equal("", "x"));

  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://velaro.test/desktop/?glogin=err&gm=L%E1%BB%97i#top", "https://velaro.test"},
      {"https://WWW.Velaro.test:443/", "https://www.velaro.test"},
      {"https://velaro.test:8443/x", "https://velaro.test:8443"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"velaro://localhost/index.html", "velaro://localhost"},
      {"vlprint://localhost/ban-in", "vlprint://localhost"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"file:///tmp/x.html", "null"},
      {"", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace velaro::platform
