/*
 * Checks the embedded asset table, where each UI file is stored as a Brotli stream. unbrotli
 * decodes a stored entry, and read_source loads the matching file from the source tree. with_host
 * swaps every @VELARO_SITE_HOST@ placeholder for site_host(), so the expected text matches what
 * the build embeds. The second test checks the decoded boot page: no @VELARO_ marker may be left
 * in it, and the https URL of the build's host must appear.
 */
#include "context/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "context/config.h"

namespace velaro::context {
namespace {

// Decodes a whole Brotli stream in rounds of up to 4096 output bytes; gives nullopt for a corrupt
// or truncated stream or for bytes left over after its end.
std::optional<std::string> unbrotli(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Seeded with NEEDS_MORE_OUTPUT so the first round runs; the loop stops on success, on error, or
  // when the decoder asks for input that is not there.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out - buffer is what this round wrote, anywhere from 0 to 4096 bytes.
    out.append(reinterpret_cast<const char*>(buffer), next_out - buffer);
  }
  BrotliDecoderDestroyInstance(state);
  // A complete stream, and nothing after it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// A missing file gives an empty string, which the caller's ASSERT_FALSE turns into a failure
// rather than a false match.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VELARO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string with_host(std::string text, std::string_view host) {
  const std::string placeholder = "@VELARO_SITE_HOST@";
  // Each search resumes where the last replacement began; e.g. "a@VELARO_SITE_HOST@b" with host
  // "x.test" becomes "ax.testb".
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), host);
  }
  return text;
}

TEST(EmbeddedAssets, HoldsTheUiFilesAsBrotliStreams) {
  const auto& table = embedded_assets();
  std::vector<std::string> keys;
  for (const auto& [key, value] : table) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/logo.svg"}));

  for (const auto& [key, file] :
       {std::pair{"/index.html", "ui/index.html"}, std::pair{"/logo.svg", "ui/logo.svg"}}) {
    const auto it = table.find(key);
    ASSERT_NE(it, table.end()) << key;
    const std::string source = read_source(file);
    ASSERT_FALSE(source.empty()) << file;
    const auto decoded = unbrotli(it->second);
    ASSERT_TRUE(decoded) << key;
    // The stored bytes must equal the source file with the build's host put in, not the raw file.
    EXPECT_EQ(*decoded, with_host(source, site_host())) << key;
    // Compressed for real, not stored.
    EXPECT_LT(it->second.size(), source.size()) << key;
  }
}

TEST(EmbeddedAssets, BootPageCarriesTheBuildHost) {
  const auto page = unbrotli(embedded_assets().at("/index.html"));
  ASSERT_TRUE(page);
  // Any leftover @VELARO_ marker would mean a placeholder the build did not fill.
  EXPECT_EQ(page->find("@VELARO_"), std::string::npos);
  EXPECT_NE(page->find("url:\"https://" + std::string(site_host()) + "/\""), std::string::npos);
}

}  // namespace
}  // namespace velaro::context
