// Runs the web-platform-tests URL data against the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "util/url.h"

namespace velaro::util {
namespace {

// The data holds lone surrogates in \u escapes; a browser turns them into U+FFFD before
// the parser sees them, and nlohmann refuses them, so they are swapped for \uFFFD here.
std::string replace_lone_surrogates(const std::string& text) {
  auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a backslash is copied unchanged.
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const int unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(text, i, 2);  // any other escape, kept whole
      ++i;
      continue;
    }
    const int next = unit_at(i + 6);
    // A high surrogate followed directly at i + 6 by a low one is a valid pair and is kept.
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      // Twelve characters were copied; i += 11 plus the loop's ++i moves past both escapes.
      i += 11;
    } else {
      out += "\\uFFFD";
      // A lone surrogate's six characters are replaced; i += 5 plus the loop's ++i skips the whole
      // escape.
      i += 5;
    }
  }
  return out;
}

// Reads a file from the url folder under VELARO_TESTDATA_DIR. A missing file gives empty text,
// which nlohmann::json::parse refuses with an exception.
nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(VELARO_TESTDATA_DIR) + "/url/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Writes the string as quoted, escaped JSON, so messages show invisible or odd characters.
std::string show(const std::string& s) { return nlohmann::json(s).dump(); }

// Cases whose expected answer we knowingly do not give, keyed by input and base. None at
// present; an entry that starts passing fails the test, so the list stays true.
const std::map<std::pair<std::string, std::string>, std::string>& known_differences() {
  // Keyed by input and base text, where the base text is empty for cases with no base.
  static const std::map<std::pair<std::string, std::string>, std::string> cases = {};
  return cases;
}

// Domain inputs whose expected host we knowingly do not give, with the reason.
const std::map<std::string, std::string>& idna_known_differences() {
  static const std::map<std::string, std::string> cases = {
      {"", "an empty host cannot be written as https://<host>/x: the parser skips the third slash"},
      {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF",
       "CJK compatibility ideographs: libidn2 refuses them instead of mapping them"},
      {"\U00032931"
       "20.\u97F3.\uA866"
       "1.",
       "U+32931 (Unicode 15): unassigned in libidn2's tables"},
      {"\U00032B9A"
       "9\uA369\u17D3.ss",
       "U+32B9A (Unicode 15): unassigned in libidn2's tables"},
      {"\U00032B9A"
       "9\uA369\u17D3.SS",
       "U+32B9A (Unicode 15): unassigned in libidn2's tables"},
  };
  return cases;
}

// Compares one parsed URL with the expected components; gives the first mismatch.
std::string mismatch(const Url& url, const nlohmann::json& t) {
  // The ten components each case gives, checked in this order so the message names the first one
  // that differs.
  const std::pair<const char*, std::string> got[] = {
      {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},
  };
  for (const auto& [key, value] : got) {
    if (t.at(key).get<std::string>() != value) {
      return std::string(key) + " is " + show(value) + ", expected " +
             show(t.at(key).get<std::string>());
    }
  }
  // origin is compared only in the cases that give one.
  if (t.contains("origin") && t["origin"].get<std::string>() != url.origin()) {
    return "origin is " + show(url.origin()) + ", expected " + show(t["origin"].get<std::string>());
  }
  // Serialising and parsing again must give the same address.
  const auto again = Url::parse(url.href());
  if (!again) return "its href does not parse again";
  // A href that parses but serialises differently means the serialisation is not stable.
  if (again->href() != url.href()) return "reparsing its href gives " + show(again->href());
  return {};
}

TEST(UrlWpt, EveryUrlTestDataCase) {
  const auto data = load("urltestdata.json");
  int total = 0, passed = 0, skipped = 0;
  for (const auto& t : data) {
    // The data file mixes comment strings with case objects, and only the objects count.
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"].get<std::string>();
    const std::string base_text =
        t["base"].is_null() ? std::string() : t["base"].get<std::string>();
    std::optional<Url> base;
    if (!t["base"].is_null()) base = Url::parse(base_text);
    std::optional<Url> url;
    // Input is parsed only when no base is given or the base parsed, so a bad base is reported on
    // its own below.
    if (t["base"].is_null() || base) url = Url::parse(input, base ? &*base : nullptr);

    std::string problem;
    if (!t["base"].is_null() && !base) {
      problem = "base does not parse";
    } else if (t.value("failure", false)) {
      if (url) problem = "parses as " + show(url->href()) + ", expected failure";
    } else if (!url) {
      problem = "fails, expected " + show(t["href"].get<std::string>());
    } else {
      problem = mismatch(*url, t);
    }

    // Listed cases are counted as skipped and must still fail; one that now passes is reported,
    // which keeps the list true.
    const auto known = known_differences().find({input, base_text});
    if (known != known_differences().end()) {
      ++skipped;
      EXPECT_FALSE(problem.empty())
          << "listed as a known difference but now passes: " << show(input);
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << show(input) << " base " << show(base_text) << ": " << problem;
    }
  }
  // The summary is printed even when every case passes, so the counts always show in the log.
  std::cout << "urltestdata.json: " << passed << " of " << total << " passed, " << skipped
            << " listed as known differences\n";
  // Each case must have passed or be listed; every other case was already reported by ADD_FAILURE.
  EXPECT_EQ(passed + skipped, total);
}

TEST(UrlWpt, IdnaTestV2) {
  const auto data = load("IdnaTestV2.json");
  int total = 0, passed = 0, skipped = 0;
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"].get<std::string>();
    const auto url = Url::parse("https://" + input + "/x");
    std::string problem;
    if (t["output"].is_null()) {
      if (url) problem = "gives host " + show(url->host()) + ", expected failure";
    } else if (!url) {
      problem = "fails, expected " + show(t["output"].get<std::string>());
    } else {
      const std::string expected = t["output"].get<std::string>();
      // The host, the path and the full href must all match, so part of the input landing outside
      // the host is caught too.
      if (url->host() != expected || url->pathname() != "/x" ||
          url->href() != "https://" + expected + "/x") {
        problem = "gives " + show(url->href());
      }
    }
    // IDNA differences are keyed by the input alone, since these cases have no base.
    const auto known = idna_known_differences().find(input);
    if (known != idna_known_differences().end()) {
      ++skipped;
      EXPECT_FALSE(problem.empty())
          << "listed as a known difference but now passes: " << show(input);
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "IDNA input " << show(input) << ": " << problem;
    }
  }
  std::cout << "IdnaTestV2.json: " << passed << " of " << total << " passed, " << skipped
            << " listed as known differences\n";
  // As above, each case must have passed or be listed as a known difference.
  EXPECT_EQ(passed + skipped, total);
}

}  // namespace
}  // namespace velaro::util
