#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::testing_support {

// Points the current user's proxy setting at `address` ("host:port") for
// this object's life, with `bypass` going direct: the proxy environment
// variables natively, the user's Internet settings in the registry on
// Windows. The previous setting comes back afterwards.
class ScopedSystemProxy {
 public:
  ScopedSystemProxy(const std::string& address, const std::string& bypass);
  ~ScopedSystemProxy();
  ScopedSystemProxy(const ScopedSystemProxy&) = delete;
  ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Windows only: points the current user's Internet settings at the proxy
// auto-configuration script at `pac_url` for this object's life (automatic
// detection off), as ScopedSystemProxy does for a named proxy.
class ScopedProxyScript {
 public:
  explicit ScopedProxyScript(const std::string& pac_url);
  ~ScopedProxyScript();
  ScopedProxyScript(const ScopedProxyScript&) = delete;
  ScopedProxyScript& operator=(const ScopedProxyScript&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace morvane::testing_support
