#include "util/json.h"

#include <vector>

namespace velaro::util {

using nlohmann::json;

// Writing and comparing values recurse; a bound on nesting keeps hostile input from
// exhausting the stack later on.
constexpr std::size_t kMaxDepth = 128;

namespace {

// Builds the tree from the parser's events, refusing as they come what the
// parser lets through: a key given twice and nesting beyond the bound. Cheaper
// than the parser's per-event callback (page calls come through here).
class StrictReader final : public nlohmann::json_sax<json> {
 public:
  explicit StrictReader(json& root) : root_(root) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(value); }
  bool binary(binary_t& value) override { return add(json(value)); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t& name) override {
    auto [member, fresh] = open_.back()->emplace(name, nullptr);
    member_ = &member.value();
    return fresh;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

 private:
  // At the root, as the member whose key came last, or at the end of the open array.
  json& place(json&& value) {
    if (open_.empty()) return root_ = std::move(value);
    json& parent = *open_.back();
    if (parent.is_array()) return parent.emplace_back(std::move(value));
    return *member_ = std::move(value);
  }
  bool add(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& empty) {
    if (open_.size() == kMaxDepth) return false;
    open_.push_back(&place(std::move(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;  // objects and arrays not yet closed, outermost first
  json* member_ = nullptr;
};

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; the settings file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json value;
  StrictReader reader(value);
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true)) {
    return std::nullopt;
  }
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
