#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// One file of a benchmark data set: where it goes below the set's folder and
// how many bytes it holds.
struct PlannedFile {
  std::string path;  // "/" separated
  std::uint64_t size = 0;
};

// The files of a named set ("big", "many" or "mixed"), the same on every
// machine for a given seed. Throws std::invalid_argument for another name.
std::vector<PlannedFile> plan_dataset(const std::string& name, std::uint64_t seed = 20240611);

// Writes the planned files below `folder`, each filled from a generator
// seeded by the set's seed and the file's index, so that the bytes are the
// same on every machine. Existing files are overwritten.
void write_dataset(const std::vector<PlannedFile>& files, const std::filesystem::path& folder,
                   std::uint64_t seed = 20240611);

// The generator the contents come from (xoshiro256**, seeded by splitmix64).
class BenchRandom {
 public:
  explicit BenchRandom(std::uint64_t seed);
  std::uint64_t next();
  // Uniform in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high);
  // Uniform in [0, 1).
  double unit();

 private:
  std::uint64_t s_[4];
};

}  // namespace morvane
