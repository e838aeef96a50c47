#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace morvane {

// Where a file's block list is published and what pins it: its size and
// its SHA-256.
struct BlockListRef {
  std::string path;  // relative to the manifest's folder, like a file's
  std::uint64_t size = 0;
  std::string sha256;  // 64 hex digits, lower case
  bool operator==(const BlockListRef&) const = default;
};

// Where a file's bytes lie in one of the manifest's packs: `stored` bytes
// from `offset`, the file as it is or, with `zlib`, a zlib stream that
// inflates to the file's size.
struct PackSlice {
  std::size_t pack = 0;  // index into the manifest's packs
  std::uint64_t offset = 0;
  std::uint64_t stored = 0;  // at least 1; offset + stored fits in 64 bits
  bool zlib = false;
  bool operator==(const PackSlice&) const = default;
};

// The largest list a reader fetches: a 4 GiB file's list takes 96 KiB at
// blocks of a megabyte, 96 MiB at the least block size.
inline constexpr std::uint64_t kMaxBlockListBytes = 128ull * 1024 * 1024;

// One element of the manifest's `files`, read once. A key the station may
// add goes here and into read_manifest_entry, and nowhere else.
struct ManifestEntry {
  std::string path;     // relative game path, separators as written
  std::string md5;      // expected MD5 text, as written
  nlohmann::json size;  // `size` as written; null when absent
  // What `size` counts for: absent, null or 0 is 0; a fractional number
  // counts its whole part; a text spelling a whole number counts as that
  // number.
  std::uint64_t bytes = 0;
  // The most bytes of the file's body a download reads: one more than
  // `bytes` when `size` is a number (0 too), so that a longer body, an
  // endless one too, fails the digest check instead of filling the disk.
  // None for a size that is absent, null or text.
  std::optional<std::uint64_t> body_limit;
  // The optional `blocks` key. One that is not an object with a text
  // `path`, a whole `size` from 1 to kMaxBlockListBytes and a hex `sha256`
  // is none, as is any on an entry without a `size`: the file is then
  // fetched whole, as without a list.
  std::optional<BlockListRef> blocks;
  // The optional `sha256` text as written, when it is text: what a signed
  // build's download must also hash to. Text that is not a digest never
  // matches one.
  std::optional<std::string> sha256;
  // The optional `pack` key, when it has one of its two forms and the entry
  // a whole-number `size`; none otherwise (the file is then fetched alone).
  // Whether the pack it names exists and holds the slice is the manifest's
  // to tell (pack_slice_fits).
  std::optional<PackSlice> pack;
};

// Reads one element of `files`: a text `path`, then a text `md5`, then a
// valid `size`. Throws Error naming the first thing wrong: a size that is
// other text, negative, true or false, an array or an object, or does not
// fit in 64 bits.
ManifestEntry read_manifest_entry(const nlohmann::json& element);

// The error for an entry whose size is not a byte count; also for a size
// that no longer fits when added to the others.
Error size_refused(const std::string& path, const nlohmann::json& size);

}  // namespace morvane
