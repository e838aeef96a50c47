#include "run/stale_parts.h"

#include <set>

#include "base/list_folder.h"
#include "base/path_key.h"
#include "base/remove_file.h"
#include "station/protocol.h"

namespace morvane {

void remove_stale_parts(const std::vector<std::filesystem::path::string_type>& listed) {
  using Text = std::filesystem::path::string_type;
  std::set<Text> keys;
  for (const auto& location : listed) keys.insert(path_key(location));
  std::set<Text> stale;    // keys of the ".part" names that no listed file has
  std::set<Text> folders;  // where they would be
  for (const auto& location : listed) {
    std::filesystem::path part = location;
    part += kPartSuffix;
    if (Text key = path_key(part); !keys.contains(key)) {
      stale.insert(std::move(key));
      folders.insert(part.parent_path().native());
    }
  }
  keys.clear();
  std::error_code ignored;
  for (const auto& folder : folders) {
    for (const auto& found : list_folder(folder)) {
      if (stale.contains(path_key(found)) && std::filesystem::is_regular_file(found, ignored))
        remove_quietly(found);
    }
  }
}

}  // namespace morvane
