#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/download_item.h"
#include "run/pack_ranges.h"
#include "run/patch_file.h"
#include "run/run_host.h"
#include "station/manifest.h"

namespace morvane {

struct RangeFailed;

// Needed files read from the manifest's packs: one request ("Range: bytes=",
// one range) for each run of neighbouring files of a pack (plan_pack_ranges),
// each file streamed into its own ".part", inflated when stored deflated
// (never past the entry's size), checked against its MD5 and put in place
// as a file fetched alone is. A request's files are fetched one after the
// other on one download slot, the request opened at its first file: a
// request cut halfway keeps the files it completed.
//
// Anything but a 206 with exactly the range asked for, and its bytes in
// full, sends the request's files still to come to be fetched alone; a file
// whose bytes do not make it (its MD5, its stream) is fetched alone too. A
// line says so, once for a server that ignores ranges (200) or a pack it
// refuses (an error status).
class PackReads {
 public:
  PackReads(RunHost& host, std::string station, std::vector<PackFile> packs, const PatchOptions& options);
  ~PackReads();
  PackReads(const PackReads&) = delete;
  PackReads& operator=(const PackReads&) = delete;

  // Takes the items from `from` on that are read from packs, moves them to
  // the end of the list in the order of their requests, and returns each
  // request's items (indexes into `need`), to be fetched one after the
  // other. An item is read from a pack when its entry names a slice that
  // fits its pack and it is not the updater itself, no other item writes
  // its file, and (for an entry that also names a block list, which patches
  // what is there) neither the file nor its ".part" exists.
  std::vector<std::vector<std::size_t>> arrange(std::vector<DownloadItem>& need, std::size_t from);

  // For an item that arrange took: reads it from its request (opening the
  // request when it is the first of the request's files to come) and puts
  // it in place; true then. False, its line logged, when it must be fetched
  // alone, and for any other item. Throws "下载失败：{path}" and the reason
  // when its ".part" cannot be written; Cancelled; what put_in_place throws.
  bool fetch(const DownloadItem& item);

 private:
  struct Request;
  void open(Request& request, std::size_t from);
  void read_file(Request& request, const ItemSlice& file, const DownloadItem& item);
  void end(Request& request);
  void given_up(Request& request, std::size_t index, const RangeFailed& why);

  RunHost& host_;
  const std::string station_;
  const std::vector<PackFile> packs_;
  const PatchOptions options_;
  std::deque<Request> requests_;
  // Each arranged item: its request and its place among the request's files.
  std::unordered_map<const DownloadItem*, std::pair<Request*, std::size_t>> places_;
  // Raised for the rest of the run: the server ignores ranges; a pack it
  // refuses.
  std::atomic<bool> no_ranges_{false};
  std::unique_ptr<std::atomic<bool>[]> refused_;
};

}  // namespace morvane
