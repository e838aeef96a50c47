/*
 * Cuts a build's small files into packs, makes those not yet on disk and reports where each file
 * lies. `update` keys each planned pack by what goes into it, looks for a recipe under that key in
 * `known_` or the recipe folder, has the rest made on several threads, builds its answer from
 * `known_` and prunes last. A recipe is named by its key, a pack by the hash of its finished
 * bytes. Plans, `scanned` and `digested` share one index, so the two lists must match entry for
 * entry.
 */
#include "tools/station/pack_store.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "base/error.h"
#include "base/file_io.h"
#include "base/file_reader.h"
#include "base/first_failure.h"
#include "base/md5.h"
#include "base/sha256.h"
#include "base/text.h"
#include "tools/station/deflated.h"
#include "tools/station/quoted.h"
#include "tools/station/written_file.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

constexpr std::size_t kReadPiece = 1024 * 1024;
constexpr std::string_view kRecipeSuffix = ".recipe";
constexpr std::string_view kRecipeHeader = "morvane pack recipe 1";

// What a pack depends on: how files are stored, and the bytes of its files
// (by their digests and sizes) in order.
std::string key_of(const std::vector<std::size_t>& members, const std::vector<DigestedFile>& digested,
                   bool compress) {
  // The first line keeps packs made with and without deflating apart. Paths are left out, so a
  // file renamed without moving any cut or changing the order leaves the key as it was.
  Sha256 sha;
  sha.update(compress ? "zlib 6\n" : "as is\n");
  for (const std::size_t i : members)
    sha.update(digested[i].md5 + " " + std::to_string(digested[i].stamp.size) + "\n");
  return sha.hex_digest();
}

