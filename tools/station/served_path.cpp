#include "tools/station/served_path.h"

#include <algorithm>
#include <system_error>

#include "base/resolve.h"
#include "base/text.h"
#include "station/protocol.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> decode_segment(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex_value(raw[i + 1]);
    const int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.empty() || out == "." || out == "..") return std::nullopt;
  if (out.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return std::nullopt;
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> decode_game_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(kClientFolder) || target.substr(kClientFolder.size(), 1) != "/")
    return std::nullopt;
  std::string_view rest = target.substr(kClientFolder.size() + 1);
  std::vector<std::string> segments;
  while (true) {
    const std::size_t slash = rest.find('/');
    auto segment = decode_segment(rest.substr(0, slash));
    if (!segment) return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

std::optional<fs::path> served_file(const fs::path& root, const std::vector<std::string>& segments,
                                    const std::vector<fs::path>& hidden) {
  fs::path candidate = root;
  for (const auto& s : segments) candidate /= path_from_utf8(s);
  std::error_code ec;
  const fs::path file = fs::canonical(candidate, ec);
  if (ec || !path_is_within(file, root, false) || !fs::is_regular_file(file, ec)) return std::nullopt;
  if (std::any_of(hidden.begin(), hidden.end(),
                  [&](const fs::path& h) { return path_is_within(file, h, true); }))
    return std::nullopt;
  return file;
}

std::optional<OpenFile> open_served_file(const fs::path& root, const std::vector<std::string>& segments,
                                         const std::vector<fs::path>& hidden) {
  const auto file = served_file(root, segments, hidden);
  if (!file) return std::nullopt;
  // The resolved path has no link left in it; any met on the way now was put
  // there since.
  return open_inside(root, path_to_utf8(file->lexically_relative(root)));
}

}  // namespace morvane
