#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "base/text_win32.h"
#include "net/http.h"
#include "net/http_session_win32.h"
#include "net/url.h"
#include "net/winhttp_error_win32.h"

// WinHTTP in asynchronous mode: each operation is started and then waited
// for together with the stop flag's event, so a raised flag ends any wait at
// once and only the owning thread ever closes the request handle. (A
// synchronous call cannot be ended that way under Wine: closing the handle
// leaves a blocked receive running until its timeout.) The run's
// HttpSession keeps the proxy decision and the WinHTTP sessions (one per way
// to the servers); each request has its own connection and timeouts.

namespace morvane {
namespace {

// A read hands over at once what WinHTTP holds already (asking first, so
// that nothing waits); one this large then also fills the rest of its
// buffer in one asynchronous read. Wine's WinHTTP receives 8 KiB at a time
// and hands over each piece through the request's worker thread: reads of
// only what has arrived cost a thread hand-over and two event waits per
// 8 KiB. (It must be asked for the rest only when it holds nothing: with
// some data held, Wine 8 reads on the caller's thread, blocking until the
// buffer is full, where the stop flag cannot end the wait.)
constexpr std::size_t kFillFrom = 16 * 1024;
constexpr std::size_t kLargestRead = 1024 * 1024;

// What WinHTTP's callback writes to, on its own threads. Shared by the
// exchange and WinHTTP (until it says the request handle is gone), so that
// an operation abandoned at a stop still has somewhere to finish.
struct Signals {
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Each finished operation adds 2; a raised stop flag sets bit 0. Waited
  // on with WaitOnAddress, a futex under Wine, where an event costs a round
  // trip to wineserver for every set and every wait: a dozen a request.
  void finished() {
    InterlockedExchangeAdd(&word, 2);
    WakeByAddressAll(const_cast<LONG*>(&word));
  }
  void stopped() {
    InterlockedOr(&word, 1);
    WakeByAddressAll(const_cast<LONG*>(&word));
  }
  LONG now() { return InterlockedCompareExchange(&word, 0, 0); }

  volatile LONG word = 0;
  std::atomic<int> refs{1};
  // Written before `word` moves, read after it has.
  DWORD error = ERROR_SUCCESS;
  DWORD bytes = 0;
  // The request has gone out. Wine already waits for the answer's head
  // while sending; failures after this point are not the network's.
  std::atomic<bool> sent{false};
  // Body reads land here, not in the caller's buffer: a read the stop flag
  // abandons may still be filled after the caller has gone.
  std::vector<char> buffer;
};

class WinHttpExchange : public HttpExchange {
 public:
  explicit WinHttpExchange(const HttpRequest& request) : request_(request), signals_(new Signals) {}

  ~WinHttpExchange() override {
    registration_ = StopFlag::Registration();
    if (request_handle_) WinHttpCloseHandle(request_handle_);
    if (connect_) WinHttpCloseHandle(connect_);
    signals_->release();
  }

