// The station address as typed and the addresses built on it. Input: the
// typed text, a NUL, then a relative game path. A file's address fits the
// wire whenever its base does, and its path part decodes back to the path.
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

void check_file_url(const std::string& base, std::string_view path) {
  const std::string url = file_url(base, path);
  std::string prefix = base;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += kClientFolder;
  prefix += '/';
  if (url.compare(0, prefix.size(), prefix) != 0) fuzz::fail("file_url does not start with its base", url);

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

  if (url_fits_wire(base)) {
    if (!url_fits_wire(url)) fuzz::fail("file_url does not fit the wire though its base does", url);
    if (!url_fits_wire(manifest_url(base)))
      fuzz::fail("manifest_url does not fit the wire though its base does", manifest_url(base));
  }
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const auto [typed, path] = fuzz::split_at_nul(fuzz::as_text(data, size));

  const std::string base = normalize_server_base(typed);
  if (base.empty() != trim_ws(typed).empty()) fuzz::fail("normalize_server_base: wrong emptiness", base);
  if (!base.empty()) {
    if (!starts_with_ci(base, "http:")) fuzz::fail("normalized base is not http", base);
    if (base.back() == '/') fuzz::fail("normalized base ends with /", base);
    if (ends_with_ci(base, kClientFolder)) fuzz::fail("normalized base keeps the client folder", base);
    check_file_url(base, path);
  }
  // Anything else a caller might hand in as a base.
  check_file_url(std::string(typed), path);
  return 0;
}
