#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ecdsa_p256.h"
#include "base/stop_flag.h"
#include "net/open_url.h"
#include "station/manifest_entry.h"

namespace morvane {

// Bounds each blocking operation of the manifest's request (connecting,
// waiting, each read).
inline constexpr std::chrono::milliseconds kManifestTimeout = std::chrono::seconds(180);
// The most a manifest body may take, in MiB: far beyond any real build's
// list, short of what an endless body would take of the player's memory.
inline constexpr std::size_t kManifestBodyLimitMiB = 256;

// GETs the address with the manifest's headers (through `session` when
// given) and returns the parsed JSON. A status error, a network error, a
// body longer than `body_limit_mib` and a body that is not JSON become the
// player-facing messages; anything else passes up in the platform's words.
nlohmann::json fetch_manifest(const std::string& url, std::chrono::milliseconds timeout = kManifestTimeout,
                              const StopFlag* stop = nullptr, HttpSession* session = nullptr,
                              std::size_t body_limit_mib = kManifestBodyLimitMiB);

// fetch_manifest for a build that trusts only manifests signed with `key`:
// also GETs the signature file (the address followed by ".sig") the same way
// and checks the manifest's exact bytes against it before reading any of
// them. When they do not verify, both are fetched once more; if they still
// do not (no signature, one that is malformed or made with another key, or
// one of other bytes), the run is refused with a message that says so.
nlohmann::json fetch_signed_manifest(const std::string& url, const P256PublicKey& key,
                                     std::chrono::milliseconds timeout = kManifestTimeout,
                                     const StopFlag* stop = nullptr, HttpSession* session = nullptr,
                                     std::size_t body_limit_mib = kManifestBodyLimitMiB);

// The manifest's body as received (`url` names it in messages): strict UTF-8,
// then JSON. Throws Error as fetch_manifest does for a body.
nlohmann::json parse_manifest_body(std::string_view body, const std::string& url);

// One file of the manifest's `packs`: where it is published (relative to
// the manifest's folder, like a file's path) and its size.
struct PackFile {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const PackFile&) const = default;
};

// The manifest as the run reads it.
struct Manifest {
  // Each an object; its keys are read by the run (path, md5, size).
  std::vector<nlohmann::json> files;
  std::string version_token;              // shown as text; empty when absent
  std::optional<std::string> md5_reused;  // text; absent or null: none
  std::string md5_recomputed;             // text
  std::string launch_exe;                 // empty when absent, null, empty or not text
  // A launch_exe that was given but is not text (quoted as JSON), for the run
  // to tell the player it was ignored; empty otherwise.
  std::string ignored_launch_exe;
  // `sequence` and `expires` as written, null when absent: only a build
  // that checks signatures reads them (manifest_trust.h).
  nlohmann::json sequence;
  nlohmann::json expires;
  // The `packs` key: empty when absent, and when it is not an array of
  // objects each with a non-empty text `path` and a whole `size` from 1 up.
  std::vector<PackFile> packs;
};

// Checks `ok` (failing with the station's message or the built-in text when
// it is not given) and the shape of the document, and takes its values. A
// launch_exe that is not text never fails it: it only names a default.
// Pass the document as an rvalue: its files are moved out, not copied.
Manifest read_manifest(nlohmann::json document);

// Whether `slice` names one of `packs` and lies inside it; a slice that does
// not counts as no slice.
bool pack_slice_fits(const PackSlice& slice, const std::vector<PackFile>& packs);

// Whether any of a manifest's files names a block list (a `blocks` key,
// whatever its value).
bool names_block_lists(const std::vector<nlohmann::json>& files);

}  // namespace morvane
