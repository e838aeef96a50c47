#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace morvane {

// A JSON value as the player reads it as a setting or a manifest value:
// strings as they are, everything else in compact JSON (null, true, 12, 1.5,
// [1,"a"], {"k":1}).
std::string json_text(const nlohmann::json& value);

// A JSON value quoted in a message: compact JSON (strings in quotes), cut
// after 200 characters.
std::string json_excerpt(const nlohmann::json& value);

}  // namespace morvane
