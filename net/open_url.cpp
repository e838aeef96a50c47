#include "net/open_url.h"

#include <chrono>
#include <map>

#include "base/error.h"
#include "net/url.h"

namespace morvane {
namespace {

constexpr int kMaxRedirects = 10;
constexpr int kMaxRepeats = 4;
// Enough raw bytes for the 800 code points an error message shows (at most
// four bytes each); a huge error page is never read whole.
constexpr std::size_t kErrorBodyLimit = 4096;

// The start of the error page; the message can do without it when even that
// cannot be read.
std::string error_body(HttpExchange& exchange) {
  std::string body;
  try {
    char buffer[kErrorBodyLimit];
    while (body.size() < kErrorBodyLimit) {
      const std::size_t n = exchange.read(buffer, kErrorBodyLimit - body.size());
      if (n == 0) break;
      body.append(buffer, n);
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    body.clear();
  }
  return body;
}

[[noreturn]] void fail(HttpExchange& exchange, std::string reason) {
  throw HttpStatusError(exchange.status(), std::move(reason), error_body(exchange));
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request on a kept connection that the server closed just as the
// request went out gets no answer: a GET is sent once more, on a new
// connection. That shows at once; a server that gives no answer within the
// timeout is not asked twice.
std::unique_ptr<HttpExchange> exchange_once_more_if_lost(const HttpRequest& request) {
  if (!request.keep_connection) return http_exchange(request);
  const auto sent = std::chrono::steady_clock::now();
  try {
    return http_exchange(request);
  } catch (const ConnectionError&) {
    if (std::chrono::steady_clock::now() - sent >= request.timeout) throw;
    HttpRequest again = request;
    again.fresh_connection = true;
    return http_exchange(again);
  }
}

}  // namespace

std::unique_ptr<HttpExchange> open_url(const HttpRequest& request) {
  HttpRequest current = request;
  std::map<std::string, int> visits;
  int redirects = 0;
  for (;;) {
    std::unique_ptr<HttpExchange> exchange = exchange_once_more_if_lost(current);
    const int status = exchange->status();
    if (status >= 200 && status <= 299) return exchange;
    if (!is_followed_redirect(status) || !exchange->location() || exchange->location()->empty()) {
      fail(*exchange, exchange->reason());
    }
    // Servers that build the target from a decoded path send it unencoded.
    const std::string target = encode_for_wire(resolve_url(current.url, *exchange->location()));
    const std::string scheme = split_url(target).scheme;
    if (scheme != "http" && scheme != "https") {
      fail(*exchange, "重定向到不支持的地址: " + target);
    }
    if (redirects >= kMaxRedirects || visits[target] >= kMaxRepeats) {
      fail(*exchange, "重定向次数过多或循环重定向（最后一次重定向: " + std::to_string(status) + " " +
                          exchange->reason() + "）");
    }
    ++redirects;
    ++visits[target];
    current.url = target;
  }
}

}  // namespace morvane
