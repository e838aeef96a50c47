// A redirect's Location resolved against the address it answered. Input: the
// base address, a NUL, then the Location text. Resolving keeps the scheme
// (and host) that the reference or else the base gives.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/url.h"

namespace morvane {
namespace {

void expect_same_server(const UrlParts& got, const UrlParts& want, std::string_view what,
                        const std::string& resolved) {
  if (got.has_authority != want.has_authority || got.host != want.host || got.port != want.port)
    fuzz::fail(std::string(what) + ": the resolved address names another server", resolved);
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const auto [base_text, reference_text] = fuzz::split_at_nul(fuzz::as_text(data, size));

  const std::string resolved = resolve_url(base_text, reference_text);
  const UrlParts base = split_url(base_text);
  const UrlParts reference = split_url(reference_text);
  const UrlParts target = split_url(resolved);
  url_has_host(resolved);
  url_fits_wire(resolved);

  if (!reference.scheme.empty()) {
    if (target.scheme != reference.scheme) fuzz::fail("an absolute reference lost its scheme", resolved);
    if (reference.has_authority) expect_same_server(target, reference, "an absolute reference", resolved);
  } else if (!base.scheme.empty()) {
    if (target.scheme != base.scheme) fuzz::fail("a relative reference lost the base's scheme", resolved);
    if (reference.has_authority) {
      expect_same_server(target, reference, "a network-path reference", resolved);
    } else if (base.has_authority) {
      expect_same_server(target, base, "a relative reference", resolved);
    }
  }
  return 0;
}
