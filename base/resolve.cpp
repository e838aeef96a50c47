#include "base/resolve.h"

#include <cwctype>

namespace morvane {
namespace {

bool same_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (!paths_ignore_case()) return a.native() == b.native();
  const auto& x = a.native();
  const auto& y = b.native();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::towupper(static_cast<wint_t>(x[i])) != std::towupper(static_cast<wint_t>(y[i])))
      return false;
  return true;
}

}  // namespace

bool path_is_within(const std::filesystem::path& path,
                    const std::filesystem::path& root, bool allow_equal) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || !same_component(*p, *r)) return false;
  }
  while (p != path.end() && p->empty()) ++p;
  return p != path.end() || allow_equal;
}

}  // namespace morvane
