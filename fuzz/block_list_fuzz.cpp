// A block list as the updater fetches it: any bytes. Reading throws only
// Error; a list that reads is written back to exactly its bytes (one form
// per list, so a digest of the file pins what it says); and matching it
// against the input itself as the old file and as the .part keeps a block
// only where both its digests are found.
#include "fuzz/fuzz_support.h"
#include "run/block_match.h"
#include "station/block_list.h"

namespace morvane {
namespace {

// Large blocks only make each run slow: the reading of sizes is the same.
constexpr std::uint32_t kMatchedBlockSize = 64 * 1024;

void check_plan(const BlockList& list, std::string_view input) {
  MemorySource old_file(input);
  MemorySource part(input);
  const BlockPlan plan = plan_blocks(list, &old_file, &part, nullptr, 4096);
  std::uint64_t total = plan.from_old + plan.from_part + plan.missing_bytes;
  if (total != list.file_size) fuzz::fail("the plan's bytes do not add up to the file's size");
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    const BlockOrigin& origin = plan.blocks[i];
    std::uint64_t at = origin.old_offset;
    if (origin.from == BlockOrigin::From::missing) continue;
    if (origin.from == BlockOrigin::From::part) at = list.offset(i);
    if (at + list.length(i) > input.size()) fuzz::fail("a block kept from beyond the end of its file");
    if (block_digest(bytes + at, list.length(i)) != list.blocks[i])
      fuzz::fail("a block kept where its digests are not");
  }
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::expect_only_errors("read_block_list", [&] {
    const BlockList list = read_block_list(input);
    if (write_block_list(list) != input) fuzz::fail("a list reads, but is written back otherwise");
    if (list.block_size <= kMatchedBlockSize) check_plan(list, input);
  });
  return 0;
}
