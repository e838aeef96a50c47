#include "run/stale_parts.h"

#include <set>

#include "base/error.h"
#include "base/path_key.h"
#include "base/remove_file.h"
#include "base/resolve.h"
#include "run/comparison.h"
#include "station/protocol.h"

namespace morvane {

void remove_stale_parts(const std::vector<nlohmann::json>& files, const std::filesystem::path& game_root) {
  LocalLocator locator(resolve_path(game_root));
  std::vector<std::filesystem::path> locations;
  std::set<std::filesystem::path::string_type> listed;
  for (const auto& entry : files) {
    try {
      locations.push_back(check_entry(entry, locator).location);
      listed.insert(path_key(locations.back()));
    } catch (const Error&) {
      // The run would have failed on it; nothing of it to clean.
    }
  }
  std::error_code ignored;
  for (auto part : locations) {
    part += kPartSuffix;
    if (!listed.contains(path_key(part)) && std::filesystem::is_regular_file(part, ignored))
      remove_quietly(part);
  }
}

}  // namespace morvane
