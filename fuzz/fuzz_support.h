#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "tests/temp_dir.h"

// Each target defines this; libFuzzer calls it, and so does the replay
// program the test run uses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace morvane::fuzz {

// Ends the program at once with a message, so that the fuzzer keeps the input
// that got here (and a replay fails).
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at its first NUL: what comes before it and what comes after;
// all of it and nothing when there is none.
std::pair<std::string_view, std::string_view> split_at_nul(std::string_view input);

// Runs `f`, which may throw Error and nothing else. An Error's message is
// shown to the player, so it must be UTF-8.
template <class F>
void expect_only_errors(std::string_view where, F&& f) {
  try {
    f();
  } catch (const Error& e) {
    if (!is_valid_utf8(e.message()))
      fail(std::string(where) + ": an Error message is not UTF-8", e.message());
  } catch (const std::exception& e) {
    fail(std::string(where) + ": threw " + typeid(e).name(), e.what());
  } catch (...) {
    fail(std::string(where) + ": threw something that is not an exception");
  }
}

// A folder `name` made in `top` that holds links as a game folder or a
// station's build folder may, and what they lead to:
//   name/a.txt, name/sub/b.txt, outside/secret.txt, and namex/a.txt (a
//   sibling whose name starts with the folder's);
//   name/in_file -> sub/b.txt, name/in_dir -> sub, name/out_dir ->
//   ../outside, name/out_file -> ../outside/secret.txt, name/out_nothing ->
//   ../outside/none, name/up -> .., name/self -> .
// Returns the folder's path.
std::filesystem::path make_linked_folder(const testing_support::TempDir& top, std::string_view name);

// The bytes of a file; a file that cannot be read ends the program, so that
// a lost input never passes for an empty one.
std::string read_bytes(const std::filesystem::path& file);

}  // namespace morvane::fuzz
