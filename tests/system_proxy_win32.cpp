#include <windows.h>

#include <cstdint>

#include "base/text_win32.h"
#include "tests/system_proxy.h"

namespace morvane::testing_support {
namespace {

const wchar_t* const CONNECTIONS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const VALUE = L"DefaultConnectionSettings";

void put_dword(std::string& blob, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_text(std::string& blob, const std::string& text) {
  put_dword(blob, static_cast<std::uint32_t>(text.size()));
  blob += text;
}

void write_value(const std::optional<std::string>& blob) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (blob) {
    RegSetValueExW(key, VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob->data()),
                   static_cast<DWORD>(blob->size()));
  } else {
    RegDeleteValueW(key, VALUE);
  }
  RegCloseKey(key);
}

std::optional<std::string> read_value() {
  std::optional<std::string> old;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD size = 0;
    if (RegQueryValueExW(key, VALUE, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      if (RegQueryValueExW(key, VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
          ERROR_SUCCESS) {
        data.resize(size);
        old = data;
      }
    }
    RegCloseKey(key);
  }
  return old;
}

// The value's layout: version 0x46, a change counter, flags (1 direct,
// 2 named proxy, 4 PAC address, 8 auto-detect), then the proxy, the bypass
// list and the PAC address, each a length and its text.
std::string settings_blob(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                          const std::string& pac_url) {
  std::string blob;
  put_dword(blob, 0x46);
  put_dword(blob, 1);
  put_dword(blob, flags);
  put_text(blob, proxy);
  put_text(blob, bypass);
  put_text(blob, pac_url);
  blob.append(32, '\0');
  return blob;
}

}  // namespace

ScopedSystemProxy::ScopedSystemProxy(const std::string& address, const std::string& bypass) {
  saved_.emplace_back("DefaultConnectionSettings", read_value());
  write_value(settings_blob(1 | 2, address, bypass, ""));
}

ScopedSystemProxy::~ScopedSystemProxy() { write_value(saved_.front().second); }

ScopedProxyScript::ScopedProxyScript(const std::string& pac_url) : saved_(read_value()) {
  write_value(settings_blob(1 | 4, "", "", pac_url));
}

ScopedProxyScript::~ScopedProxyScript() { write_value(saved_); }

}  // namespace morvane::testing_support