bool is_digest_name(std::string_view name, std::string_view suffix) {
  // The length goes first: a `.pack` name has 64 + 5 characters. Capital hex digits do not count,
  // and an empty suffix asks for a bare digest.
  if (name.size() != 64 + suffix.size() || !name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Two members, 700 bytes as is and 1000 deflated to 400, give the lines `0 700 as-is` and `700 400
// zlib` under a total of 1100. `parse_recipe` must accept what this writes.
std::string recipe_text(const PackStore::Recipe& r) {
  std::string out = std::string(kRecipeHeader) + "\n" + r.sha256 + " " + std::to_string(r.size) + "\n";
  for (const auto& m : r.members)
    out += std::to_string(m.offset) + " " + std::to_string(m.stored) + (m.deflated ? " zlib\n" : " as-is\n");
  return out;
}

// A recipe as saved, when it reads as one of a pack of these files: each
// member where the one before ends, stored as is at its size or deflated, and
// the pack ending with the last.
std::optional<PackStore::Recipe> parse_recipe(const std::string& text,
                                              const std::vector<std::uint64_t>& sizes) {
  std::istringstream in(text);
  std::string header;
  if (!std::getline(in, header) || header != kRecipeHeader) return std::nullopt;
  PackStore::Recipe r;
  if (!(in >> r.sha256 >> r.size) || !is_digest_name(r.sha256, "")) return std::nullopt;
  std::uint64_t end = 0;
  for (const std::uint64_t size : sizes) {
    PackStore::Recipe::Member m;
    std::string how;
    // Running out of lines fails here too, so a recipe with too few members is refused.
    if (!(in >> m.offset >> m.stored >> how) || m.offset != end) return std::nullopt;
    if (how == "zlib")
      m.deflated = true;
    else if (how != "as-is" || m.stored != size)
      return std::nullopt;
    end += m.stored;
    r.members.push_back(m);
  }
  std::string more;
  // Anything left over means more members than files.
  if (end != r.size || (in >> more)) return std::nullopt;
  return r;
}

std::string changed(const ScannedFile& f) {
  return "file " + quoted(f.file) +
         " changed after it was hashed, while its pack was made; try again once the build is complete";
}

// The tool's messages name the file once, in front.
std::string read_failure(const ScannedFile& f, const Error& e) {
  std::string reason = e.message();
  const std::string subject = ": '" + path_to_utf8(f.file) + "'";
  if (reason.ends_with(subject)) reason.resize(reason.size() - subject.size());
  return "cannot read " + quoted(f.file) + ": " + reason;
}

void check_stamp(const ScannedFile& f, const FileStamp& stamp) {
  std::error_code ec;
  // A file that is gone counts as changed too.
  if (!fs::exists(f.file, ec) || stamp_file(f.file) != stamp) throw BuildChanging(changed(f));
}

// Reads the file in pieces to `take`, while it holds the bytes it was
// digested with.
void read_member(const ScannedFile& f, const DigestedFile& d,
                 const std::function<void(std::string_view)>& take) {
  check_stamp(f, d.stamp);
  // One buffer per thread, used again for each member: `take` must be done with its piece before
  // it returns, as the next read overwrites it.
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  Md5 md5;
  std::uint64_t size = 0;
  try {
    FileReader reader(f.file);
    while (const std::size_t n = reader.read(buffer.get(), kReadPiece)) {
      md5.update(buffer.get(), n);
      size += n;
      // A file that has grown stops here, before the surplus reaches `take`.
      if (size > d.stamp.size) throw BuildChanging(changed(f));
      take(std::string_view(buffer.get(), n));
    }
  } catch (const BuildChanging&) {
    // Passed on as it is, so that the handler below cannot turn it into a read failure.
    throw;
  } catch (const Error& e) {
    throw Error(read_failure(f, e));
  }
  check_stamp(f, d.stamp);
  // By now the pieces have gone to `take`; the throw leaves `make_pack` before the pack gets its
  // name.
  if (size != d.stamp.size || md5.hex_digest() != d.md5) throw BuildChanging(changed(f));
}

}  // namespace

PackStore::PackStore(Options options) : options_(std::move(options)) {}

fs::path PackStore::pack_file(const std::string& sha256) const {
  return options_.pack_folder / (sha256 + std::string(kPackSuffix));
}

PublishedPacks PackStore::update(const std::vector<ScannedFile>& scanned,
                                 const std::vector<DigestedFile>& digested) {
  std::vector<PackCandidate> candidates;
  for (const auto& d : digested) candidates.push_back({d.path, d.stamp.size});
  const auto plan = plan_packs(candidates, options_.pack_size, options_.max_file);

  std::vector<std::string> keys;
  std::vector<std::size_t> to_make;
  std::map<std::string, Recipe> found;
  std::set<std::string> seen;
  for (std::size_t p = 0; p < plan.size(); ++p) {
    keys.push_back(key_of(plan[p], digested, options_.compress));
    // Two packs of the same contents share a key and are made once; `keys` still has an entry for
    // both, and both get the same file.
    if (!seen.insert(keys[p]).second) continue;
    if (auto recipe = usable(keys[p], plan[p], digested))
      found[keys[p]] = std::move(*recipe);
    else
      to_make.push_back(p);
  }
  if (!to_make.empty()) {
    std::error_code ec;
    fs::create_directories(options_.pack_folder, ec);
    if (ec) throw Error("cannot make the folder " + quoted(options_.pack_folder) + ": " + ec.message());
  }
  // Each key is now either here or in `to_make`, which is why the `at` below finds them all.
  for (auto& [key, recipe] : found) known_[key] = std::move(recipe);
  make_packs(plan, to_make, keys, scanned, digested);

  PublishedPacks out;
  std::map<std::string, Recipe> current;
  for (std::size_t p = 0; p < plan.size(); ++p) {
    const Recipe& r = known_.at(keys[p]);
    current[keys[p]] = r;
    out.packs.push_back({std::string(kPackFolder) + "/" + r.sha256 + std::string(kPackSuffix), r.sha256,
                         r.size, pack_file(r.sha256)});
    for (std::size_t k = 0; k < plan[p].size(); ++k) {
      // Member k is the k-th file of the planned pack: `make_pack` adds one per file and
      // `parse_recipe` demands as many.
      const auto& m = r.members[k];
      out.places[digested[plan[p][k]].path] = PackPlace{p, m.offset, m.stored, m.deflated};
    }
  }
  // This comes before `prune`, which deletes what `known_` does not name; recipes of earlier
  // builds drop out here.
  known_ = std::move(current);
  prune();
  return out;
}

// The recipe of a pack already made, in memory or in the recipe folder,
// while its pack lies complete in the pack folder.
std::optional<PackStore::Recipe> PackStore::usable(const std::string& key,
                                                   const std::vector<std::size_t>& members,
                                                   const std::vector<DigestedFile>& digested) const {
  std::optional<Recipe> recipe;
  if (const auto it = known_.find(key); it != known_.end()) {
    recipe = it->second;
  } else if (!options_.recipe_folder.empty()) {
    std::vector<std::uint64_t> sizes;
    for (const std::size_t i : members) sizes.push_back(digested[i].stamp.size);
    try {
      recipe =
          parse_recipe(read_whole_file(options_.recipe_folder / (key + std::string(kRecipeSuffix))), sizes);
    } catch (const Error&) {
      // Not there or unreadable: the pack is made again.
    }
  }
  if (!recipe) return std::nullopt;
  std::error_code ec;
  const fs::path file = pack_file(recipe->sha256);
  // Existence and size decide, without reading the pack; a recipe in memory whose pack has
  // vanished fails here and the pack is made again.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != recipe->size || ec) return std::nullopt;
  return recipe;
}

PackStore::Recipe PackStore::make_pack(const std::vector<std::size_t>& members,
                                       const std::vector<ScannedFile>& scanned,
                                       const std::vector<DigestedFile>& digested) const {
  // The name depends on all the bytes, so they are written first and get their place at the end.
  PendingFile out(options_.pack_folder, 0644);
  Sha256 sha;
  Recipe r;
  const auto store = [&](std::string_view bytes) {
    sha.update(bytes);
    out.write(bytes);
  };
  for (const std::size_t i : members) {
    // The offset is what has been written so far: after a first member of 700 bytes the next
    // starts at 700.
    Recipe::Member m{out.size(), digested[i].stamp.size, false};
    if (options_.compress) {
      // Deflating takes the whole file in memory, just under `max_file` bytes at most on each
      // thread; files stored as is pass through in pieces.
      std::string bytes;
      read_member(scanned[i], digested[i], [&](std::string_view piece) { bytes.append(piece); });
      if (auto deflated = deflated_if_worth_it(bytes)) {
        bytes = std::move(*deflated);
        m.stored = bytes.size();
        m.deflated = true;
      }
      store(bytes);
    } else {
      read_member(scanned[i], digested[i], store);
    }
    r.members.push_back(m);
  }
  r.sha256 = sha.hex_digest();
  r.size = out.size();
  // A pack of that name holds those very bytes: left as it is, so that
  // what copies the folder to a host sees nothing new.
  std::error_code ec;
  const fs::path file = pack_file(r.sha256);
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != r.size || ec) out.place(file);
  return r;
}

