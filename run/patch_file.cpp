#include "run/patch_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/byte_units.h"
#include "base/error.h"
#include "base/make_folders.h"
#include "base/md5_file.h"
#include "base/random_access_file.h"
#include "base/remove_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/open_url.h"
#include "net/range_get.h"
#include "run/block_match.h"
#include "run/digest_check.h"
#include "run/put_in_place.h"
#include "station/address.h"
#include "station/block_list.h"
#include "station/protocol.h"

namespace morvane {
namespace {

// Why the file has to be fetched whole instead; not an error of the run.
struct WholeFileNeeded {
  std::string reason;
};

HttpRequest request_for(const std::string& url, const PatchOptions& options) {
  HttpRequest request;
  request.url = url;
  request.timeout = options.timeout;
  request.stop = options.stop;
  request.session = options.session;
  // A build with block lists asks for many lists and ranges: their
  // connections are kept for the next.
  request.keep_connection = true;
  return request;
}

// The list's bytes, at most one more than declared read.
std::string read_list_bytes(HttpExchange& response, std::uint64_t declared, const StopFlag* stop) {
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  while (bytes.size() <= declared) {
    if (stop) stop->throw_if_raised();
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), declared + 1 - bytes.size());
    const std::size_t n = response.read(buffer.data(), static_cast<std::size_t>(want));
    if (n == 0) break;
    bytes.append(buffer.data(), n);
  }
  return bytes;
}

// A list the station does not have: the file can only be fetched whole.
bool list_not_published(const HttpStatusError& e) { return e.code() == 404 || e.code() == 410; }

// Throws WholeFileNeeded when the station has no list for the file or one that
// does not check out; a failing link (or any other status) fails the run, so
// that what an earlier run left in the ".part" is kept for the next.
BlockList fetch_list(const std::string& station, const DownloadItem& item, const PatchOptions& options) {
  const BlockListRef& ref = *item.entry.blocks;
  std::string bytes;
  try {
    auto response = open_url(request_for(file_url(station, ref.path), options));
    bytes = read_list_bytes(*response, ref.size, options.stop);
  } catch (const HttpStatusError& e) {
    if (!list_not_published(e)) throw;
    throw WholeFileNeeded{"块列表 " + ref.path + " 无法获取（" + e.message() + "）"};
  }
  if (bytes.size() != ref.size || sha256_hex(bytes) != ref.sha256)
    throw WholeFileNeeded{"块列表 " + ref.path + " 与 manifest.json 中的大小或 SHA-256 不符"};
  BlockList list;
  try {
    list = read_block_list(bytes);
  } catch (const Error& e) {
    throw WholeFileNeeded{"块列表 " + ref.path + " 无效（" + e.message() + "）"};
  }
  if (list.file_size != item.entry.bytes)
    throw WholeFileNeeded{"块列表 " + ref.path + " 所列文件大小与 manifest.json 不符"};
  return list;
}

// Fetches one run of missing blocks into the ".part". Only an answer that
// shows the server cannot serve the range sends the file to a whole
// download; a failing link or another status fails it, keeping the ".part".
void fetch_span(const HttpRequest& request, ByteSpan span, RandomAccessFile& out, const StopFlag* stop) {
  std::optional<RangeResponse> response;
  try {
    response.emplace(get_range(request, {span.offset, span.offset + span.length - 1}));
  } catch (const HttpStatusError& e) {
    // The file served is shorter than its list says.
    if (e.code() == 416) throw WholeFileNeeded{"服务器上的文件与块列表不符（" + e.message() + "）"};
    throw;
  } catch (const RangeRefused& e) {
    throw WholeFileNeeded{e.message()};
  }
  if (response->whole_file()) throw WholeFileNeeded{"服务器不支持区段请求"};
  const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
  std::uint64_t at = span.offset;
  while (const std::size_t n = response->read(buffer.get(), kDownloadPiece)) {
    if (stop) stop->throw_if_raised();
    out.write_at(at, buffer.get(), n);
    at += n;
  }
}

// Which blocks of the new file are in the ".part" so far, for the hash that
// follows them in the file's order.
class BlockBoard {
 public:
  explicit BlockBoard(std::size_t blocks) : ready_(blocks, false) {}

