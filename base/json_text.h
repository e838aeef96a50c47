#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane {

// A JSON value as the player reads it as a setting or a manifest value:
// strings as they are, everything else in compact JSON (null, true, 12, 1.5,
// [1,"a"], {"k":1}).
std::string json_text(const nlohmann::json& value);

// How deep arrays and objects may nest in JSON read from outside. The
// library's writer and its copies recurse once per level, so a deeper
// document would exhaust a thread's stack instead of failing with a message.
inline constexpr std::size_t kMaxJsonNesting = 1000;

// Whether JSON text nests arrays and objects deeper than `limit` (brackets
// inside strings do not count). Exact for valid JSON; ask it after parsing.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// A JSON value quoted in a message: compact JSON (strings in quotes), cut
// after 200 characters.
std::string json_excerpt(const nlohmann::json& value);

}  // namespace morvane
