#pragma once

// Windows builds only.

#include <filesystem>
#include <string>

namespace morvane {

// What the Windows file functions are handed instead of a plain path: its
// extended-length form ("\\?\C:\x", "\\?\UNC\server\share\x"), which they
// accept past 260 characters on every Windows, whatever the machine's
// long-path setting. That form turns off the system's own clean-up of the
// text, so the path is first made absolute against the current folder and
// cleaned up the way Windows does for a plain path ("/" to "\", "." and ".."
// applied). A path already in that form (or in the system's own "\??\"), or
// one naming a device ("\\.\"), is returned as it is. Messages keep the plain
// path: this text is for the system alone.
std::wstring long_path(const std::filesystem::path& path);

// The plain form of a drive or share path in the extended form, as the
// system hands such paths back ("\\?\C:\x" -> "C:\x", "\\?\UNC\s\x" ->
// "\\s\x"); any other text as it is.
std::wstring plain_path(const std::wstring& path);

}  // namespace morvane
