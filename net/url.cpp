#include "net/url.h"

#include <cctype>
#include <vector>

#include "base/text.h"

namespace morvane {
namespace {

struct Reference {
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
};

Reference parse_reference(std::string_view text) {
  Reference r;
  const std::size_t fragment = text.find('#');
  if (fragment != std::string_view::npos) text = text.substr(0, fragment);
  // A scheme is letters, digits, "+", "-", "." before the first ":" that
  // precedes any "/", "?".
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    bool is_scheme = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') is_scheme = false;
    }
    if (is_scheme) {
      r.scheme = to_lower_ascii(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (text.substr(0, 2) == "//") {
    r.has_authority = true;
    text.remove_prefix(2);
    const std::size_t end = text.find_first_of("/?");
    r.authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  const std::size_t query = text.find('?');
  r.path = std::string(text.substr(0, query));
  if (query != std::string_view::npos) {
    r.has_query = true;
    r.query = std::string(text.substr(query + 1));
  }
  return r;
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string> out;
  const bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = absolute ? 1 : 0;
  bool trailing_slash = false;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view segment = path.substr(i, end - i);
    trailing_slash = false;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      out.emplace_back(segment);
    }
    i = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  if (trailing_slash && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

std::string compose(const Reference& r) {
  std::string out = r.scheme + ":";
  if (r.has_authority) out += "//" + r.authority;
  out += r.path;
  if (r.has_query) out += "?" + r.query;
  return out;
}

}  // namespace

UrlParts split_url(std::string_view url) {
  const Reference r = parse_reference(url);
  UrlParts parts;
  parts.scheme = r.scheme;
  parts.has_authority = r.has_authority;
  std::string_view authority = r.authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) != std::string_view::npos) {
    port_colon = std::string_view::npos;  // inside an IPv6 literal
  }
  parts.host = std::string(authority.substr(0, port_colon));
  if (port_colon != std::string_view::npos) parts.port = std::string(authority.substr(port_colon + 1));
  parts.path = r.path + (r.has_query ? "?" + r.query : "");
  return parts;
}

std::string resolve_url(std::string_view base_text, std::string_view reference_text) {
  const Reference base = parse_reference(base_text);
  const Reference ref = parse_reference(reference_text);
  Reference target;
  if (!ref.scheme.empty()) {
    target = ref;
    target.path = remove_dot_segments(ref.path);
    return compose(target);
  }
  target.scheme = base.scheme;
  if (ref.has_authority) {
    target.has_authority = true;
    target.authority = ref.authority;
    target.path = remove_dot_segments(ref.path);
    target.has_query = ref.has_query;
    target.query = ref.query;
    return compose(target);
  }
  target.has_authority = base.has_authority;
  target.authority = base.authority;
  if (ref.path.empty()) {
    target.path = base.path;
    target.has_query = ref.has_query || base.has_query;
    target.query = ref.has_query ? ref.query : base.query;
    return compose(target);
  }
  if (ref.path.front() == '/') {
    target.path = remove_dot_segments(ref.path);
  } else {
    std::string merged;
    if (base.has_authority && base.path.empty()) {
      merged = "/" + ref.path;
    } else {
      const std::size_t slash = base.path.rfind('/');
      merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path;
    }
    target.path = remove_dot_segments(merged);
  }
  target.has_query = ref.has_query;
  target.query = ref.query;
  return compose(target);
}

std::string encode_for_wire(std::string_view url) {
  std::size_t start = 0;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos &&
      url.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
    start = url.find_first_of("/?#", scheme_end + 3);
    if (start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  for (const char c : url.substr(start)) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      append_percent_escape(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

bool url_has_host(const std::string& url) {
  const UrlParts parts = split_url(url);
  return parts.has_authority && !parts.host.empty();
}

bool url_fits_wire(const std::string& url) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  const std::string port = split_url(url).port;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return port.empty() || std::stoi(port) <= 65535;
}

}  // namespace morvane
