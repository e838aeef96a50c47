/*
 * Plans and writes reproducible sets of benchmark files. Planning only draws paths and sizes from
 * a seeded generator; writing then streams random bytes to disk, with a fresh generator for each
 * file so that its contents don't depend on the sizes of the others. The patch set builds on a
 * "mixed" set already on disk: its plan is drawn again from the seed, so the seed must be the one
 * that "mixed" was planned and written with. Files without an edit are normally hard links, so
 * changing one in place changes it in both sets.
 */
#include "bench/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace morvane {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

std::uint64_t splitmix64(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Pads with zeros to at least `width` digits, so ("/b", 7, 2) gives "/b07"; a longer number keeps
// all its digits. Prefix and number together must fit in 31 characters.
std::string numbered(const char* prefix, std::uint64_t n, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%0*llu", prefix, width, static_cast<unsigned long long>(n));
  return buffer;
}

std::vector<PlannedFile> plan_big() {
  std::vector<PlannedFile> files;
  for (int i = 0; i < 8; ++i)
    files.push_back({"Content/Paks/pakchunk" + numbered("", i, 2) + ".pak", 256 * MiB});
  return files;
}

// 20,000 small files, 50 to a folder, two levels deep.
std::vector<PlannedFile> plan_many(BenchRandom& random) {
  std::vector<PlannedFile> files;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    const std::uint64_t folder = i / 50;
    // Each file takes one draw, in index order, so an extra draw here would change the sizes of
    // all later files. The last, i = 19999, is in folder 399 and becomes
    // Data/a19/b19/asset19999.uasset.
    files.push_back({numbered("Data/a", folder / 20, 2) + numbered("/b", folder % 20, 2) +
                         numbered("/asset", i, 5) + ".uasset",
                     random.between(4 * KiB, 64 * KiB)});
  }
  return files;
}

// About 1 GiB in 2,000 files: four pak files of 100-220 MiB carry most of
// it; the rest is spread over small files whose sizes are log-uniform from
// 512 bytes to 16 MiB (a long tail), scaled so that the set totals 1 GiB.
std::vector<PlannedFile> plan_mixed(BenchRandom& random) {
  std::vector<PlannedFile> files;
  std::uint64_t paks = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t size = random.between(100 * MiB, 220 * MiB);
    files.push_back({"Game/Content/Paks/pakchunk" + numbered("", i, 2) + "-Windows.pak", size});
    paks += size;
  }
  // Can't wrap below zero: four paks come to at most 880 MiB, which leaves at least 144 MiB.
  const std::uint64_t rest = 1024 * MiB - paks;
  const int small_count = 1996;
  std::vector<double> weights;
  double sum = 0;
  for (int i = 0; i < small_count; ++i) {
    // Uniform in the logarithm: a draw of 0.5 gives the geometric mean of the two ends, about 90
    // KiB, not 8 MiB.
    const double w = std::exp(std::log(512.0) + random.unit() * (std::log(16.0 * MiB) - std::log(512.0)));
    weights.push_back(w);
    sum += w;
  }
  std::uint64_t given = 0;
  for (int i = 0; i < small_count; ++i) {
    // Weights are only shares of `rest`, so final sizes may fall outside the range they were drawn
    // from. The cast drops fractions, and max keeps a file from being empty.
    std::uint64_t size = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(weights[i] / sum * rest));
    // The last file takes what rounding left over, which brings the total to exactly 1 GiB.
    if (i == small_count - 1) size = rest > given ? rest - given : 1;
    given += size;
    const int folder = i / 40;
    files.push_back({numbered("Game/Content/f", folder / 8, 1) + numbered("/g", folder % 8, 1) +
                         numbered("/file", i, 4) + ".bin",
                     size});
  }
  return files;
}

// Fills `bytes` from the generator.
void fill(BenchRandom& random, char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = random.next();
    // The last word is cut to fit, but still uses up a whole draw. Callers therefore pass
    // multiples of 8 except for the final piece, or the bytes would depend on the buffer's size.
    std::memcpy(bytes + i, &word, std::min<std::size_t>(8, n - i));
  }
}

std::ofstream open_out(const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), target.string());
  return out;
}

// Copies `n` bytes from `in` to `out` (n = max: to the end).
void copy_bytes(std::ifstream& in, std::ofstream& out, std::uint64_t n, std::vector<char>& buffer) {
  while (n > 0 && in) {
    // A read that hits the end sets the stream's fail state, which ends the loop after its
    // gcount() bytes are written. A copy to the end must thus be the last use of `in`.
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(n, buffer.size())));
    out.write(buffer.data(), in.gcount());
    n -= static_cast<std::uint64_t>(in.gcount());
  }
}

void write_random(BenchRandom& random, std::ofstream& out, std::uint64_t n, std::vector<char>& buffer) {
  while (n > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
    fill(random, buffer.data(), piece);
    out.write(buffer.data(), static_cast<std::streamsize>(piece));
    n -= piece;
  }
}

// The old file with the edit applied, streamed into the new one.
void write_edited(const std::filesystem::path& old_file, const std::filesystem::path& target,
                  const PatchEdit& edit, std::uint64_t size, BenchRandom& random) {
  std::vector<char> buffer(1 << 20);
  std::ifstream in(old_file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), old_file.string());
  std::ofstream out = open_out(target);
  if (edit.rewrite) {
    write_random(random, out, size, buffer);
  } else if (edit.insert_size > 0) {
    copy_bytes(in, out, edit.insert_at, buffer);
    write_random(random, out, edit.insert_size, buffer);
    copy_bytes(in, out, UINT64_MAX, buffer);
  } else {
    std::uint64_t at = 0;
    // Spans must be in ascending order without overlap, as offset - at is unsigned. With (100, 10)
    // and (200, 5), it copies 100 bytes, writes 10, skips to 110, copies 90, writes 5 and goes on
    // from 205.
    for (const auto& [offset, length] : edit.overwrite) {
      copy_bytes(in, out, offset - at, buffer);
      write_random(random, out, length, buffer);
      in.seekg(static_cast<std::streamoff>(offset + length));
      at = offset + length;
    }
    copy_bytes(in, out, UINT64_MAX, buffer);
  }
  // Closing flushes the buffer, so a write that fails only then is still seen by the check below.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), target.string());
}

}  // namespace

