#include "base/resolve.h"

#include "base/path_key.h"

namespace morvane {
namespace {

bool same_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_key(a) == path_key(b);
}

}  // namespace

bool path_is_within(const std::filesystem::path& path,
                    const std::filesystem::path& root, bool allow_equal) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || !same_component(*p, *r)) return false;
    ++p;
  }
  while (p != path.end() && p->empty()) ++p;
  return p != path.end() || allow_equal;
}

}  // namespace morvane
