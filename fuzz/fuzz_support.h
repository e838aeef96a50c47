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

// A fresh folder below the system's temporary folder, resolved, removed with
// what it holds when the program ends normally.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file (its folder must exist) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a file.
std::string read_bytes(const std::filesystem::path& file);

}  // namespace morvane::fuzz
