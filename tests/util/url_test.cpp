/*
 * Tests the URL helpers in util/url.h: form and percent decoding, query splitting, encoding of
 * everything but letters and digits, and Url::parse with its component accessors. The Url cases
 * cover custom-scheme sign-in links, special schemes with credentials, ports and dot segments,
 * international and numeric hosts, relative references against a Url object or base text, and
 * repair of bad UTF-8. The last test reads cases from a JSON data file and checks the query
 * serialisation of every case that has a utf-8 output.
 */
#include "util/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velaro::util {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormDecode, PlusPercentAndRepair) {
  // form_decode turns + into a space and also decodes %20 to a space.
  EXPECT_EQ(form_decode("a+b%20c"), "a b c");
  EXPECT_EQ(form_decode("%E1%BA%A2nh"), "Ảnh");
  // Hex digits in an escape are read in either case.
  EXPECT_EQ(form_decode("%e1%ba%a2"), "Ả");
  // Decoded bytes that are not valid UTF-8 are replaced here, unlike in percent_decode below.
  EXPECT_EQ(form_decode("x%FFy"), "x\xEF\xBF\xBDy");
  // A % followed by non-hex characters or by too few digits stays literal.
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");  // not an escape: kept
  // An escaped plus decodes to a literal plus, not to a space.
  EXPECT_EQ(form_decode("%2B"), "+");
}

TEST(QueryPairs, SplitsSkipsEmptyPiecesAndDecodes) {
  // Empty pieces, between && and at the end, are dropped. A key with no = gets an empty value, and
  // only the first = splits, so a=b=c gives the value b=c. Order and repeated keys are kept.
  EXPECT_EQ(parse_query_pairs("code=abc&&err=x%20y+z&code=def&flag&=v&a=b=c&"),
            (Pairs{{"code", "abc"},
                   {"err", "x y z"},
                   {"code", "def"},
                   {"flag", ""},
                   {"", "v"},
                   {"a", "b=c"}}));
  EXPECT_EQ(parse_query_pairs(""), Pairs{});
  EXPECT_EQ(parse_query_pairs("&&"), Pairs{});
  // err= is kept as a pair with an empty value, unlike an empty piece, which is dropped.
  EXPECT_EQ(parse_query_pairs("err="), (Pairs{{"err", ""}}));
}

TEST(PercentDecode, BytesOnlyPlusStays) {
  EXPECT_EQ(percent_decode("B%C3%A1o%20c%C3%A1o.pdf"), "Báo cáo.pdf");
  // No form rules apply here, so + stays a plus.
  EXPECT_EQ(percent_decode("a+b.txt"), "a+b.txt");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  EXPECT_EQ(percent_decode("%FF"), "\xFF");  // bytes, no UTF-8 repair here
}

TEST(PercentEncodeAlnum, EverythingButLettersAndDigits) {
  EXPECT_EQ(percent_encode_alnum("Mã đăng nhập"), "M%C3%A3%20%C4%91%C4%83ng%20nh%E1%BA%ADp");
  // Even - _ . ~ and * are escaped, and the hex digits are upper case.
  EXPECT_EQ(percent_encode_alnum("a-b_c.d~*Z9"), "a%2Db%5Fc%2Ed%7E%2AZ9");
  EXPECT_EQ(percent_encode_alnum(""), "");
}

TEST(Url, DeepLinkForms) {
  // The three spellings a sign-in link may arrive in.
  const auto opaque = Url::parse("tarvik:auth?code=abc");
  ASSERT_TRUE(opaque);
  // The scheme is lower-cased. With no // after the colon there is no host, and the rest is an
  // opaque path.
  EXPECT_EQ(opaque->scheme(), "tarvik");
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "auth");
  EXPECT_EQ(opaque->query(), "code=abc");

  const auto with_host = Url::parse("TARVIK://auth?err=x%20y");
  ASSERT_TRUE(with_host);
  // The scheme is lower-cased, but the host of this non-special scheme is kept opaque rather than
  // parsed as a domain, and the path stays empty.
  EXPECT_EQ(with_host->scheme(), "tarvik");
  EXPECT_EQ(with_host->hostname(), "auth");
  EXPECT_EQ(with_host->host_kind(), HostKind::kOpaque);
  EXPECT_EQ(with_host->pathname(), "");
  EXPECT_EQ(with_host->query(), "err=x%20y");

  const auto with_path = Url::parse("tarvik:/auth/?a");
  ASSERT_TRUE(with_path);
  // A single slash gives a hierarchical path, not a host, and the trailing slash is kept.
  EXPECT_FALSE(with_path->has_host());
  EXPECT_FALSE(with_path->has_opaque_path());
  EXPECT_EQ(with_path->pathname(), "/auth/");
}

