#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The station address as the player typed it, made into the address every
// request is built on: scheme added or turned into http, no trailing "/" and
// no trailing "/web/game_client" (players paste it, sometimes twice). Empty
// exactly when the text is empty or white space only.
std::string normalize_station(std::string_view text);

std::string manifest_url(std::string_view station);

// The address of one game file: the relative game path ("/" or "\"
// separated) with each segment percent-encoded on its own.
std::string file_url(std::string_view station, std::string_view relative_path);

}  // namespace morvane
