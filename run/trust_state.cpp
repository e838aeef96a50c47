/*
 * Keeps one number in a small JSON file in the game folder. Reading answers a missing, unreadable
 * or malformed record with nullopt, so a caller cannot tell these apart, while writing throws and
 * leaves the old record in place.
 */
#include "run/trust_state.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "base/file_writer.h"
#include "base/remove_file.h"
#include "base/replace_file.h"
#include "station/protocol.h"

namespace morvane {
namespace {

constexpr std::size_t kMaxRecordBytes = 4096;

}  // namespace

std::filesystem::path trust_state_path(const std::filesystem::path& game_root) {
  return game_root / std::filesystem::path(std::string(kTrustStateName));
}

std::optional<std::uint64_t> read_accepted_sequence(const std::filesystem::path& file) {
  std::string text;
  try {
    text = read_whole_file(file);
  } catch (const Error&) {
    return std::nullopt;
  }
  // The record is a line; anything much longer is not one of ours.
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and fails the
  // next test.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto sequence = document.find("sequence");
  // The parser stores 5 as unsigned, but -5 as signed and 5.0 as floating point, so both are
  // refused.
  if (sequence == document.end() || !sequence->is_number_unsigned()) return std::nullopt;
  return sequence->get<std::uint64_t>();
}

void record_accepted_sequence(const std::filesystem::path& file, std::uint64_t sequence) {
  std::filesystem::path part = file;
  part += kPartSuffix;
  const std::string text = "{\"sequence\": " + std::to_string(sequence) + "}\n";
  try {
    FileWriter writer(part);
    writer.write(text.data(), text.size());
    // Lost to a power cut, the record would let an older build back in.
    writer.finish(FileWriter::Flush::kToDisk);
    if (const int code = replace_file(part, file)) throw rename_error(code, part, file);
  } catch (...) {
    // The writer is local to the try block and already destroyed when its file is removed.
    remove_quietly(part);
    throw;
  }
}

}  // namespace morvane
