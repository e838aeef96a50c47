#include "net/http_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/open_url.h"
#include "tests/system_proxy.h"
#include "tests/scripted_station.h"

namespace morvane {
namespace {

using testing_support::ScopedProxyScript;
using testing_support::ScopedSystemProxy;
using testing_support::StationRequest;
using testing_support::ScriptedStation;
using namespace std::chrono_literals;

std::string fetch(const std::string& url, HttpSession* session) {
  HttpRequest request;
  request.url = url;
  request.timeout = 60s;
  request.session = session;
  const auto response = open_url(request);
  std::string body;
  char buffer[4096];
  while (const std::size_t n = response->read(buffer, sizeof buffer)) body.append(buffer, n);
  return body;
}

std::vector<std::string> listeners(const std::vector<StationRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.listener);
  return out;
}

// A session reads the user's proxy settings and asks an automatic
// configuration once, on its first request, and keeps the decision: a run's
// requests do not each pay for it, and a change of settings in the middle of
// a run takes effect at the next run.
class SessionProxy : public ::testing::Test {
 protected:
  SessionProxy() {
    station.serve("/via", "reached");
    station.serve("/proxy.pac",
                  "function FindProxyForURL(url, host) { return \"PROXY " + station.proxy_address() + "\"; }",
                  {{"Content-Type", "application/x-ns-proxy-autoconfig"}});
  }
  ScriptedStation station;
};

TEST_F(SessionProxy, KeepsItsDecisionForTheRun) {
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> set;
  } settings[] = {
      {"named proxy",
       [&] { return std::make_shared<ScopedSystemProxy>(station.proxy_address(), "<local>"); }},
      {"script", [&] { return std::make_shared<ScopedProxyScript>(station.url("/proxy.pac")); }},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.name);
    station.reset();
    HttpSession run;
    {
      const auto scoped = setting.set();
      // A name only the proxy can reach: the answer proves the way it took.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("http://station.test:9000/via", &run), "reached");
    }
    EXPECT_EQ(fetch("http://station.test:9000/via", &run), "reached") << "the settings changed mid-run";
    HttpSession next_run;
    EXPECT_EQ(fetch(station.url("/via"), &next_run), "reached");
    EXPECT_EQ(listeners(station.requests_for("/via")),
              (std::vector<std::string>{"proxy", "proxy", "proxy", "proxy", "http"}));
    EXPECT_LE(station.requests_for("/proxy.pac").size(), 1u);
  }
}

TEST_F(SessionProxy, AScriptThatCannotBeHadLeavesRequestsDirect) {
  station.answer_status("/missing.pac", 404, "Not Found");
  {
    ScopedProxyScript script(station.url("/missing.pac"));
    HttpSession run;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(station.url("/via"), &run), "reached");
  }
  EXPECT_EQ(station.requests_for("/missing.pac").size(), 1u);
  EXPECT_EQ(listeners(station.requests_for("/via")), std::vector<std::string>(3, "http"));
}

}  // namespace
}  // namespace morvane
