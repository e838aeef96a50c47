#include "tools/station/pack_plan.h"

#include "base/sha256.h"

namespace morvane {
namespace {

// A fraction in [0, 1) that only the path decides, the same on every
// machine.
double path_fraction(const std::string& path) {
  const Sha256::Digest d = sha256(path);
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | d[i];
  return static_cast<double>(n >> 11) / static_cast<double>(std::uint64_t{1} << 53);
}

// Past the first quarter, each byte ends the pack with the same chance, so
// that packs come to `pack_size` on average.
bool ends_pack(const PackCandidate& f, std::uint64_t pack_size) {
  const double stretch = static_cast<double>(pack_size) * 0.75;
  return path_fraction(f.path) < static_cast<double>(f.size) / stretch;
}

}  // namespace

std::vector<std::vector<std::size_t>> plan_packs(const std::vector<PackCandidate>& files,
                                                 std::uint64_t pack_size, std::uint64_t max_file) {
  std::vector<std::vector<std::size_t>> packs;
  std::vector<std::size_t> current;
  std::uint64_t filled = 0;
  const auto close = [&] {
    if (!current.empty()) packs.push_back(std::move(current));
    current.clear();
    filled = 0;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackCandidate& f = files[i];
    if (f.size == 0 || f.size >= max_file) continue;
    if (f.size >= pack_size) {
      close();
      packs.push_back({i});
      continue;
    }
    if (filled > 0 && filled + f.size > 2 * pack_size) close();
    current.push_back(i);
    filled += f.size;
    if (filled >= pack_size / 4 && ends_pack(f, pack_size)) close();
  }
  close();
  return packs;
}

}  // namespace morvane
