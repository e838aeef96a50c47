#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The address prefix below which the station answers.
inline constexpr std::string_view kClientPrefix = "/web/game_client/";

// The relative path a request target names below kClientPrefix: its query
// dropped, each "/"-separated segment percent-decoded on its own. Nothing
// when the target lies elsewhere or a segment is empty, ".", "..", not UTF-8,
// badly encoded, or holds "/", "\", ":" or NUL once decoded.
std::optional<std::vector<std::string>> decode_game_path(std::string_view target);

// The regular file those segments name inside `root` (resolved), with links
// followed; nothing when it does not exist, is not a regular file, ends up
// outside `root`, or is one of `hidden` (resolved paths).
std::optional<std::filesystem::path> served_file(const std::filesystem::path& root,
                                                 const std::vector<std::string>& segments,
                                                 const std::vector<std::filesystem::path>& hidden);

}  // namespace morvane
