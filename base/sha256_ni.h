#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane {

// SHA-256's compression with the processor's SHA instructions (x86's SHA
// extensions), several times what a plain C digest does: Windows' own
// digest (Wine's above all) has no such path, and the block search confirms
// every candidate block with a SHA-256 of a megabyte.

// Whether this processor has them (with the SSSE3 and SSE4.1 they need);
// asked once.
bool sha256_ni_available();

// Runs `blocks` 64-byte blocks of `data` through the eight words of state.
// Only where sha256_ni_available().
void sha256_ni_blocks(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);

}  // namespace morvane
