#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace morvane {

// A manifest value as the player reads it in a message: compact JSON, cut
// after 200 characters.
std::string shown_json(const nlohmann::json& value);

}  // namespace morvane
