#include <cstdlib>

#include "tests/system_proxy.h"

namespace morvane::testing_support {

ScopedSystemProxy::ScopedSystemProxy(const std::string& address, const std::string& bypass) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("http_proxy", ("http://" + address).c_str(), 1);
  setenv("no_proxy", bypass.c_str(), 1);
}

ScopedSystemProxy::~ScopedSystemProxy() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace morvane::testing_support
