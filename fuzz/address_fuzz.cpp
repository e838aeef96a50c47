// The station address as typed and the addresses built on it. Input: the
// typed text, a NUL, then a relative game path. A file's address fits the
// wire whenever the station's does, and its path part decodes back to the path.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/url.h"
#include "station/address.h"
#include "station/protocol.h"

namespace morvane {
namespace {

bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The relative path as file_url should have encoded it: "\" read as "/",
// the outer "/" gone.
std::string expected_path(std::string_view path) {
  std::string p = replace_all(path, "\\", "/");
  const std::size_t first = p.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return p.substr(first, p.find_last_not_of('/') + 1 - first);
}

void check_file_url(const std::string& station, std::string_view path) {
  const std::string url = file_url(station, path);
  std::string prefix = station;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += kClientFolder;
  prefix += '/';
  if (url.compare(0, prefix.size(), prefix) != 0)
    fuzz::fail("file_url does not start with the station's address", url);

  std::string decoded;
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    const char c = url[i];
    if (c == '%') {
      if (i + 2 >= url.size() || !is_hex_upper(url[i + 1]) || !is_hex_upper(url[i + 2]))
        fuzz::fail("file_url has a bad escape", url);
      decoded += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
      i += 2;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-' || c == '~' || c == '/') {
      decoded += c;
    } else {
      fuzz::fail("file_url left a byte unescaped", url);
    }
  }
  if (decoded != expected_path(path)) fuzz::fail("file_url's path does not decode to the game path", url);

  if (url_fits_wire(station)) {
    if (!url_fits_wire(url)) fuzz::fail("file_url does not fit the wire though the station's does", url);
    if (!url_fits_wire(manifest_url(station)))
      fuzz::fail("manifest_url does not fit the wire though the station's does", manifest_url(station));
  }
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const auto [typed, path] = fuzz::split_at_nul(fuzz::as_text(data, size));

  const std::string station = normalize_station(typed);
  if (station.empty() != trim_ws(typed).empty()) fuzz::fail("normalize_station: wrong emptiness", station);
  if (!station.empty()) {
    if (!starts_with_ci(station, "http:")) fuzz::fail("normalized station is not http", station);
    if (station.back() == '/') fuzz::fail("normalized station ends with /", station);
    if (ends_with_ci(station, kClientFolder))
      fuzz::fail("normalized station keeps the client folder", station);
    check_file_url(station, path);
  }
  // Anything else a caller might hand in as the station's address.
  check_file_url(std::string(typed), path);
  return 0;
}
