#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/error.h"
#include "base/text.h"
#include "net/http.h"
#include "net/url.h"

// libcurl's multi interface driven by the reader: the transfer advances only
// while the caller waits for the head or reads, and the body goes from
// libcurl's write callback straight into the reader's buffer. Between reads
// the transfer is paused, so an unread body holds the connection back
// instead of filling memory.

namespace morvane {

namespace {

using Clock = std::chrono::steady_clock;

const char* code_name(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "CURLE_UNSUPPORTED_PROTOCOL";
    case CURLE_URL_MALFORMAT:
      return "CURLE_URL_MALFORMAT";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "CURLE_COULDNT_RESOLVE_PROXY";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT:
      return "CURLE_COULDNT_CONNECT";
    case CURLE_WEIRD_SERVER_REPLY:
      return "CURLE_WEIRD_SERVER_REPLY";
    case CURLE_PARTIAL_FILE:
      return "CURLE_PARTIAL_FILE";
    case CURLE_HTTP_RETURNED_ERROR:
      return "CURLE_HTTP_RETURNED_ERROR";
    case CURLE_WRITE_ERROR:
      return "CURLE_WRITE_ERROR";
    case CURLE_READ_ERROR:
      return "CURLE_READ_ERROR";
    case CURLE_OUT_OF_MEMORY:
      return "CURLE_OUT_OF_MEMORY";
    case CURLE_OPERATION_TIMEDOUT:
      return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SSL_CONNECT_ERROR:
      return "CURLE_SSL_CONNECT_ERROR";
    case CURLE_ABORTED_BY_CALLBACK:
      return "CURLE_ABORTED_BY_CALLBACK";
    case CURLE_GOT_NOTHING:
      return "CURLE_GOT_NOTHING";
    case CURLE_SEND_ERROR:
      return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR:
      return "CURLE_RECV_ERROR";
    case CURLE_SSL_CERTPROBLEM:
      return "CURLE_SSL_CERTPROBLEM";
    case CURLE_SSL_CIPHER:
      return "CURLE_SSL_CIPHER";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "CURLE_PEER_FAILED_VERIFICATION";
    case CURLE_SSL_CACERT_BADFILE:
      return "CURLE_SSL_CACERT_BADFILE";
    case CURLE_PROXY:
      return "CURLE_PROXY";
    default:
      return "CURLcode";
  }
}

// "CURLE_COULDNT_CONNECT (7): Couldn't connect to server: Failed to connect
// to 127.0.0.1 port 9 after 0 ms: Connection refused"
std::string describe(CURLcode code, const std::string& detail) {
  std::string text = std::string(code_name(code)) + " (" + std::to_string(static_cast<int>(code)) +
                     "): " + curl_easy_strerror(code);
  if (!detail.empty() && detail != curl_easy_strerror(code)) text += ": " + detail;
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What libcurl says about the address on its own, before anything is sent.
std::string url_problem(const std::string& url) {
  CURLU* handle = curl_url();
  const CURLUcode code = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(handle);
  if (code == CURLUE_OK) return "";
  return describe(CURLE_URL_MALFORMAT, curl_url_strerror(code));
}

// A multi handle and an easy handle that a thread keeps between its
// requests, so that their set-up (and the multi handle's wake-up socket
// pair) is paid once per thread rather than once per request. The multi
// handle keeps the connections of the requests that may keep theirs, for
// the thread's next such request; every other request forbids their reuse.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void clean_up(Handles handles) {
  if (handles.easy) curl_easy_cleanup(handles.easy);
  if (handles.multi) curl_multi_cleanup(handles.multi);
}

class SpareHandles {
 public:
  ~SpareHandles() {
    if (has_spare_) clean_up(spare_);
  }
  Handles take() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    Handles fresh{curl_multi_init(), curl_easy_init()};
    if (!fresh.multi || !fresh.easy) {
      clean_up(fresh);
      return {};
    }
    return fresh;
  }
  // Takes back a pair removed from its transfer and reset.
  void give_back(Handles handles) {
    if (!handles.multi || !handles.easy) return;
    if (has_spare_) return clean_up(handles);
    spare_ = handles;
    has_spare_ = true;
  }

