#include "net/http_session_win32.h"

#include <cwctype>

#include "base/error.h"
#include "base/text_win32.h"
#include "net/http.h"
#include "net/winhttp_error_win32.h"

namespace morvane {
namespace {

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::wstring origin_of(const URL_COMPONENTS& parts) {
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(c));
  return std::wstring(parts.nScheme == INTERNET_SCHEME_HTTPS ? L"https" : L"http") + L"://" + host + L":" +
         std::to_wstring(parts.nPort);
}

}  // namespace

HttpSession::HttpSession() : state_(std::make_unique<State>()) {}
HttpSession::~HttpSession() = default;

HttpSession::State::~State() {
  for (const auto& [way, handle] : sessions) WinHttpCloseHandle(handle);
}

HINTERNET HttpSession::State::session_for(const std::wstring& url, const URL_COMPONENTS& parts) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!settings_read) read_settings();
  const std::wstring origin = origin_of(parts);
  auto decided = decisions.find(origin);
  if (decided == decisions.end()) decided = decisions.emplace(origin, decide(url)).first;
  const ProxyWay& way = decided->second;
  auto it = sessions.find(way);
  if (it == sessions.end()) {
    const HINTERNET handle = WinHttpOpen(
        widen(kUserAgent).c_str(), way.access, way.proxy.empty() ? WINHTTP_NO_PROXY_NAME : way.proxy.c_str(),
        way.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : way.bypass.c_str(), WINHTTP_FLAG_ASYNC);
    if (!handle) throw NetworkError(describe_winhttp("WinHttpOpen", GetLastError()));
    it = sessions.emplace(way, handle).first;
  }
  return it->second;
}

void HttpSession::State::read_settings() {
  settings_read = true;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;
  if (ie.lpszProxy && *ie.lpszProxy) {
    named.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    named.proxy = ie.lpszProxy;
    if (ie.lpszProxyBypass) named.bypass = ie.lpszProxyBypass;
  }
  auto_detect = ie.fAutoDetect;
  if (ie.lpszAutoConfigUrl) pac_url = ie.lpszAutoConfigUrl;
  if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
  if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
  if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
}

ProxyWay HttpSession::State::decide(const std::wstring& url) {
  if ((!auto_detect && pac_url.empty()) || automatic_failed) return named;
  if (std::optional<ProxyWay> answer = ask_automatic(url)) return *answer;
  // Detection without an answer takes tens of milliseconds each time and
  // fails the same way the next: the session does without it.
  automatic_failed = true;
  return named;
}

std::optional<ProxyWay> HttpSession::State::ask_automatic(const std::wstring& url) const {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!pac_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = pac_url.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  Handle lookup{WinHttpOpen(widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0)};
  WINHTTP_PROXY_INFO info{};
  if (!lookup.h || !WinHttpGetProxyForUrl(lookup.h, url.c_str(), &options, &info)) return std::nullopt;
  ProxyWay answer;
  if (info.lpszProxy && *info.lpszProxy) {
    answer.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    answer.proxy = info.lpszProxy;
    if (info.lpszProxyBypass) answer.bypass = info.lpszProxyBypass;
  }
  if (info.lpszProxy) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return answer;
}

}  // namespace morvane
