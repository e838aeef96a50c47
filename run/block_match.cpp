#include "run/block_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace morvane {
namespace {

using From = BlockOrigin::From;

constexpr std::uint32_t kMinRolledTail = 64;

std::uint64_t filter_index(unsigned shift, std::uint64_t weak) {
  return weak * 0x9E3779B97F4A7C15ull >> shift;
}

bool filter_bit(const std::uint64_t* filter, unsigned shift, std::uint64_t weak) {
  const std::uint64_t bit = filter_index(shift, weak);
  return filter[bit >> 6] >> (bit & 63) & 1;
}

void match_part(const BlockList& list, ByteSource& part, BlockPlan& plan, const StopFlag* stop,
                const BlockFound& found) {
  std::vector<unsigned char> buffer(list.blocks.empty() ? 0 : list.length(0));
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    if (stop) stop->throw_if_raised();
    const std::uint32_t length = list.length(i);
    if (read_fully(part, buffer.data(), length) < length) return;
    const BlockDigest& want = list.blocks[i];
    // The weak sum first: a block never written is usually all zeros.
    if (rolling_sum(buffer.data(), length) == want.weak &&
        strong_digest(buffer.data(), length) == want.strong) {
      plan.blocks[i].from = From::part;
      if (found) found(i, From::part, buffer.data());
    }
  }
}

// One pass over the old file with a window of a block's length rolled byte
// by byte (and one of the short last block's length beside it), looking up
// each position's weak sum among the blocks still missing.
class OldScan {
 public:
  OldScan(const BlockList& list, BlockPlan& plan, ByteSource& source, const StopFlag* stop, std::size_t piece,
          const BlockFound& found);
  void run();

 private:
  struct Entry {
    std::uint64_t weak;
    std::size_t block;
  };

  bool filter_hit(std::uint64_t weak) const { return filter_bit(filter_.data(), shift_, weak); }
  template <bool kFull, bool kTail>
  std::size_t roll(const unsigned char* d, std::size_t q, std::size_t last, RollingSum& full,
                   RollingSum& tail) const;
  bool match_full(std::uint64_t weak, const unsigned char* window, std::uint64_t offset);
  bool match_tail(const unsigned char* window, std::uint64_t offset);
  void try_tail(const unsigned char* window, std::uint64_t offset);
  void read_to_end();
  std::size_t fill(std::uint64_t at);

  const BlockList& list_;
  BlockPlan& plan_;
  ByteSource& source_;
  const StopFlag* stop_;
  const BlockFound& found_;
  const std::size_t block_;

  // The missing blocks of full length by weak sum, and a bit for each hash
  // of their sums: most positions end at the bit.
  std::vector<Entry> table_;
  std::vector<std::uint64_t> filter_;
  unsigned shift_ = 0;
  std::size_t full_wanted_ = 0;

  bool tail_wanted_ = false;  // the last block, when short and missing
  std::size_t tail_ = 0;
  std::uint32_t tail_length_ = 0;
  std::uint64_t tail_weak_ = 0;
  // Whether it is looked for at every offset: the weak sum of a few bytes
  // matches too many places, each to be ruled out by a strong digest.
  bool tail_rolled_ = false;

  // Made on the first read: a plan that needs no search takes no memory.
  std::unique_ptr<unsigned char[]> buffer_;
  const std::size_t capacity_;
  std::uint64_t buffer_at_ = 0;  // the old file's offset of buffer_[0]
  std::size_t buffered_ = 0;
  bool ended_ = false;
};

