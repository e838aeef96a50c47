#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The parts of an absolute address as a request needs them. Only the split
// is done here; whether the parts can go on the wire is for the HTTP
// backend to say in its own words.
struct UrlParts {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string host;  // as written; IPv6 literals keep their brackets
  std::string port;  // as written, possibly not a number; empty when absent
  std::string path;  // with query, without fragment; may be empty
};

// Splits an address "scheme://host:port/path?query#fragment"; a text
// without "scheme:" yields an empty scheme.
UrlParts split_url(std::string_view url);

// The target of a Location header, resolved against the address it came
// from (relative references per RFC 3986).
std::string resolve_url(std::string_view base, std::string_view reference);

// The address with every byte of its path, query and fragment that cannot go
// on the wire (controls, white space, bytes outside ASCII) percent-encoded,
// as browsers do with a Location header that names "中文 资源.pak" as is.
// The scheme and authority are left alone.
std::string encode_for_wire(std::string_view url);

// Whether an address has a host to connect to (the backends' words for a
// missing host are a network error; for other bad addresses they are not).
bool url_has_host(const std::string& url);

// Whether an address can go on the wire as it is: no white space, controls
// or characters outside ASCII, and a port (if any) that is a number.
bool url_fits_wire(const std::string& url);

}  // namespace morvane