  // Blocks [first, end) are in the ".part".
  void ready(std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = first; i < end; ++i) ready_[i] = true;
    changed_.notify_all();
  }

  // Nothing more will come: the waiter gives up.
  void fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  // Waits until block `i` is in, then returns the end of the run of blocks
  // in from there; 0 once fail() was called. Looks at `stop` now and then.
  std::size_t wait(std::size_t i, const StopFlag* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ready_[i] && !failed_) {
      if (stop) stop->throw_if_raised();
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (failed_) return 0;
    std::size_t end = i;
    while (end < ready_.size() && ready_[end]) ++end;
    return end;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> ready_;
  bool failed_ = false;
};

// Hashes the new file with every digest it must have, read back from the
// ".part" in order as its blocks come in (page cache, not disk): by the time
// the search and the last range are done, only what follows the last block
// to come is left to hash, where reading the whole file again afterwards
// cost its whole hash. False when the board failed.
bool hash_in_order(const BlockList& list, BlockBoard& board, RandomAccessFile& part, DigestCheck& check,
                   const StopFlag* stop) {
  const std::size_t piece = std::max<std::size_t>(list.block_size, kMd5Piece);
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  for (std::size_t i = 0; i < list.blocks.size();) {
    const std::size_t end = board.wait(i, stop);
    if (end == 0) return false;
    const std::uint64_t stop_at = list.offset(end - 1) + list.length(end - 1);
    for (std::uint64_t at = list.offset(i); at < stop_at;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, stop_at - at));
      const std::size_t n = part.read_at(at, buffer.get(), want);
      check.update(buffer.get(), n);
      // Shorter than written: the digests show it.
      if (n < want) return true;
      at += n;
    }
    i = end;
  }
  return true;
}

// Fetches the missing spans, one after another in this task's own slot and,
// at the same time, in any slot of the stage that has become spare.
class SpanFetcher {
 public:
  // `halt` is the requests' stop flag: the first failure raises it, so that
  // the file's other ranges stop at once instead of running to their end.
  SpanFetcher(const HttpRequest& request, StopFlag& halt, const std::vector<ByteSpan>& spans,
              RandomAccessFile& out, const PatchOptions& options,
              std::function<void(const ByteSpan&)> fetched)
      : request_(request),
        halt_(halt),
        spans_(spans),
        out_(out),
        options_(options),
        fetched_(std::move(fetched)) {}

  void run() {
    while (true) {
      take_spare_slots();
      if (!fetch_next()) break;
    }
    for (auto& helper : helpers_) helper.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Another pair of hands while spans are left that no one has taken. Each
  // helper's first span is claimed here, before it starts, so that spans
  // left and helpers started are counted once each.
  void take_spare_slots() {
    while (options_.spare && next_.load() < spans_.size() && options_.spare->try_take()) {
      const std::size_t first = next_++;
      if (first >= spans_.size()) {
        options_.spare->give_back();
        return;
      }
      try {
        helpers_.emplace_back([this, first] {
          if (fetch(first)) {
            while (fetch_next()) {
            }
          }
          options_.spare->give_back();
        });
      } catch (const std::system_error&) {
        // No thread to be had: this task's own slot takes that span too.
        options_.spare->give_back();
        fetch(first);
        return;
      }
    }
  }

  // Fetches the next span no one has taken; false when none is left or one
  // has failed.
  bool fetch_next() {
    if (failed_.load()) return false;
    const std::size_t i = next_++;
    if (i >= spans_.size()) return false;
    return fetch(i);
  }

  // False when this span or another one failed.
  bool fetch(std::size_t i) {
    if (failed_.load()) return false;
    try {
      fetch_span(request_, spans_[i], out_, request_.stop);
      fetched_(spans_[i]);
      return true;
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
        failed_ = true;
      }
      // After the first error is kept: the others end as Cancelled.
      halt_.raise();
      return false;
    }
  }

  const HttpRequest& request_;
  StopFlag& halt_;
  const std::vector<ByteSpan>& spans_;
  RandomAccessFile& out_;
  const PatchOptions& options_;
  const std::function<void(const ByteSpan&)> fetched_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;  // the first failure
  std::vector<std::thread> helpers_;
};

struct Assembled {
  BlockPlan plan;
  std::optional<DigestMismatch> mismatch;
};

