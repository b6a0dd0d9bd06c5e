#include "util/json.h"

#include <cmath>
#include <set>
#include <vector>

namespace velaro::util {

using nlohmann::json;

// Writing and comparing values recurse; a bound on nesting keeps hostile input from
// exhausting the stack later on.
constexpr int kMaxDepth = 128;

std::optional<json> parse_strict_json(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; the settings file must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  bool bad = false;
  std::vector<std::set<std::string>> keys_seen;
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys_seen.emplace_back();
        bad = bad || depth >= kMaxDepth;
        break;
      case json::parse_event_t::array_start:
        bad = bad || depth >= kMaxDepth;
        break;
      case json::parse_event_t::object_end:
        if (!keys_seen.empty()) keys_seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys_seen.empty() && !keys_seen.back().insert(parsed.get<std::string>()).second) {
          bad = true;
        }
        break;
      case json::parse_event_t::value:
        if (parsed.is_number_float() && !std::isfinite(parsed.get<double>())) bad = true;
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (bad || value.is_discarded()) return std::nullopt;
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
