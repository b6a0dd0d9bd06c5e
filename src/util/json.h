// JSON reading and writing on nlohmann-json, with the strictness the program needs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velaro::util {

// One JSON value, or nothing when the text is not strictly valid: empty input, a byte-order
// mark, anything but space, tab, LF or CR after the value, invalid UTF-8, a key given twice
// in one object, a number too large to hold, or nesting deeper than 128 arrays and objects.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Compact form (no spaces or line breaks); ill-formed UTF-8 in strings comes out as U+FFFD,
// so this never throws. Plain `json` objects list their keys in ascending byte order;
// `ordered_json` keeps insertion order, for records with a fixed key order.
std::string to_compact_json(const nlohmann::json& value);
std::string to_compact_json(const nlohmann::ordered_json& value);

// Pretty form with an indent of two spaces and LF line breaks, no final line break.
std::string to_pretty_json(const nlohmann::ordered_json& value);

// The settings file's bytes: four lines, `theme` then `dl_dir`, no final line break.
std::string to_settings_file_text(std::string_view theme, std::string_view dl_dir);

}  // namespace velaro::util
