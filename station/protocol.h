#pragma once

// The words the updater and the station agree on. Updaters already in
// players' hands ask for these very paths and keys, so none of them changes.

#include <string_view>

namespace morvane {

// Where the station answers the updater, below its root address.
inline constexpr std::string_view kClientFolder = "/web/game_client";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kManifestTarget = "/web/game_client/manifest.json";
// The manifest's signature lies beside it under the manifest's name
// followed by this.
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::string_view kSignatureTarget = "/web/game_client/manifest.json.sig";
static_assert(kManifestTarget.starts_with(kClientFolder) && kManifestTarget.ends_with(kManifestName) &&
              kSignatureTarget.starts_with(kManifestTarget) && kSignatureTarget.ends_with(kSignatureSuffix));

// The manifest's keys.
namespace manifest_key {
inline constexpr const char* kOk = "ok";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kFiles = "files";
inline constexpr const char* kVersionToken = "version_token";
inline constexpr const char* kMd5Reused = "md5_reused";
inline constexpr const char* kMd5Recomputed = "md5_recomputed";
inline constexpr const char* kLaunchExe = "launch_exe";
// Of a signed manifest only: a whole number that grows from build to build
// (an updater refuses one lower than it has accepted), and, when the maker
// asks for one, the moment from which the manifest is refused, in whole
// seconds since 1970-01-01 00:00:00 UTC.
inline constexpr const char* kSequence = "sequence";
inline constexpr const char* kExpires = "expires";
// Of each element of `files`.
inline constexpr const char* kPath = "path";
inline constexpr const char* kMd5 = "md5";
inline constexpr const char* kSize = "size";
// Of each element of a signed manifest's `files`: the file's SHA-256, 64
// lower-case hex digits.
inline constexpr const char* kSha256 = "sha256";
// Of an element of `files` whose file has a block list: where the list is,
// below kClientFolder, its size and its SHA-256.
inline constexpr const char* kBlocks = "blocks";
inline constexpr const char* kBlocksPath = "path";
inline constexpr const char* kBlocksSize = "size";
inline constexpr const char* kBlocksSha256 = "sha256";
// Of the manifest: the packs, each its path below kClientFolder and its size.
inline constexpr const char* kPacks = "packs";
inline constexpr const char* kPacksPath = "path";
inline constexpr const char* kPacksSize = "size";
// Of an element of `files` whose bytes are also in a pack: [pack, offset] for
// bytes stored as they are, [pack, offset, stored, "zlib"] for a zlib stream.
inline constexpr const char* kPack = "pack";
inline constexpr const char* kPackZlib = "zlib";
}  // namespace manifest_key

// The names the updater gives its own files beside a game file: the
// download in progress, the running executable moved aside, and the new
// executable left when that move failed ("{stem}.new{suffix}"). A build must
// not hold files of such names.
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kPreviousSuffix = ".nodrel_prev";
inline constexpr std::string_view kFallbackInfix = ".new";
// The updater's record of the newest signed build it accepted, in the game
// folder beside it; written under its name followed by kPartSuffix first.
// A build must not hold a file of this name at its top.
inline constexpr std::string_view kTrustStateName = "morvane_trust.json";

}  // namespace morvane
