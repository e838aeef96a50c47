#pragma once

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_session.h"

namespace morvane {

// How a WinHTTP session reaches servers. WinHTTP (Wine's at least) takes a
// proxy only per session, not per request: each way gets a session of its
// own.
struct ProxyWay {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy;
  std::wstring bypass;
  auto operator<=>(const ProxyWay&) const = default;
};

// The current user's Internet settings, read once, and what they lead to:
// an automatic configuration (detection or a PAC address) when there is one
// and it answers, else the named proxy with its bypass list, else none.
struct HttpSession::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // The asynchronous WinHTTP session for a request to `url` (`parts` as
  // WinHttpCrackUrl split it). Throws NetworkError when none can be opened.
  HINTERNET session_for(const std::wstring& url, const URL_COMPONENTS& parts);

 private:
  void read_settings();
  ProxyWay decide(const std::wstring& url);
  std::optional<ProxyWay> ask_automatic(const std::wstring& url) const;

  std::mutex mutex;
  bool settings_read = false;
  ProxyWay named;
  bool auto_detect = false;
  std::wstring pac_url;
  bool automatic_failed = false;
  // Per origin ("http://host:port"): a run talks to one station.
  std::map<std::wstring, ProxyWay> decisions;
  std::map<ProxyWay, HINTERNET> sessions;
};

}  // namespace morvane
