#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// All text inside the program is UTF-8 in std::string.

// Removes leading and trailing white space in the Unicode sense (the
// White_Space property: ASCII blanks and controls 9-13, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim_ws(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every maximal ill-formed subpart by one
// U+FFFD (the Unicode standard's recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// The first `count` code points of valid UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t count);

std::size_t count_code_points(std::string_view utf8);

std::string to_lower_ascii(std::string_view text);
// Equal when ASCII letters are compared without regard to case (MD5 texts).
bool equal_ci(std::string_view a, std::string_view b);
bool starts_with_ci(std::string_view text, std::string_view prefix);
bool ends_with_ci(std::string_view text, std::string_view suffix);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string to_hex(std::string_view bytes);

// Appends "%XX" (uppercase digits), the escape of one byte in an address.
void append_percent_escape(std::string& out, unsigned char byte);

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace morvane
