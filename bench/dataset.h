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

// How the "patch" set differs from "mixed" in one file: new bytes inserted
// at an offset (the rest shifted along), spans overwritten in place, or the
// whole file written anew at the same size.
struct PatchEdit {
  std::string path;
  std::uint64_t insert_at = 0;
  std::uint64_t insert_size = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> overwrite;  // offset, length
  bool rewrite = false;
};

// The edits that make "patch" of "mixed" (whose planned files are given): the
// first pak gets 1 MiB inserted in its middle, the second 4 MiB overwritten in
// 16 scattered places, and one small file (16 to 256 KiB) is rewritten.
std::vector<PatchEdit> plan_patch(const std::vector<PlannedFile>& mixed, std::uint64_t seed = 20240611);

// Writes the "patch" set below `folder` from "mixed" as written below
// `mixed_folder`: the edited files anew, every other planned file as a hard
// link to the one in "mixed" (a copy where links cannot be made). Returns
// the edits.
std::vector<PatchEdit> write_patch_dataset(const std::filesystem::path& mixed_folder,
                                           const std::filesystem::path& folder,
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