BenchRandom::BenchRandom(std::uint64_t seed) {
  // An all-zero state would yield zeros for ever. splitmix64 maps distinct states to distinct
  // outputs, so at most one of the four words can be zero.
  for (auto& s : s_) s = splitmix64(&seed);
}

std::uint64_t BenchRandom::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  // Taken before s_[1] changes below; the order of these steps defines the sequence, and with it
  // the contents of every set.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t BenchRandom::between(std::uint64_t low, std::uint64_t high) {
  // Needs low <= high, and not the full 64-bit range, where the divisor would wrap to zero.
  return low + next() % (high - low + 1);
}

// Keeps the top 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
// never rounds up to 1.
double BenchRandom::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::vector<PlannedFile> plan_dataset(const std::string& name, std::uint64_t seed) {
  // FNV-1a of the name: the same on every machine, unlike std::hash.
  std::uint64_t name_hash = 0xCBF29CE484222325ull;
  for (const unsigned char c : name) name_hash = (name_hash ^ c) * 0x100000001B3ull;
  BenchRandom random(seed ^ name_hash);
  if (name == "big") return plan_big();
  if (name == "many") return plan_many(random);
  if (name == "mixed") return plan_mixed(random);
  throw std::invalid_argument("unknown data set '" + name + "' (big, many or mixed)");
}

std::vector<PatchEdit> plan_patch(const std::vector<PlannedFile>& mixed, std::uint64_t seed) {
  BenchRandom random(seed ^ 0x70617463685F7631ull);
  std::vector<PatchEdit> edits;
  // Relies on the order of plan_mixed: the paks come first, at 0 to 3, and the small files start
  // at 4.
  const PlannedFile& inserted = mixed.at(0);
  edits.push_back({inserted.path, inserted.size / 2, 1 * MiB, {}, false});
  // One span at a random place in each sixteenth of the file: scattered,
  // never overlapping, and rarely on a block boundary.
  const PlannedFile& overwritten = mixed.at(1);
  PatchEdit spans{overwritten.path, 0, 0, {}, false};
  // A pak has at least 100 MiB, so a region is at least 6.25 MiB and the subtraction below can't
  // wrap. Going region by region also yields the ascending offsets that write_edited needs.
  const std::uint64_t region = overwritten.size / 16;
  for (std::uint64_t i = 0; i < 16; ++i)
    spans.overwrite.emplace_back(i * region + random.between(0, region - 256 * KiB), 256 * KiB);
  edits.push_back(spans);
  const auto small = std::find_if(mixed.begin() + 4, mixed.end(), [](const PlannedFile& f) {
    return f.size >= 16 * KiB && f.size <= 256 * KiB;
  });
  if (small == mixed.end()) throw std::logic_error("no small file to rewrite in the set");
  edits.push_back({small->path, 0, 0, {}, true});
  return edits;
}

std::vector<PatchEdit> write_patch_dataset(const std::filesystem::path& mixed_folder,
                                           const std::filesystem::path& folder, std::uint64_t seed) {
  const auto mixed = plan_dataset("mixed", seed);
  const auto edits = plan_patch(mixed, seed);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    const auto source = mixed_folder / mixed[i].path;
    const auto target = folder / mixed[i].path;
    const auto edit =
        std::find_if(edits.begin(), edits.end(), [&](const PatchEdit& e) { return e.path == mixed[i].path; });
    if (edit != edits.end()) {
      // The added constant far exceeds the number of files, so this seed matches none that
      // write_dataset used for "mixed" and the new bytes don't repeat old ones.
      BenchRandom random(seed * 0x100000001B3ull + 0x9A7C4ull + i);
      write_edited(source, target, *edit, mixed[i].size, random);
      continue;
    }
    std::filesystem::create_directories(target.parent_path());
    // A link can't be made over an existing name, and copy_file would throw too. Removing an
    // earlier link drops just that name; the data stays in "mixed".
    std::filesystem::remove(target);
    std::error_code error;
    std::filesystem::create_hard_link(source, target, error);
    if (error) std::filesystem::copy_file(source, target);
  }
  return edits;
}

void write_dataset(const std::vector<PlannedFile>& files, const std::filesystem::path& folder,
                   std::uint64_t seed) {
  constexpr std::size_t kWords = 1 << 17;  // 1 MiB
  const auto buffer = std::make_unique<std::uint64_t[]>(kWords);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto target = folder / files[i].path;
    std::ofstream out = open_out(target);
    // Seeded by position, so putting a file into the middle of a plan changes the contents of all
    // those after it.
    BenchRandom random(seed * 0x100000001B3ull + i);
    std::uint64_t left = files[i].size;
    while (left > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(left, kWords * sizeof(std::uint64_t));
      // Rounds up to whole words: for 13 bytes left it draws 2 words and writes 13 of their 16
      // bytes.
      for (std::size_t w = 0; w < (n + 7) / 8; ++w) buffer[w] = random.next();
      out.write(reinterpret_cast<const char*>(buffer.get()), static_cast<std::streamsize>(n));
      left -= n;
    }
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), target.string());
  }
}

}  // namespace morvane