// Puts the new file together in the ".part" in one pass over the old file:
// a block the search finds is written to the ".part" from the search's own
// buffer, the missing spans are fetched as soon as the search is done, and
// another thread hashes the file in order as its blocks come in.
Assembled assemble(const BlockList& list, const std::filesystem::path& dest,
                   const std::filesystem::path& part, const std::string& url, ExpectedDigests expected,
                   const PatchOptions& options) {
  std::error_code ignored;
  std::optional<FileSource> old_file;
  std::optional<FileSource> part_file;
  if (std::filesystem::is_regular_file(dest, ignored)) old_file.emplace(dest);
  if (std::filesystem::is_regular_file(part, ignored)) part_file.emplace(part);
  RandomAccessFile out(part, RandomAccessFile::Mode::kReadWriteKeep);

  // The fetches and the hash stop with the run, and when anything fails.
  StopFlag halt;
  StopFlag::Registration run_stop;
  if (options.stop) run_stop = options.stop->on_raise([&halt] { halt.raise(); });
  BlockBoard board(list.blocks.size());
  DigestCheck check(std::move(expected));
  Assembled result;
  std::exception_ptr hash_error;
  std::optional<std::thread> hasher;
  try {
    hasher.emplace([&] {
      try {
        hash_in_order(list, board, out, check, &halt);
      } catch (...) {
        hash_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the file is hashed once it is all there.
  }
  try {
    result.plan =
        plan_blocks(list, old_file ? &*old_file : nullptr, part_file ? &*part_file : nullptr, &halt,
                    kOldPiece, [&](std::size_t block, BlockOrigin::From from, const unsigned char* bytes) {
                      if (from == BlockOrigin::From::old_file)
                        out.write_at(list.offset(block), bytes, list.length(block));
                      board.ready(block, block + 1);
                    });
    HttpRequest request = request_for(url, options);
    request.stop = &halt;
    SpanFetcher(request, halt, result.plan.missing, out, options, [&](const ByteSpan& span) {
      const std::uint64_t block = list.block_size;
      board.ready(static_cast<std::size_t>(span.offset / block),
                  static_cast<std::size_t>((span.offset + span.length + block - 1) / block));
    }).run();
  } catch (...) {
    halt.raise();
    board.fail();
    if (hasher) hasher->join();
    throw;
  }
  if (hasher) {
    hasher->join();
    if (hash_error) std::rethrow_exception(hash_error);
  } else {
    hash_in_order(list, board, out, check, options.stop);
  }
  result.mismatch = check.finish();
  out.resize(list.file_size);
  out.finish();
  return result;
}

void log_whole_file(RunHost& host, const DownloadItem& item, const std::string& reason) {
  host.log("[增量] " + item.entry.path + "：" + reason + "，改为整文件下载");
}

}  // namespace

PreparedPatch prepare_patch(RunHost& host, const std::string& station, const DownloadItem& item,
                            const PatchOptions& options) {
  const std::filesystem::path location = item.location;
  if (!item.entry.blocks || is_own_executable(location)) return {};
  std::filesystem::path part = location;
  part += kPartSuffix;
  try {
    Assembled assembled;
    try {
      const BlockList list = fetch_list(station, item, options);
      make_folders(location.parent_path());
      assembled = assemble(list, location, part, file_url(station, item.entry.path),
                           expected_digests(item.entry, options.signed_build), options);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw Error("下载失败：" + item.entry.path + "\n" + e.message());
    }
    if (assembled.mismatch) {
      // Fetched bytes that do not make the file are no use to the next run either.
      remove_quietly(part);
      throw WholeFileNeeded{"拼合后的 " + std::string(assembled.mismatch->name) + " 为 " +
                            assembled.mismatch->got + "，与 manifest.json 不符"};
    }
    const BlockPlan& blocks = assembled.plan;
    return {PatchOutcome::kPatched, blocks.from_old + blocks.from_part, blocks.missing_bytes};
  } catch (const WholeFileNeeded& why) {
    log_whole_file(host, item, why.reason);
    return {};
  }
}

void finish_patch(RunHost& host, const DownloadItem& item, const PreparedPatch& prepared,
                  const StopFlag* stop) {
  const std::filesystem::path location = item.location;
  std::filesystem::path part = location;
  part += kPartSuffix;
  put_in_place(part, location, stop);
  host.log("[增量] " + item.entry.path + "：复用 " + readable_bytes(prepared.kept) + "，下载 " +
           readable_bytes(prepared.fetched));
}

PatchOutcome patch_file(RunHost& host, const std::string& station, const DownloadItem& item,
                        const PatchOptions& options) {
  const PreparedPatch prepared = prepare_patch(host, station, item, options);
  if (prepared.outcome == PatchOutcome::kPatched) finish_patch(host, item, prepared, options.stop);
  return prepared.outcome;
}

}  // namespace morvane
