#include "tools/station/block_lists.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "base/error.h"
#include "base/file_io.h"
#include "base/file_reader.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "station/block_list.h"
#include "tools/station/publish_rules.h"
#include "tools/station/quoted.h"
#include "tools/station/written_file.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

constexpr std::size_t kReadPiece = 1024 * 1024;

// What a list depends on: the file's bytes (by their digest and size) and
// the block size.
std::string key_of(const DigestedFile& f) {
  return f.md5 + "-" + std::to_string(f.stamp.size) + "-" + std::to_string(kDefaultBlockSize);
}

bool looks_like_key(const std::string& name) {
  return name.size() > 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

std::string changed(const ScannedFile& f) {
  return "file " + quoted(f.file) +
         " changed after it was hashed, while its block list was made; try again once the build is "
         "complete";
}

// The tool's messages name the file once, in front.
std::string read_failure(const ScannedFile& f, const Error& e) {
  std::string reason = e.message();
  const std::string subject = ": '" + path_to_utf8(f.file) + "'";
  if (reason.ends_with(subject)) reason.resize(reason.size() - subject.size());
  return "cannot read " + quoted(f.file) + ": " + reason;
}

// The list of the bytes the file holds while its stamp stays the one its
// digest was made with.
std::string computed_list(const ScannedFile& f, const FileStamp& stamp) {
  std::error_code ec;
  if (!fs::exists(f.file, ec) || stamp_file(f.file) != stamp) throw BuildChanging(changed(f));
  BlockListBuilder builder;
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  try {
    FileReader reader(f.file);
    while (const std::size_t n = reader.read(buffer.get(), kReadPiece)) builder.update(buffer.get(), n);
  } catch (const Error& e) {
    throw Error(read_failure(f, e));
  }
  const BlockList list = builder.finish();
  if (!fs::exists(f.file, ec) || stamp_file(f.file) != stamp || list.file_size != stamp.size)
    throw BuildChanging(changed(f));
  return write_block_list(list);
}

// The files whose lists would take a name of the build: a file's, or a
// folder's that holds files.
void refuse_taken_names(const std::vector<ScannedFile>& scanned, const std::vector<std::size_t>& listed) {
  std::set<std::string> taken;
  for (const auto& f : scanned) {
    taken.insert(windows_case_key(f.path));
    for (auto slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1))
      taken.insert(windows_case_key(f.path.substr(0, slash)));
  }
  std::string lines;
  for (const std::size_t i : listed) {
    const std::string list_path = scanned[i].path + std::string(kBlockListSuffix);
    if (taken.count(windows_case_key(list_path)))
      lines += "\n  '" + decode_utf8_lossy(list_path) + "' (the list of '" +
               decode_utf8_lossy(scanned[i].path) + "')";
  }
  if (!lines.empty())
    throw Error(
        "cannot publish block lists: the build already uses their names (letter case aside); rename "
        "these, or raise --blocks-min-size above the size of the files they belong to:" +
        lines);
}

}  // namespace

BlockListStore::BlockListStore(Options options) : options_(std::move(options)) {}

BlockLists BlockListStore::update(const std::vector<ScannedFile>& scanned,
                                  const std::vector<DigestedFile>& digested) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < digested.size(); ++i)
    if (digested[i].stamp.size > 0 && digested[i].stamp.size >= options_.min_size) listed.push_back(i);
  refuse_taken_names(scanned, listed);

  std::map<std::string, std::string> found;  // by key
  std::vector<std::size_t> to_make;
  for (const std::size_t i : listed) {
    const std::string key = key_of(digested[i]);
    if (found.count(key)) continue;
    if (auto it = known_.find(key); it != known_.end()) {
      found[key] = it->second;
    } else if (auto saved = saved_list(key, digested[i].stamp.size)) {
      found[key] = std::move(*saved);
    } else {
      found[key];
      to_make.push_back(i);
    }
  }
  make_lists(scanned, digested, to_make, found);

  BlockLists lists;
  for (const std::size_t i : listed) {
    const std::string& bytes = found[key_of(digested[i])];
    lists[digested[i].path] = std::make_shared<const PublishedBlockList>(
        PublishedBlockList{digested[i].path + std::string(kBlockListSuffix), bytes, sha256_hex(bytes)});
  }
  known_ = std::move(found);
  prune();
  return lists;
}

// A list kept in the folder, when it is there and reads as one of a file
// of that size.
std::optional<std::string> BlockListStore::saved_list(const std::string& key, std::uint64_t size) const {
  if (options_.folder.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path file = options_.folder / key;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    std::string bytes = read_whole_file(file);
    const BlockList list = read_block_list(bytes);
    if (list.file_size != size || list.block_size != kDefaultBlockSize) return std::nullopt;
    return bytes;
  } catch (const Error&) {
    return std::nullopt;  // made again, and the file replaced
  }
}

void BlockListStore::make_lists(const std::vector<ScannedFile>& scanned,
                                const std::vector<DigestedFile>& digested,
                                const std::vector<std::size_t>& to_make,
                                std::map<std::string, std::string>& found) {
  if (to_make.empty()) return;
  // The first failure stops the rest, as for the digests.
  std::exception_ptr first_error;
  std::mutex mutex;
  {
    ThreadPool pool(std::min<std::size_t>(options_.threads, to_make.size()));
    for (const std::size_t i : to_make)
      pool.submit(
          [&, i] {
            try {
              std::string bytes = computed_list(scanned[i], digested[i].stamp);
              std::lock_guard<std::mutex> lock(mutex);
              found[key_of(digested[i])] = std::move(bytes);
            } catch (...) {
              {
                std::lock_guard<std::mutex> lock(mutex);
                if (!first_error) first_error = std::current_exception();
              }
              pool.cancel();
            }
          },
          [] {});
    pool.wait();
  }
  if (first_error) std::rethrow_exception(first_error);
  for (const std::size_t i : to_make) save(key_of(digested[i]), found[key_of(digested[i])]);
}

void BlockListStore::save(const std::string& key, const std::string& bytes) const {
  if (options_.folder.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(options_.folder, ec);
    if (ec) throw Error("cannot make the folder " + quoted(options_.folder) + ": " + ec.message());
    write_file_whole(options_.folder / key, bytes, 0644, true);
  } catch (const Error& e) {
    if (options_.warn) options_.warn(e.message() + "; block lists will be made afresh next time");
  }
}

// Lists of files that are no longer in the build leave the folder; files
// not named like lists are left alone.
void BlockListStore::prune() const {
  if (options_.folder.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (looks_like_key(name) && !known_.count(name)) fs::remove(it->path(), ec);
  }
}

}  // namespace morvane