OldScan::OldScan(const BlockList& list, BlockPlan& plan, ByteSource& source, const StopFlag* stop,
                 std::size_t piece, const BlockFound& found)
    : list_(list),
      plan_(plan),
      source_(source),
      stop_(stop),
      found_(found),
      block_(list.block_size),
      capacity_(block_ + std::max(piece, block_)) {
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    if (plan.blocks[i].from != From::missing) continue;
    if (list.length(i) == block_) {
      table_.push_back({list.blocks[i].weak, i});
    } else {
      tail_wanted_ = true;
      tail_ = i;
      tail_length_ = list.length(i);
      tail_weak_ = list.blocks[i].weak;
      tail_rolled_ = tail_length_ >= kMinRolledTail;
    }
  }
  full_wanted_ = table_.size();
  std::sort(table_.begin(), table_.end(), [](const Entry& a, const Entry& b) { return a.weak < b.weak; });
  // About a thousand bits per block keeps the lookups that get past the
  // filter rare, and the filter within the processor's caches.
  const unsigned bits = std::clamp<unsigned>(std::bit_width(table_.size()) + 10, 16, 26);
  shift_ = 64 - bits;
  filter_.assign((std::size_t{1} << bits) / 64, 0);
  for (const Entry& e : table_) {
    const std::uint64_t bit = filter_index(shift_, e.weak);
    filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

bool OldScan::match_full(std::uint64_t weak, const unsigned char* window, std::uint64_t offset) {
  const auto [first, last] = std::equal_range(table_.begin(), table_.end(), Entry{weak, 0},
                                              [](const Entry& a, const Entry& b) { return a.weak < b.weak; });
  if (first == last) return false;
  const auto strong = strong_digest(window, block_);
  bool same = false;
  for (auto it = first; it != last; ++it) {
    if (list_.blocks[it->block].strong != strong) continue;
    same = true;
    BlockOrigin& origin = plan_.blocks[it->block];
    if (origin.from != From::missing) continue;
    origin = {From::old_file, offset};
    --full_wanted_;
    if (found_) found_(it->block, From::old_file, window);
  }
  return same;
}

void OldScan::try_tail(const unsigned char* window, std::uint64_t offset) {
  if (rolling_sum(window, tail_length_) == tail_weak_) match_tail(window, offset);
}

bool OldScan::match_tail(const unsigned char* window, std::uint64_t offset) {
  if (strong_digest(window, tail_length_) != list_.blocks[tail_].strong) return false;
  plan_.blocks[tail_] = {From::old_file, offset};
  tail_wanted_ = false;
  if (found_) found_(tail_, From::old_file, window);
  return true;
}

// Bytes buffered from `at` on: more than a block's length, unless the file
// ends sooner.
std::size_t OldScan::fill(std::uint64_t at) {
  const std::size_t start = static_cast<std::size_t>(at - buffer_at_);
  if (buffered_ - start > block_ || ended_) return buffered_ - start;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
  std::memmove(buffer_.get(), buffer_.get() + start, buffered_ - start);
  buffered_ -= start;
  buffer_at_ = at;
  while (buffered_ < capacity_ && !ended_) {
    if (stop_) stop_->throw_if_raised();
    const std::size_t n = source_.read(buffer_.get() + buffered_, capacity_ - buffered_);
    ended_ = n == 0;
    buffered_ += n;
  }
  return buffered_;
}

// The first position from q to `last` where the block's window passes the
// filter or the tail's window has the tail's weak sum (as far as each is
// on), or `last`; the sums are rolled there. The hot loop of the search:
// everything it touches is local, so that it stays in registers.
template <bool kFull, bool kTail>
std::size_t OldScan::roll(const unsigned char* d, std::size_t q, std::size_t last, RollingSum& full,
                          RollingSum& tail) const {
  RollingSum f = full;
  RollingSum t = tail;
  const std::uint64_t* filter = filter_.data();
  const unsigned shift = shift_;
  const std::size_t block = block_;
  const std::size_t tail_length = tail_length_;
  const std::uint64_t tail_weak = tail_weak_;
  for (;; ++q) {
    if (kFull && filter_bit(filter, shift, f.value())) break;
    if (kTail && t.value() == tail_weak) break;
    if (q == last) break;
    if (kFull) f.roll(d[q], d[q + block]);
    if (kTail) t.roll(d[q], d[q + tail_length]);
  }
  full = f;
  tail = t;
  return q;
}

void OldScan::run() {
  RollingSum full;
  RollingSum tail;
  bool full_on = false;
  bool tail_on = false;
  bool fresh = true;  // the sums are to be computed at p, not rolled there
  std::uint64_t p = 0;
  while (full_wanted_ > 0 || tail_wanted_) {
    const std::size_t avail = fill(p);
    const unsigned char* d = buffer_.get() + (p - buffer_at_);
    if (fresh) {
      // A short last block is looked for only where it most likely is:
      // right after a block found (and at the old file's end).
      if (tail_wanted_ && !tail_rolled_ && avail >= tail_length_) try_tail(d, p);
      full_on = full_wanted_ > 0 && avail >= block_;
      tail_on = tail_wanted_ && tail_rolled_ && avail >= tail_length_;
      if (full_on) full.reset(d, block_);
      if (tail_on) tail.reset(d, tail_length_);
      fresh = false;
    }
    if (!full_on && !tail_on) break;
    // The last position whose window is buffered whole.
    const std::size_t last = avail - (full_on ? block_ : tail_length_);
    std::size_t q = 0;
    while (true) {
      q = full_on ? (tail_on ? roll<true, true>(d, q, last, full, tail)
                             : roll<true, false>(d, q, last, full, tail))
                  : roll<false, true>(d, q, last, full, tail);
      if (full_on && filter_hit(full.value()) && match_full(full.value(), d + q, p + q)) {
        // Like zsync: what follows a match is most likely the next block.
        fresh = true;
        break;
      }
      if (tail_on && tail.value() == tail_weak_ && match_tail(d + q, p + q)) {
        tail_on = false;
        if (!full_on) return;
      }
      if (q == last) break;
      // A weak sum that was not the block's: on by one.
      if (full_on) full.roll(d[q], d[q + block_]);
      if (tail_on) tail.roll(d[q], d[q + tail_length_]);
      ++q;
    }
    if (fresh) {
      p += q + block_;
      continue;
    }
    // The window reached the end of what is buffered: buffer more (its
    // position is then looked at again), or at the end of the file let
    // the shorter window go on alone.
    p += q;
    if (!ended_) continue;
    if (!full_on || !tail_on) break;
    full_on = false;
  }
  // Every full block found before the end leaves the end unread, and a
  // short last block not rolled for is looked for there too.
  if (tail_wanted_ && !tail_rolled_) read_to_end();
  if (tail_wanted_ && ended_ && buffered_ >= tail_length_)
    try_tail(buffer_.get() + buffered_ - tail_length_, buffer_at_ + buffered_ - tail_length_);
}

// Reads on to the old file's end, keeping only its last bytes buffered.
void OldScan::read_to_end() {
  while (buffer_ && !ended_) fill(buffer_at_ + buffered_ - std::min<std::size_t>(buffered_, tail_length_));
}

void summarize(const BlockList& list, BlockPlan& plan) {
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    const std::uint64_t length = list.length(i);
    switch (plan.blocks[i].from) {
      case From::old_file:
        plan.from_old += length;
        break;
      case From::part:
        plan.from_part += length;
        break;
      case From::missing:
        plan.missing_bytes += length;
        if (!plan.missing.empty() &&
            plan.missing.back().offset + plan.missing.back().length == list.offset(i))
          plan.missing.back().length += length;
        else
          plan.missing.push_back({list.offset(i), length});
        break;
    }
  }
}

}  // namespace

BlockPlan plan_blocks(const BlockList& list, ByteSource* old_file, ByteSource* part, const StopFlag* stop,
                      std::size_t old_piece, const BlockFound& found) {
  BlockPlan plan;
  plan.blocks.resize(list.blocks.size());
  if (part) match_part(list, *part, plan, stop, found);
  if (old_file) OldScan(list, plan, *old_file, stop, old_piece, found).run();
  summarize(list, plan);
  return plan;
}

}  // namespace morvane