void PackStore::make_packs(const std::vector<std::vector<std::size_t>>& plan,
                           const std::vector<std::size_t>& to_make, const std::vector<std::string>& keys,
                           const std::vector<ScannedFile>& scanned,
                           const std::vector<DigestedFile>& digested) {
  if (to_make.empty()) return;
  // Each pack is a task of its own; the first failure stops the rest, as
  // for the digests.
  std::vector<std::vector<std::size_t>> jobs(to_make.size());
  for (std::size_t t = 0; t < jobs.size(); ++t) jobs[t] = {t};
  std::vector<Recipe> made(to_make.size());
  // `t` counts in `to_make`, not in the plan. A task writes its own slot of `made` and leaves
  // `known_` to the second callback. At least one thread is asked for, and no more than there are
  // packs: 2 packs with 4 threads take 2.
  run_to_first_failure(
      std::min<std::size_t>(std::max(options_.threads, 1u), to_make.size()), jobs, FailureOrder::kFinishing,
      [&](std::size_t t, const StopFlag&) { made[t] = make_pack(plan[to_make[t]], scanned, digested); },
      [&](std::size_t t) { known_[keys[to_make[t]]] = std::move(made[t]); });
  // Saved after the packs are in place, so that a recipe on disk does not get ahead of its pack.
  for (const std::size_t p : to_make) save(keys[p], known_.at(keys[p]));
}

void PackStore::save(const std::string& key, const Recipe& recipe) const {
  if (options_.recipe_folder.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(options_.recipe_folder, ec);
    if (ec) throw Error("cannot make the folder " + quoted(options_.recipe_folder) + ": " + ec.message());
    write_file_whole(options_.recipe_folder / (key + std::string(kRecipeSuffix)), recipe_text(recipe), 0644,
                     true);
  } catch (const Error& e) {
    // A recipe just spares work, so the update goes on without it.
    if (options_.warn) options_.warn(e.message() + "; packs will be read again next time");
  }
}

// Recipes (and, where this store alone serves them, packs) no longer used
// leave their folders; files not named like them are left alone.
void PackStore::prune() const {
  std::set<std::string> used;
  for (const auto& [key, recipe] : known_) {
    used.insert(key + std::string(kRecipeSuffix));
    used.insert(recipe.sha256 + std::string(kPackSuffix));
  }
  const auto prune_folder = [&](const fs::path& folder, std::string_view suffix) {
    std::error_code ec;
    // A folder that is missing or cannot be read ends the loop without an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = path_to_utf8(it->path().filename());
      std::error_code ignored;
      if (is_digest_name(name, suffix) && !used.count(name)) fs::remove(it->path(), ignored);
    }
  };
  if (!options_.recipe_folder.empty()) prune_folder(options_.recipe_folder, kRecipeSuffix);
  if (options_.prune_packs) prune_folder(options_.pack_folder, kPackSuffix);
}

}  // namespace morvane
