#include "tools/station/digest_cache.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/error.h"
#include "base/md5.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

constexpr const char* kFormat = "morvane-station digest cache 1";

bool is_hex_text(const std::string& s, std::size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::uint64_t> unsigned_key(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number_unsigned() ? std::optional(it->get<std::uint64_t>())
                                                       : std::nullopt;
}

std::optional<std::int64_t> integer_key(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number_integer() ? std::optional(it->get<std::int64_t>()) : std::nullopt;
}

// An entry of the file; nothing when it lacks a key or one is malformed.
std::optional<DigestCache::Entry> cached_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto size = unsigned_key(entry, "size");
  const auto mtime = integer_key(entry, "mtime");
  const auto ctime = integer_key(entry, "ctime");
  const auto inode = unsigned_key(entry, "inode");
  const auto md5 = entry.find("md5");
  if (!size || !mtime || !ctime || !inode || md5 == entry.end() || !md5->is_string() ||
      !is_hex_text(md5->get<std::string>(), 32))
    return std::nullopt;
  // Kept by caches of signed builds only; without it the file is hashed
  // again when a signed build needs it.
  std::string sha256;
  const auto sha = entry.find("sha256");
  if (sha != entry.end() && sha->is_string() && is_hex_text(sha->get<std::string>(), 64))
    sha256 = sha->get<std::string>();
  return DigestCache::Entry{{*size, *mtime, *ctime, *inode}, md5->get<std::string>(), std::move(sha256)};
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

DigestCache DigestCache::load(const fs::path& file, std::string* problem) {
  DigestCache cache(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return cache;
  std::ostringstream text;
  text << in.rdbuf();
  auto fail = [&](const std::string& why) {
    if (problem) *problem = "digest cache '" + path_to_utf8(file) + "' is not usable (" + why + ")";
    cache.entries_.clear();
    return std::move(cache);
  };
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("not JSON");
  if (json.value("format", "") != kFormat) return fail("another format");
  const auto files = json.find("files");
  if (files == json.end() || !files->is_object()) return fail("no files");
  // An entry lacking any key (one written before change times and inodes
  // were kept, say) is left out: its file is simply hashed again.
  for (const auto& [path, entry] : files->items()) {
    if (const auto e = cached_entry(entry)) cache.entries_[path] = *e;
  }
  return cache;
}

const DigestCache::Entry* DigestCache::find(const std::string& path, const FileStamp& stamp) const {
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
  return &it->second;
}

bool DigestCache::replace(Entries entries) {
  if (entries == entries_) return false;
  entries_ = std::move(entries);
  return true;
}

fs::path DigestCache::temporary_file() const {
  fs::path tmp = file_;
  tmp += ".tmp";
  return tmp;
}

void DigestCache::save() const {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [path, entry] : entries_) {
    files[path] = {{"size", entry.stamp.size},
                   {"mtime", entry.stamp.mtime},
                   {"ctime", entry.stamp.ctime},
                   {"inode", entry.stamp.inode},
                   {"md5", entry.md5}};
    if (!entry.sha256.empty()) files[path]["sha256"] = entry.sha256;
  }
  const std::string text = nlohmann::json{{"format", kFormat}, {"files", files}}.dump(1) + "\n";

  const fs::path tmp = temporary_file();
  auto fail = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Error("cannot write digest cache '" + path_to_utf8(file_) + "': " + why);
  };
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) throw fail(ec.message());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw fail(std::generic_category().message(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw fail("write failed");
  }
  fs::rename(tmp, file_, ec);
  if (ec) throw fail(ec.message());
}

fs::path default_cache_file(const fs::path& root) {
  const std::string name =
      path_to_utf8(root.filename()) + "-" + md5_hex(path_to_utf8(root)).substr(0, 12) + ".json";
  fs::path base;
  if (!env("XDG_CACHE_HOME").empty()) {
    base = path_from_utf8(env("XDG_CACHE_HOME"));
  } else if (!env("LOCALAPPDATA").empty()) {
    base = path_from_utf8(env("LOCALAPPDATA"));
  } else if (!env("HOME").empty()) {
    base = path_from_utf8(env("HOME")) / ".cache";
  } else {
    return root.parent_path() / path_from_utf8(".morvane-station-cache-" + name);
  }
  return base / "morvane-station" / path_from_utf8(name);
}

}  // namespace morvane
