#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// `bytes` as a zlib stream (RFC 1950, level 6) when that is at least a tenth
// smaller than they are; nothing otherwise, as a smaller saving is not worth
// the player's inflating.
std::optional<std::string> deflated_if_worth_it(std::string_view bytes);

}  // namespace morvane
