#include "util/json.h"

#include <cmath>
#include <vector>

namespace velaro::util {

using nlohmann::json;

// Writing and comparing values recurse; a bound on nesting keeps hostile input from
// exhausting the stack later on.
constexpr int kMaxDepth = 128;

namespace {

// The engine's own tree builder, with the checks on top; cheaper than the
// parser's per-event callback (page calls come through here).
class StrictSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit StrictSax(json& root) : json_sax_dom_parser(root, false) {}

  bool number_float(json::number_float_t value, const json::string_t& text) {
    if (!std::isfinite(value)) return false;
    return json_sax_dom_parser::number_float(value, text);
  }
  bool start_object(std::size_t size) {
    if (++depth_ > kMaxDepth) return false;
    return json_sax_dom_parser::start_object(size);
  }
  bool start_array(std::size_t size) {
    if (++depth_ > kMaxDepth) return false;
    return json_sax_dom_parser::start_array(size);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool key(json::string_t& name) {
    ++keys_;
    return json_sax_dom_parser::key(name);
  }

  std::size_t keys() const { return keys_; }

 private:
  int depth_ = 0;
  std::size_t keys_ = 0;
};

// A key given twice leaves fewer members than keys read.
std::size_t member_count(const json& value) {
  std::size_t n = 0;
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) n += 1 + member_count(v);
  } else if (value.is_array()) {
    for (const auto& v : value) n += member_count(v);
  }
  return n;
}

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; the settings file must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  json value;
  StrictSax sax(value);
  if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true) ||
      sax.is_errored()) {
    return std::nullopt;
  }
  if (sax.keys() != 0 && member_count(value) != sax.keys()) return std::nullopt;
  return value;
}

std::string to_compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_settings_file_text(std::string_view theme, std::string_view dl_dir) {
  nlohmann::ordered_json record;
  record["theme"] = std::string(theme);
  record["dl_dir"] = std::string(dl_dir);
  return to_pretty_json(record);
}

}  // namespace velaro::util
