#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Standard base64 (RFC 4648, "+" and "/", "=" padding).
std::string base64_encode(std::string_view bytes);

// The bytes of canonical base64 text: whole groups of four, padding only at
// the end, unused bits zero; nothing for anything else (white space
// included), so that one byte string has exactly one text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace morvane
