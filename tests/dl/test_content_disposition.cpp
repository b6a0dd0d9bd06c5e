#include <gtest/gtest.h>

#include "dl/content_disposition.h"

namespace {

TEST(ContentDisposition, FileName) {
  struct Case {
    std::string header;
    std::optional<std::string> name;
  } cases[] = {
      // The first extended name wins, wherever it stands.
      {"attachment; filename=ab.pdf; filename*=UTF-8''%E1%BA%A3nh.pdf", "ảnh.pdf"},
      {"attachment; filename*=UTF-8''%E1%BA%A3nh.pdf; filename=ab.pdf", "ảnh.pdf"},
      {"attachment; filename*=UTF-8''a.pdf; filename*=UTF-8''b.pdf", "a.pdf"},
      // Without one, the last plain name.
      {"attachment; filename=a.pdf; filename=b.pdf", "b.pdf"},
      // An extended name that gives nothing is passed over.
      {"attachment; filename*=UTF-8''; filename=b.pdf", "b.pdf"},
      {"attachment; filename*=UTF-8''%20%20; filename=b.pdf", "b.pdf"},
      // Quotes are not honoured when splitting.
      {"attachment; filename=x;y.pdf", "x"},
      {"attachment; filename=\"x;y.pdf\"", "x"},
      // Escaped quotes, percent-decoding only when a "%" is there.
      {"attachment; filename=\"r\\\"q.pdf\"", "r\"q.pdf"},
      {"attachment; filename=a%20b.pdf", "a b.pdf"},
      {"attachment; filename=a\\b.pdf", "a\\b.pdf"},
      {"attachment; filename=\"100%25 \\\"x\\\".pdf\"", "100% \"x\".pdf"},
      {"attachment; filename=a+b.pdf", "a+b.pdf"},
      // The extended form: charset and language skipped, quotes stripped, "+" kept.
      {"attachment; filename*=%41.pdf", "A.pdf"},
      {"attachment; filename*=UTF-8'vi'%C3%A1.pdf", "á.pdf"},
      {"attachment; filename*=\"UTF-8''a.pdf\"", "a.pdf"},
      {"attachment; filename*=UTF-8'a.pdf", "UTF-8'a.pdf"},
      {"attachment; filename*=UTF-8''a'b.pdf", "a'b.pdf"},
      {"attachment; filename*=ISO-8859-1''%E9.pdf", "\uFFFD.pdf"},
      {"attachment; filename*=UTF-8''a+b%ZZ.pdf", "a+b%ZZ.pdf"},
      // Keys: any case, white space around; the name itself is kept untrimmed.
      {"attachment;  FileName = a.pdf ", "a.pdf"},
      {"attachment; FILENAME*=UTF-8''%20a.pdf%20", " a.pdf "},
      // Raw bytes: UTF-8 is read as such, anything else is repaired.
      {"attachment; filename=\xE1\xBA\xA3nh.pdf", "ảnh.pdf"},
      {"attachment; filename=\xE9t\xE9.pdf", "\uFFFDt\uFFFD.pdf"},
      // Nothing usable.
      {"attachment", std::nullopt},
      {"", std::nullopt},
      {"attachment; filename=", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=\"  \"", std::nullopt},
      {"attachment; name=a.pdf; filenames=b.pdf", std::nullopt},
      {";;;=;", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velaro::dl::content_disposition_file_name(c.header), c.name) << c.header;
  }
}

}  // namespace
