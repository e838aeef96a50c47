/*
 * Turns loosely written station text into an http base address and builds the manifest and file
 * URLs on it. The URL builders only strip trailing slashes from the station, so scheme and client
 * folder must have been settled by normalize_station first.
 */
#include "station/address.h"

#include "base/text.h"
#include "station/protocol.h"

namespace morvane {
namespace {

void strip_trailing_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

std::string without_slash(std::string_view station) {
  std::string s(station);
  strip_trailing_slashes(s);
  return s;
}

// Removes one trailing "/web/game_client" followed by any number of "/".
bool strip_client_folder(std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == '/') --end;
  // The slashes are only counted until the folder matches: on false, s is unchanged.
  if (!ends_with_ci(std::string_view(s).substr(0, end), kClientFolder)) return false;
  s.resize(end - kClientFolder.size());
  return true;
}

std::string percent_encode(std::string_view segment) {
  std::string out;
  // Works byte by byte, so a two-byte UTF-8 letter becomes two escapes. "%" is escaped too: text
  // already encoded would be encoded twice.
  for (unsigned char c : segment) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

}  // namespace

std::string normalize_station(std::string_view text) {
  std::string s = trim_ws(text);
  if (s.empty()) return s;
  if (!starts_with_ci(s, "http://") && !starts_with_ci(s, "https://")) s = "http://" + s;
  if (starts_with_ci(s, "https://")) s = "http://" + s.substr(8);
  strip_trailing_slashes(s);
  while (strip_client_folder(s)) strip_trailing_slashes(s);
  return s;
}

std::string manifest_url(std::string_view station) {
  return without_slash(station) + std::string(kManifestTarget);
}

std::string file_url(std::string_view station, std::string_view relative_path) {
  std::string path = replace_all(relative_path, "\\", "/");
  // Outer slashes go, as one is added when joining: "\Paks\a b.pak" becomes "Paks/a b.pak". A path
  // of slashes alone becomes empty.
  std::size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) first = path.size();
  std::size_t last = path.find_last_not_of('/');
  path = (last == std::string::npos) ? std::string() : path.substr(first, last + 1 - first);

  std::string encoded;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = path.find('/', pos);
    // In the last segment slash is npos, and the count, still larger than what remains, takes the
    // rest. Segments are encoded one at a time because percent_encode would escape the slashes
    // between them.
    encoded += percent_encode(std::string_view(path).substr(pos, slash - pos));
    if (slash == std::string::npos) break;
    encoded += '/';
    pos = slash + 1;
  }
  return without_slash(station) + std::string(kClientFolder) + "/" + encoded;
}

}  // namespace morvane
