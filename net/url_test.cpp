#include "net/url.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

struct Resolution {
  const char* reference;
  const char* target;
};

// RFC 3986 section 5.4, with the fragments dropped (a request never sends
// one): the examples every resolver is held to.
TEST(ResolveUrl, TheStandardsExamples) {
  const char* const base = "http://a/b/c/d;p?q";
  const Resolution cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples: no climbing above the root, dots only as whole
      // segments, nothing after "?" touched.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http:g"},
  };
  for (const Resolution& c : cases) EXPECT_EQ(resolve_url(base, c.reference), c.target) << c.reference;
}

// Location headers as stations, reverse proxies and CDNs send them.
TEST(ResolveUrl, RedirectsAsServersSendThem) {
  const struct {
    const char* base;
    const char* reference;
    const char* target;
  } cases[] = {
      // Another server, scheme or port; the scheme's letter case does not count.
      {"http://127.0.0.1:9000/web/game_client/a.pak", "https://cdn.example/a.pak",
       "https://cdn.example/a.pak"},
      {"http://h:9000/x", "HTTPS://CDN.example:8443/x", "https://CDN.example:8443/x"},
      {"http://h:9000/x", "//cdn.example:8080/x", "http://cdn.example:8080/x"},
      {"https://h/x", "//cdn.example/x", "https://cdn.example/x"},
      {"http://user:pw@h:9000/x", "/y", "http://user:pw@h:9000/y"},
      // Same server: the authority stays, the port with it.
      {"http://h:9000/web/game_client/Paks/a.pak", "/mirror/Paks/a.pak", "http://h:9000/mirror/Paks/a.pak"},
      {"http://h:9000/web/game_client/Paks/a.pak", "b.pak", "http://h:9000/web/game_client/Paks/b.pak"},
      {"http://h:9000/web/game_client/Paks/a.pak", "../../../../../etc/passwd", "http://h:9000/etc/passwd"},
      {"http://h:9000/web/game_client/a.pak?v=1", "?v=2", "http://h:9000/web/game_client/a.pak?v=2"},
      {"http://h:9000/web/game_client/a.pak?v=1", "", "http://h:9000/web/game_client/a.pak?v=1"},
      {"http://h:9000/dir/", "", "http://h:9000/dir/"},
      // A base without a path: a relative reference starts at the root.
      {"http://h:9000", "a.pak", "http://h:9000/a.pak"},
      {"http://h:9000", "../../a.pak", "http://h:9000/a.pak"},
      {"http://h:9000", "?x", "http://h:9000?x"},
      // IPv6 literals keep their brackets and their port.
      {"http://[::1]:9000/web/a.pak", "b.pak", "http://[::1]:9000/web/b.pak"},
      {"http://[::1]:9000/web/a.pak", "//[fe80::1]:8080/p", "http://[fe80::1]:8080/p"},
      {"http://h/x", "http://[2001:db8::7]/c", "http://[2001:db8::7]/c"},
      // Percent-encoding is neither decoded nor added here (an encoded dot
      // is no dot segment; raw bytes wait for encode_for_wire).
      {"http://h/web/a.pak", "%E4%B8%AD%20%E6%96%87.pak", "http://h/web/%E4%B8%AD%20%E6%96%87.pak"},
      {"http://h/web/a.pak", "%2e%2e/x", "http://h/web/%2e%2e/x"},
      {"http://h/web/a.pak", "a%2F..%2Fb", "http://h/web/a%2F..%2Fb"},
      {"http://h/web/a.pak", "\xE4\xB8\xAD\xE6\x96\x87 1.pak", "http://h/web/\xE4\xB8\xAD\xE6\x96\x87 1.pak"},
      // A colon makes a scheme only before any "/" and after a letter.
      {"http://h/web/a.pak", "b:c", "b:c"},
      {"http://h/web/a.pak", "1b:c", "http://h/web/1b:c"},
      {"http://h/web/a.pak", "./b:c", "http://h/web/b:c"},
      {"http://h/web/a.pak", "/x:y/z", "http://h/x:y/z"},
      {"http://h/web/a.pak", "mailto:someone@example.com", "mailto:someone@example.com"},
      // Odd references.
      {"http://h/web/a.pak", "?", "http://h/web/a.pak?"},
      {"http://h/web/a.pak", "#", "http://h/web/a.pak"},
      {"http://h/web/a.pak", "//", "http://"},
      {"http://h/web/a.pak", "///x", "http:///x"},
      {"http://h/web/a.pak", "g?a/b?c", "http://h/web/g?a/b?c"},
      {"http://h/a#frag", "", "http://h/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.base, c.reference), c.target) << c.base << " + " << c.reference;
  }
}

TEST(SplitUrl, TakesAddressesApartAsWritten) {
  const struct {
    const char* url;
    UrlParts parts;
  } cases[] = {
      {"http://h:9000/p?q#f", {"http", true, "h", "9000", "/p?q"}},
      {"HTTP://Host.Example", {"http", true, "Host.Example", "", ""}},
      {"http://h?q", {"http", true, "h", "", "?q"}},
      {"http://h#f", {"http", true, "h", "", ""}},
      {"http://[::1]:8080/x", {"http", true, "[::1]", "8080", "/x"}},
      {"http://[::1]/x", {"http", true, "[::1]", "", "/x"}},
      {"http://[fe80::1%25eth0]/", {"http", true, "[fe80::1%25eth0]", "", "/"}},
      {"http://user:pw@h:1/x", {"http", true, "h", "1", "/x"}},
      {"http://a@b@h/x", {"http", true, "h", "", "/x"}},
      {"http://h:/x", {"http", true, "h", "", "/x"}},
      {"http://h:9x/", {"http", true, "h", "9x", "/"}},
      {"http:///x", {"http", true, "", "", "/x"}},
      {"http:x", {"http", false, "", "", "x"}},
      {"127.0.0.1:9000/x", {"", false, "", "", "127.0.0.1:9000/x"}},
      {"", {"", false, "", "", ""}},
  };
  for (const auto& c : cases) {
    const UrlParts got = split_url(c.url);
    EXPECT_EQ(got.scheme, c.parts.scheme) << c.url;
    EXPECT_EQ(got.has_authority, c.parts.has_authority) << c.url;
    EXPECT_EQ(got.host, c.parts.host) << c.url;
    EXPECT_EQ(got.port, c.parts.port) << c.url;
    EXPECT_EQ(got.path, c.parts.path) << c.url;
  }
}

TEST(EncodeForWire, OnlyPathQueryAndFragmentBytesThatCannotGoOnTheWire) {
  const struct {
    const char* url;
    const char* encoded;
  } cases[] = {
      {"http://h:1/a b/\xE4\xB8\xAD?q=\x01#f g", "http://h:1/a%20b/%E4%B8%AD?q=%01#f%20g"},
      {"http://h/already%20encoded", "http://h/already%20encoded"},
      {"http://h/100%", "http://h/100%"},
      {"http://h/del\x7F", "http://h/del%7F"},
      {"http://h", "http://h"},
      {"http://h?x y", "http://h?x%20y"},
      {"http://h#x y", "http://h#x%20y"},
      {"https://\xE4\xB8\xAD.example/", "https://\xE4\xB8\xAD.example/"},
      {"http://[::1]:80/a b", "http://[::1]:80/a%20b"},
      {"/no scheme", "/no%20scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_for_wire(c.url), c.encoded) << c.url;
}

TEST(UrlFitsWire, AsciiWithoutBlanksAndAPortThatIsANumber) {
  const struct {
    const char* url;
    bool fits;
  } cases[] = {
      {"http://h/a?b=c", true},     {"http://h/%20", true},      {"http://h/a b", false},
      {"http://h/a\tb", false},     {"http://h/a\x7F", false},   {"http://h/\xE4\xB8\xAD", false},
      {"http://h:1/", true},        {"http://h:65535/", true},   {"http://h:65536/", false},
      {"http://h:99999/", false},   {"http://h:000080/", false}, {"http://h:9x/", false},
      {"http://h:-1/", false},      {"http://h:/", true},        {"http://[::1]/", true},
      {"http://[::1]:8080/", true}, {"http://[::1]:x/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_fits_wire(c.url), c.fits) << c.url;
}

TEST(UrlHasHost, OnlyAnAuthorityWithAHostHasOne) {
  const struct {
    const char* url;
    bool has_host;
  } cases[] = {
      {"http://h", true},   {"http://[::1]:9000/", true}, {"http://user@h/x", true}, {"http:", false},
      {"http:///x", false}, {"http://:80/x", false},      {"http://user@/x", false}, {"http:x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_has_host(c.url), c.has_host) << c.url;
}

}  // namespace
}  // namespace morvane