  void start() {
    const std::wstring url = widen(request_.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    const BOOL cracked = WinHttpCrackUrl(url.c_str(), 0, 0, &parts);
    const DWORD crack_error = cracked ? ERROR_SUCCESS : GetLastError();
    if (!url_has_host(request_.url)) {
      throw NetworkError(
          describe_winhttp("WinHttpCrackUrl", cracked ? ERROR_WINHTTP_INVALID_URL : crack_error));
    }
    if (!url_fits_wire(request_.url))
      throw Error(describe_winhttp("WinHttpCrackUrl", ERROR_WINHTTP_INVALID_URL));
    if (!cracked) throw Error(describe_winhttp("WinHttpCrackUrl", crack_error));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty() || path.front() != L'/') path.insert(path.begin(), L'/');
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    HttpSession::State* state = request_.session ? &request_.session->state() : nullptr;
    if (!state) {
      own_session_ = std::make_unique<HttpSession>();
      state = &own_session_->state();
    }
    const HINTERNET session = state->session_for(url, parts);
    connect_ = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (!connect_) throw NetworkError(describe_winhttp("WinHttpConnect", GetLastError()));
    request_handle_ = WinHttpOpenRequest(
        connect_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request_handle_) throw NetworkError(describe_winhttp("WinHttpOpenRequest", GetLastError()));
    // The session is shared by requests with other timeouts: each request
    // carries its own.
    const int timeout = static_cast<int>(std::min<long long>(request_.timeout.count(), INT32_MAX));
    WinHttpSetTimeouts(request_handle_, timeout, timeout, timeout, timeout);
    DWORD response_timeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(request_handle_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof response_timeout);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(signals_);
    WinHttpSetOption(request_handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // WinHTTP's share of the signals, given back when it says the handle is
    // gone (the last notification it sends).
    signals_->refs.fetch_add(1, std::memory_order_relaxed);
    if (WinHttpSetStatusCallback(request_handle_, &WinHttpExchange::on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD e = GetLastError();
      signals_->refs.fetch_sub(1, std::memory_order_relaxed);
      throw NetworkError(describe_winhttp("WinHttpSetStatusCallback", e));
    }
    // WinHTTP keeps connections in its pool unless told not to.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                     (request_.keep_connection ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
    WinHttpSetOption(request_handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    std::wstring headers;
    for (const auto& [name, value] : request_.headers)
      headers += widen(name) + L": " + widen(value) + L"\r\n";
    if (!request_.keep_connection) headers += L"Connection: close\r\n";
    if (!WinHttpAddRequestHeaders(request_handle_, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      throw Error(describe_winhttp("WinHttpAddRequestHeaders", GetLastError()));
    }
    if (request_.stop) registration_ = request_.stop->on_raise([signals = signals_] { signals->stopped(); });

    // Everything up to a sent request is the network's part; waiting for
    // the answer is not.
    LONG before = signals_->now();
    if (!WinHttpSendRequest(request_handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            context)) {
      throw NetworkError(describe_winhttp("WinHttpSendRequest", GetLastError()));
    }
    if (const DWORD e = wait(before)) {
      if (signals_->sent) throw ConnectionError(describe_winhttp("WinHttpReceiveResponse", e));
      throw NetworkError(describe_winhttp("WinHttpSendRequest", e));
    }
    before = signals_->now();
    if (!WinHttpReceiveResponse(request_handle_, nullptr)) {
      throw ConnectionError(describe_winhttp("WinHttpReceiveResponse", GetLastError()));
    }
    if (const DWORD e = wait(before)) throw ConnectionError(describe_winhttp("WinHttpReceiveResponse", e));

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    status_ = static_cast<int>(status);
    reason_ = reason_phrase();
    location_ = header_bytes(WINHTTP_QUERY_LOCATION);
    content_range_ = header(WINHTTP_QUERY_CONTENT_RANGE);
    if (content_range_) *content_range_ = trim_ws(*content_range_);
    if (const auto length = header(WINHTTP_QUERY_CONTENT_LENGTH))
      content_length_ = parse_content_length(trim_ws(*length));
  }

  int status() const override { return status_; }
  const std::string& reason() const override { return reason_; }
  const std::optional<std::string>& location() const override { return location_; }
  const std::optional<std::string>& content_range() const override { return content_range_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  std::size_t read(char* buffer, std::size_t size) override {
    if (request_.stop) request_.stop->throw_if_raised();
    if (size == 0) return 0;
    // A body of a given length ends there: asking WinHTTP would cost one
    // more hand-over to its worker thread for every file.
    if (content_length_ && received_ >= *content_length_) return 0;
    std::size_t limit = std::min(size, kLargestRead);
    // Never more than the body has left (at least 1, to see its end): a
    // small body needs no large buffer.
    if (content_length_) {
      const std::uint64_t left = *content_length_ > received_ ? *content_length_ - received_ : 0;
      limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(left, 1)));
    }
    // No read is pending here: the buffer is the exchange's to resize.
    if (signals_->buffer.size() < limit) signals_->buffer.resize(limit);
    const LONG before = signals_->now();
    if (!WinHttpQueryDataAvailable(request_handle_, nullptr)) {
      throw ConnectionError(describe_winhttp("WinHttpQueryDataAvailable", GetLastError()));
    }
    if (const DWORD e = wait(before)) throw ConnectionError(describe_winhttp("WinHttpQueryDataAvailable", e));
    // Nothing held means the end of the body: WinHTTP answers only once
    // something has arrived.
    const std::size_t held = signals_->bytes;
    std::size_t got = held ? read_into(0, std::min(limit, held)) : 0;
    if (got > 0 && got < limit && size >= kFillFrom) got += read_into(got, limit - got);
    std::copy_n(signals_->buffer.data(), got, buffer);
    received_ += got;
    // A connection that ends early may look like the end of the body.
    if (got == 0 && content_length_ && received_ < *content_length_) {
      throw ConnectionError(
          describe_winhttp("WinHttpReadData", ERROR_WINHTTP_CONNECTION_ERROR,
                           std::to_string(received_) + " of " + std::to_string(*content_length_) + " bytes"));
    }
    return got;
  }

 private:
  static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* self = reinterpret_cast<Signals*>(context);
    if (!self) return;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        self->error = ERROR_SUCCESS;
        self->finished();
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        self->error = ERROR_SUCCESS;
        self->bytes = *static_cast<DWORD*>(info);
        self->finished();
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        self->error = ERROR_SUCCESS;
        self->bytes = length;
        self->finished();
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        self->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        self->finished();
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        self->sent = true;
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        self->release();
        break;
      default:
        break;
    }
  }

  // Reads up to `size` bytes of the body into the signals' buffer at
  // `offset`; how many came.
  std::size_t read_into(std::size_t offset, std::size_t size) {
    const LONG before = signals_->now();
    if (!WinHttpReadData(request_handle_, signals_->buffer.data() + offset, static_cast<DWORD>(size),
                         nullptr)) {
      throw ConnectionError(describe_winhttp("WinHttpReadData", GetLastError()));
    }
    if (const DWORD e = wait(before)) throw ConnectionError(describe_winhttp("WinHttpReadData", e));
    return signals_->bytes;
  }

  // Waits for the operation started after the signals stood at `before`;
  // its error, or 0. WinHTTP's own timeouts bound the wait; a raised stop
  // flag ends it at once, leaving the operation to finish into the signals.
  DWORD wait(LONG before) {
    while (true) {
      LONG now = signals_->now();
      if ((now >> 1) != (before >> 1)) return signals_->error;
      if (now & 1) throw Cancelled();
      WaitOnAddress(&signals_->word, &now, sizeof now, INFINITE);
    }
  }

  // WinHTTP widens the status line's bytes with the ANSI code page; narrow
  // them back to the bytes the server sent, read as UTF-8.
  std::string reason_phrase() {
    return decode_utf8_lossy(header_bytes(WINHTTP_QUERY_STATUS_TEXT).value_or(""));
  }

  // A header's value as the bytes the server sent (WinHTTP widened them with
  // the ANSI code page), so that a Location sent unencoded keeps its UTF-8.
  std::optional<std::string> header_bytes(DWORD query) {
    const std::optional<std::wstring> wide = header_wide(query);
    if (!wide || wide->empty()) return wide ? std::optional<std::string>("") : std::nullopt;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide->data(), static_cast<int>(wide->size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide->data(), static_cast<int>(wide->size()), bytes.data(), n, nullptr,
                        nullptr);
    return bytes;
  }

  std::optional<std::string> header(DWORD query) {
    const std::optional<std::wstring> wide = header_wide(query);
    if (!wide) return std::nullopt;
    return narrow(*wide);
  }

  std::optional<std::wstring> header_wide(DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request_handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request_handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
  }

  const HttpRequest request_;
  Signals* signals_;
  // A request made without the run's session has one of its own.
  std::unique_ptr<HttpSession> own_session_;
  HINTERNET connect_ = nullptr;
  HINTERNET request_handle_ = nullptr;
  StopFlag::Registration registration_;

  int status_ = 0;
  std::string reason_;
  std::optional<std::string> location_;
  std::optional<std::string> content_range_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
};

}  // namespace

std::unique_ptr<HttpExchange> http_exchange(const HttpRequest& request) {
  auto exchange = std::make_unique<WinHttpExchange>(request);
  exchange->start();
  return exchange;
}

}  // namespace morvane