TEST(Url, HostsPortsAndQueries) {
  const auto u = Url::parse("https://User:Pw@Velaro.VN:8443/a/./b/../c?x=1#top");
  ASSERT_TRUE(u);
  // The host is lower-cased and the dot segments are resolved (/a/./b/../c becomes /a/c), while
  // the username and password keep their case.
  EXPECT_EQ(u->href(), "https://User:Pw@velaro.vn:8443/a/c?x=1#top");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "Pw");
  EXPECT_EQ(u->host(), "velaro.vn:8443");
  EXPECT_EQ(u->hostname(), "velaro.vn");
  EXPECT_EQ(u->port_number(), 8443);
  // The origin drops the credentials, path, query and fragment but keeps a port that is not the
  // default.
  EXPECT_EQ(u->origin(), "https://velaro.vn:8443");

  const auto default_port = Url::parse("https://velaro.vn:443");
  ASSERT_TRUE(default_port);
  // 443 is the https default, so it is dropped from href and port(), and the empty path becomes /.
  EXPECT_EQ(default_port->href(), "https://velaro.vn/");
  EXPECT_EQ(default_port->port(), "");
  EXPECT_EQ(default_port->port_number(), std::nullopt);

  // An empty query is present but searches as "".
  const auto empty_query = Url::parse("https://h/p?");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query_view(), std::string_view(""));
  EXPECT_EQ(empty_query->search(), "");
  // Without a ? there is no query at all, which query_view reports as nullopt rather than "".
  EXPECT_EQ(Url::parse("https://h/p")->query_view(), std::nullopt);
}

TEST(Url, InternationalHostsAndAddresses) {
  // Labels are lower-cased and non-ASCII ones become xn-- labels, so the hostname is always ASCII.
  EXPECT_EQ(Url::parse("https://Ảnh.Việt.vn/")->hostname(), "xn--nh-k5s.xn--vit-5kz.vn");
  // Host parts in hex and shortened forms are read as IPv4: 0x7f is the first part and the final 1
  // fills the remaining three bytes.
  EXPECT_EQ(Url::parse("http://0x7f.1/")->hostname(), "127.0.0.1");
  // IPv6 hosts are serialised in their shortest form, inside brackets.
  EXPECT_EQ(Url::parse("http://[0:0::1]/")->hostname(), "[::1]");
  // A space or a % in a host, or an IPv4 part above 255, makes the whole parse fail.
  EXPECT_FALSE(Url::parse("http://a b/"));
  EXPECT_FALSE(Url::parse("https://exa%mple.com/"));
  EXPECT_FALSE(Url::parse("http://1.2.3.256/"));
}

TEST(Url, RelativeToBaseObjectOrText) {
  const auto base = Url::parse("https://velaro.vn/desktop/index.html?q=1");
  ASSERT_TRUE(base);
  // The ../ climbs out of desktop, and the reference's query replaces q=1.
  EXPECT_EQ(Url::parse("../api.php?x", &*base)->href(), "https://velaro.vn/api.php?x");
  // A reference with only a fragment keeps the whole base and adds the fragment.
  EXPECT_EQ(Url::parse("#f", &*base)->href(), "https://velaro.vn/desktop/index.html?q=1#f");
  // The base may be given as text; a reference starting with // takes only the scheme from the
  // base.
  EXPECT_EQ(Url::parse("//other.vn", "https://velaro.vn/")->href(), "https://other.vn/");
  // A base that does not parse fails the whole parse, and so does a relative reference with no
  // base.
  EXPECT_FALSE(Url::parse("x", "not a url"));
  EXPECT_FALSE(Url::parse("relative"));
}

TEST(Url, IllFormedUtf8IsRepairedNotRefused) {
  const auto u = Url::parse("https://h/a\xFF?b\xC3");
  ASSERT_TRUE(u);
  // Each invalid byte is replaced by the replacement character, which is then percent-encoded in
  // both the path and the query.
  EXPECT_EQ(u->href(), "https://h/a%EF%BF%BD?b%EF%BF%BD");
}

TEST(Url, PercentEncodingDataInQueries) {
  std::ifstream in(std::string(VELARO_TESTDATA_DIR) + "/url/percent-encoding.json",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  int checked = 0;
  for (const auto& t : nlohmann::json::parse(text.str())) {
    // Entries that are not objects, and cases with no utf-8 output, are skipped.
    if (!t.is_object() || !t["output"].contains("utf-8")) continue;
    const std::string input = t["input"].get<std::string>();
    // The input fills the query and is repeated as the fragment, but only search() is compared.
    const auto u = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->search(), "?" + t["output"]["utf-8"].get<std::string>()) << input;
    ++checked;
  }
  // Exactly seven usable cases must have been read, so a changed or partly read data file fails
  // instead of passing with fewer checks.
  EXPECT_EQ(checked, 7);
}

}  // namespace
}  // namespace velaro::util