 private:
  Handles spare_;
  bool has_spare_ = false;
};

thread_local SpareHandles spare_handles;

class CurlExchange : public HttpExchange {
 public:
  explicit CurlExchange(const HttpRequest& request)
      : timeout_(request.timeout), stop_(request.stop), handles_(spare_handles.take()) {
    error_[0] = '\0';
    easy_ = handles_.easy;
    multi_ = handles_.multi;
    if (!easy_ || !multi_) return;

    // libcurl asks for "*/*" by itself; only the manifest asks for a type.
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
      if (to_lower_ascii(name) == "accept") has_accept = true;
    }
    if (!has_accept) headers_ = curl_slist_append(headers_, "Accept:");
    if (!request.keep_connection) headers_ = curl_slist_append(headers_, "Connection: close");

    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // A kept connection that the server closed meanwhile is found closed
    // before it is used, or, when it closes just as the request goes out,
    // libcurl sends the request once more on a new one.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, request.keep_connection ? 0L : 1L);
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT,
                     request.keep_connection && !request.fresh_connection ? 0L : 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // The debug stream tells when the request has gone out: failures before
    // that are network errors, later ones are not.
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &CurlExchange::on_debug);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    if (curl_multi_add_handle(multi_, easy_) == CURLM_OK) added_ = true;
  }

  // Sends the request and waits for the answer's head.
  void start() {
    if (!added_) throw Error(describe(CURLE_OUT_OF_MEMORY, ""));
    if (stop_) {
      registration_ = stop_->on_raise([this] { curl_multi_wakeup(multi_); });
    }
    drive([this] { return head_done_; });
    if (!head_done_) {
      if (result_ == CURLE_OK) throw ConnectionError(describe(CURLE_GOT_NOTHING, ""));
      fail();
    }
  }

  ~CurlExchange() override {
    registration_ = StopFlag::Registration();
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_reset(easy_);
    spare_handles.give_back(handles_);
    curl_slist_free_all(headers_);
  }

  int status() const override { return status_; }
  const std::string& reason() const override { return reason_; }
  const std::optional<std::string>& location() const override { return location_; }
  const std::optional<std::string>& content_range() const override { return content_range_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  std::size_t read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    if (held_taken_ < held_.size()) {
      const std::size_t n = std::min(size, held_.size() - held_taken_);
      std::memcpy(buffer, held_.data() + held_taken_, n);
      held_taken_ += n;
      if (held_taken_ == held_.size()) {
        held_.clear();
        held_taken_ = 0;
      }
      return n;
    }
    // The body goes into `buffer` only while this call runs; outside it the
    // write callback pauses the transfer.
    target_ = buffer;
    room_ = size;
    filled_ = 0;
    struct EndOfRead {
      CurlExchange* self;
      ~EndOfRead() {
        self->target_ = nullptr;
        self->room_ = 0;
      }
    } end_of_read{this};
    if (paused_) {
      paused_ = false;
      // Hands over what libcurl held back, through the write callback.
      if (const CURLcode code = curl_easy_pause(easy_, CURLPAUSE_CONT); code != CURLE_OK) {
        result_ = code;
        done_ = true;
      }
    }
    if (filled_ == 0) drive([this] { return filled_ > 0; });
    if (filled_ > 0) return filled_;
    if (result_ != CURLE_OK) fail();
    return 0;
  }

 private:
  // libcurl's receive buffer: one receive can fill a whole download piece.
  static constexpr long kReceiveBuffer = 256 * 1024;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_) {
    auto* self = static_cast<CurlExchange*>(self_);
    std::string_view line(data, size * count);
    self->activity_ = true;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // "HTTP/1.1 404 Not Found": a new head (after an interim 1xx one).
      const std::size_t code_start = line.find(' ');
      const std::size_t code_end = line.find(' ', code_start + 1);
      const std::string code(line.substr(code_start + 1, code_end - code_start - 1));
      self->status_ = std::atoi(code.c_str());
      self->reason_ = code_end == std::string_view::npos ? "" : decode_utf8_lossy(line.substr(code_end + 1));
      self->location_.reset();
      self->content_range_.reset();
      self->content_length_.reset();
    } else if (line.empty()) {
      if (self->status_ >= 200) self->head_done_ = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      self->on_field(to_lower_ascii(line.substr(0, colon)), trim_ws(line.substr(colon + 1)));
    }
    return size * count;
  }

  void on_field(const std::string& name, std::string value) {
    if (name == "location") {
      location_ = std::move(value);
    } else if (name == "content-range") {
      content_range_ = std::move(value);
    } else if (name == "content-length") {
      content_length_ = parse_content_length(value);
    }
  }

  // Copies straight into the reader's buffer. With no room (no read
  // running, or its buffer full) the transfer pauses and libcurl keeps the
  // piece; only the part of a piece that did not fit is held here, so at
  // most one piece of libcurl's (16 KiB) waits besides its own buffer.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_) {
    auto* self = static_cast<CurlExchange*>(self_);
    const std::size_t n = size * count;
    self->activity_ = true;
    if (self->room_ == 0) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t taken = std::min(n, self->room_);
    std::memcpy(self->target_ + self->filled_, data, taken);
    self->filled_ += taken;
    self->room_ -= taken;
    if (taken < n) self->held_.append(data + taken, n - taken);
    return n;
  }

  static int on_debug(CURL*, curl_infotype type, char*, std::size_t, void* self_) {
    if (type == CURLINFO_HEADER_OUT) static_cast<CurlExchange*>(self_)->sent_ = true;
    return 0;
  }

  // Runs the transfer until `ready`, its end, the stop flag or a stall. Once
  // the request is out, going a whole timeout without receiving anything is
  // a failed read; before that, libcurl's connect timeout applies.
  template <typename Ready>
  void drive(Ready ready) {
    auto last_activity = Clock::now();
    while (!ready() && !done_) {
      if (stop_ && stop_->raised()) throw Cancelled();
      activity_ = false;
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) throw Error(std::string("curl_multi_perform: ") + curl_multi_strerror(mc));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (ready() || done_) break;
      const auto now = Clock::now();
      if (activity_ || !sent_) last_activity = now;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity);
      if (waited >= timeout_) {
        throw ConnectionError(describe(CURLE_OPERATION_TIMEDOUT, "Operation timed out after " +
                                                                     std::to_string(waited.count()) +
                                                                     " milliseconds with no data received"));
      }
      // Wakes on socket activity, the stop flag (curl_multi_wakeup) or in
      // time to check for a stall.
      const auto wait = std::min<std::chrono::milliseconds>(timeout_ - waited, std::chrono::seconds(1));
      int fds = 0;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), &fds);
    }
    if (stop_ && stop_->raised()) throw Cancelled();
  }

  [[noreturn]] void fail() {
    const std::string reason = describe(result_, error_);
    if (!sent_ || result_ == CURLE_SEND_ERROR) throw NetworkError(reason);
    throw ConnectionError(reason);
  }

  const std::chrono::milliseconds timeout_;
  const StopFlag* stop_;
  const Handles handles_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE];
  StopFlag::Registration registration_;

  int status_ = 0;
  std::string reason_;
  std::optional<std::string> location_;
  std::optional<std::string> content_range_;
  std::optional<std::uint64_t> content_length_;
  bool head_done_ = false;
  bool sent_ = false;
  bool activity_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;

  // The running read's buffer and how much of it is filled.
  char* target_ = nullptr;
  std::size_t room_ = 0;
  std::size_t filled_ = 0;
  bool paused_ = false;
  // The rest of a piece that did not fit the reader's buffer.
  std::string held_;
  std::size_t held_taken_ = 0;
};

}  // namespace

std::unique_ptr<HttpExchange> http_exchange(const HttpRequest& request) {
  global_init();
  if (!url_has_host(request.url)) {
    const std::string problem = url_problem(request.url);
    throw NetworkError(problem.empty() ? describe(CURLE_URL_MALFORMAT, "No host part in the URL") : problem);
  }
  if (const std::string problem = url_problem(request.url); !problem.empty()) throw Error(problem);
  if (!url_fits_wire(request.url)) {
    throw Error(describe(CURLE_URL_MALFORMAT, curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  auto exchange = std::make_unique<CurlExchange>(request);
  exchange->start();
  return exchange;
}

}  // namespace morvane
