// How fast the block matcher goes over a large old file, against sha256sum
// and md5sum of the same file in the same invocation:
//   morvane-block-bench DIR [--size MIB] [--rounds N]
// Makes DIR/old.bin once (seeded random bytes, MIB mebibytes, 1024 by
// default) and, in memory, the block lists of two new files: "patch", the old
// file with 1 MiB inserted in its middle, 64 pieces of 64 KiB changed in
// scattered places, 300 KiB deleted and 100 KiB appended; and "unrelated",
// bytes of another seed, where no block is found and every byte of the old
// file is rolled and looked up. Each round runs each command once, the order
// rotated per round, after a warm-up round; the old file is read into the
// page cache before every run. Prints each command's median time and speed,
// and the matcher's speed over each peer's.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "run/block_match.h"
#include "run/byte_source.h"
#include "station/block_list.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The byte at any offset of a seeded stream, eight at a time.
std::uint64_t word_at(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + index * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fill(std::uint64_t seed, std::uint64_t offset, unsigned char* out, std::size_t size) {
  std::size_t i = 0;
  for (std::uint64_t at = offset; i < size;) {
    const std::uint64_t word = word_at(seed, at / 8);
    for (unsigned byte = at % 8; byte < 8 && i < size; ++byte, ++i, ++at)
      out[i] = static_cast<unsigned char>(word >> (8 * byte));
  }
}

// A new file as pieces of seeded streams: [seed, offset, length].
struct Piece {
  std::uint64_t seed;
  std::uint64_t offset;
  std::uint64_t length;
};

constexpr std::uint64_t kOldSeed = 1;

std::vector<Piece> patch_of(std::uint64_t size) {
  std::vector<Piece> pieces;
  std::uint64_t at = 0;
  const auto keep_until = [&](std::uint64_t end) {
    if (end > at) pieces.push_back({kOldSeed, at, end - at});
    at = end;
  };
  const std::uint64_t step = size / 64;
  for (std::uint64_t i = 0; i < 64; ++i) {
    const std::uint64_t changed = i * step + step / 3;
    keep_until(changed);
    pieces.push_back({100 + i, 0, 64 * 1024});
    at += 64 * 1024;
    if (i == 32) pieces.push_back({200, 0, kMiB});  // inserted
    if (i == 48) at += 300 * 1024;                  // deleted
  }
  keep_until(size);
  pieces.push_back({300, 0, 100 * 1024});  // appended
  return pieces;
}

BlockList list_of(const std::vector<Piece>& pieces) {
  BlockListBuilder builder;
  std::vector<unsigned char> buffer(kMiB);
  for (const Piece& p : pieces)
    for (std::uint64_t done = 0; done < p.length;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, p.length - done));
      fill(p.seed, p.offset + done, buffer.data(), n);
      builder.update(buffer.data(), n);
      done += n;
    }
  return builder.finish();
}

void make_old_file(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  if (fs::file_size(file, ec) == size) return;
  std::cerr << "morvane-block-bench: writing " << file.string() << "\n";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> buffer(kMiB);
  for (std::uint64_t at = 0; at < size; at += kMiB) {
    fill(kOldSeed, at, buffer.data(), kMiB);
    out.write(reinterpret_cast<const char*>(buffer.data()), kMiB);
  }
  if (!out) throw Error("cannot write " + file.string());
}

void warm(const fs::path& file) {
  const std::string command = "cat '" + file.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) throw Error("cannot read " + file.string());
}

struct Command {
  std::string name;
  std::function<void()> run;
  std::vector<double> seconds;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: morvane-block-bench DIR [--size MIB] [--rounds N]\n";
    return 2;
  }
  const fs::path dir = argv[1];
  std::uint64_t size = 1024 * kMiB;
  int rounds = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size")
      size = std::stoull(argv[i + 1]) * kMiB;
    else if (option == "--rounds")
      rounds = std::stoi(argv[i + 1]);
  }
  fs::create_directories(dir);
  const fs::path old_file = dir / "old.bin";
  make_old_file(old_file, size);

  const BlockList patch = list_of(patch_of(size));
  const BlockList unrelated = list_of({{999, 0, size}});
  BlockPlan last_patch;
  const auto match = [&](const BlockList& list, BlockPlan* keep) {
    FileSource old(old_file);
    BlockPlan plan = plan_blocks(list, &old, nullptr);
    if (keep) *keep = std::move(plan);
  };
  const auto shell = [](const std::string& command) {
    return [command] {
      if (std::system(command.c_str()) != 0) throw Error("failed: " + command);
    };
  };
  std::vector<Command> commands = {
      {"matcher, patch", [&] { match(patch, &last_patch); }, {}},
      {"matcher, unrelated", [&] { match(unrelated, nullptr); }, {}},
      {"sha256sum", shell("sha256sum '" + old_file.string() + "' > /dev/null"), {}},
      {"md5sum", shell("md5sum '" + old_file.string() + "' > /dev/null"), {}},
  };
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      Command& c = commands[(k + round) % commands.size()];
      warm(old_file);
      const auto start = Clock::now();
      c.run();
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      if (round > 0) c.seconds.push_back(s);  // round 0 warms up
    }
  }
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("old file %.0f MiB, %d rounds alternated, page cache refilled before each run\n",
              static_cast<double>(size) / kMiB, rounds);
  for (const Command& c : commands) {
    const auto [low, high] = std::minmax_element(c.seconds.begin(), c.seconds.end());
    std::printf("%-20s %7.3f s (%.3f-%.3f)  %6.0f MB/s\n", c.name.c_str(), median(c.seconds), *low, *high,
                mb / median(c.seconds));
  }
  std::printf("patch plan: kept %.1f MiB of %.1f MiB, %.1f MiB to fetch in %zu ranges\n",
              static_cast<double>(last_patch.from_old) / kMiB, static_cast<double>(patch.file_size) / kMiB,
              static_cast<double>(last_patch.missing_bytes) / kMiB, last_patch.missing.size());
  for (std::size_t m = 0; m < 2; ++m)
    for (std::size_t p = 2; p < 4; ++p)
      std::printf("speed ratio %s / %s: %.2f\n", commands[m].name.c_str(), commands[p].name.c_str(),
                  median(commands[p].seconds) / median(commands[m].seconds));
  return 0;
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  try {
    return morvane::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "morvane-block-bench: " << e.what() << "\n";
    return 1;
  }
}
