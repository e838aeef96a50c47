#include "tools/station/station_server.h"

#include <httplib.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "station/protocol.h"
#include "tools/station/build_digests.h"
#include "tools/station/byte_range.h"
#include "tools/station/connection_loop.h"
#include "tools/station/listen_socket.h"
#include "tools/station/served_path.h"

namespace morvane {
namespace {

constexpr std::size_t kPiece = 128 * 1024;
// Where a request's Range fields are handed to the answer (see
// HiddenRanges); never taken from the client.
constexpr const char* kRangeField = "Morvane-Station-Range";

// Also with blanks before the colon, which the library would forgive.
bool is_range_field(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name.size() == 5 && starts_with_ci(name, "range");
}

// The request as the library reads it, less its Range fields, whose values
// are kept here. The library would answer a range itself: with the range's
// bytes under a 200 when the handler set the status, and with a 416 for a
// field it cannot parse, where a client that asks for what the server does
// not understand gets the whole file. Only the head is changed; it is read
// line by line, as the library reads it, so that nothing past it is taken.
class HiddenRanges : public httplib::Stream {
 public:
  explicit HiddenRanges(httplib::Stream& inner) : inner_(inner) {}

  // The values of the head's Range fields, joined by commas: several fields
  // read as several ranges.
  const std::string& ranges() const { return ranges_; }
  bool has_ranges() const { return fields_ > 0; }

  bool is_readable() const override { return given_ < line_.size() || inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }

  ssize_t read(char* ptr, std::size_t size) override {
    while (in_head_ && given_ == line_.size()) {
      if (!next_line()) return -1;
    }
    if (given_ < line_.size()) {
      const std::size_t n = std::min(size, line_.size() - given_);
      std::memcpy(ptr, line_.data() + given_, n);
      given_ += n;
      return static_cast<ssize_t>(n);
    }
    return inner_.read(ptr, size);
  }
  ssize_t write(const char* ptr, std::size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  // Reads the next line of the head into `line_`, unless it is a Range
  // field; false when the connection fails before it ends.
  bool next_line() {
    line_.clear();
    given_ = 0;
    while (line_.empty() || line_.back() != '\n') {
      char c;
      if (inner_.read(&c, 1) != 1) {
        // What came is the library's to judge; nothing follows it.
        in_head_ = false;
        return !line_.empty();
      }
      line_ += c;
    }
    const bool first = lines_++ == 0;
    if (line_ == "\r\n" || line_ == "\n") {
      in_head_ = false;
    } else if (!first && is_range_field(line_)) {
      std::string_view value = std::string_view(line_).substr(line_.find(':') + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
      ranges_ += (fields_++ > 0 ? "," : "") + std::string(value);
      line_.clear();
    }
    return true;
  }

  httplib::Stream& inner_;
  bool in_head_ = true;
  std::size_t lines_ = 0;
  std::string line_;  // of the head, as the library is to read it
  std::size_t given_ = 0;
  std::string ranges_;
  std::size_t fields_ = 0;
};

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Request targets go to the log as printable ASCII only.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      append_percent_escape(out, c);
  }
  return out;
}

std::string join(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// The library's server, its connections handed to a ConnectionLoop instead
// of each holding a worker of its own from accept to close.
class HttpServer : public httplib::Server {
 public:
  // The listening socket is the library's own; this reaches it.
  socket_t listening_socket() const { return svr_sock_; }

  ConnectionLoop* connections = nullptr;

  bool answer(httplib::Stream& stream, bool last, bool& closing) {
    HiddenRanges hidden(stream);
    return process_request(hidden, last, closing, [&closing, &hidden](httplib::Request& req) {
      // A request body is never read; rather than take it for the next
      // request, the connection ends after the answer.
      if (req.has_header("Transfer-Encoding") ||
          (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))
        closing = true;
      req.headers.erase(kRangeField);
      if (hidden.has_ranges()) req.headers.emplace(kRangeField, hidden.ranges());
    });
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    connections->add(sock);
    return true;
  }
};

// The library runs each accepted connection as a task of this queue: here
// on the accepting thread, where it only hands the connection over.
class HandOver : public httplib::TaskQueue {
 public:
  explicit HandOver(ConnectionLoop& loop) : loop_(loop) {}
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override { loop_.finish(); }

 private:
  ConnectionLoop& loop_;
};

}  // namespace

struct StationServer::Impl {
  PublishedBuild& build;
  std::ostream& log;
  std::mutex log_mutex;
  HttpServer http;
  ConnectionLoop connections;
  int port = 0;

  std::optional<ManifestSigner> signer;
  std::mutex served_mutex;
  std::shared_ptr<const std::string> last_served;  // the manifest's body last sent, when signing

  std::mutex state_mutex;
  bool serving = false;
  bool stop_requested = false;
  bool stopped = false;  // the accept loop was told to end; telling it twice is not allowed

  Impl(PublishedBuild& b, std::ostream& l, const ConnectionLimits& limits)
      : build(b),
        log(l),
        connections(
            limits,
            [this](httplib::Stream& s, bool last, bool& closing) { return http.answer(s, last, closing); },
            [this](const std::string& line) { log_line(line); }) {
    http.connections = &connections;
    http.new_task_queue = [this] { return new HandOver(connections); };
    http.set_socket_options(set_listen_socket_options);
    // What the answers' Keep-Alive header tells the client.
    http.set_keep_alive_max_count(limits.requests_per_connection);
    http.set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.head_deadline).count());
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      route(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    http.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { log_request(req, res); });
  }

  void route(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") return answer_text(res, 404, "not found");
    const std::string_view target = std::string_view(req.target).substr(0, req.target.find('?'));
    if (target == kManifestTarget) return send_manifest(res);
    if (target == kSignatureTarget) {
      // Never a file of the build, even when not signing: the address is the
      // signature's.
      if (!signer) return answer_text(res, 404, "not found");
      return send_signature(res);
    }
    const auto segments = decode_game_path(target);
    const std::string range = asked_range(req);
    if (segments) {
      const std::string path = join(*segments);
      if (const auto list = build.block_list(path)) return send_bytes(list->bytes, range, res);
      if (const auto pack = build.pack(path)) {
        auto file = open_inside(pack->file.parent_path(), path_to_utf8(pack->file.filename()));
        if (!file) return answer_text(res, 404, "not found");
        return send_file(std::move(*file), range, res);
      }
    }
    auto file = segments ? open_served_file(build.root(), *segments, build.private_files()) : std::nullopt;
    if (!file) return answer_text(res, 404, "not found");
    send_file(std::move(*file), range, res);
  }

  // The Range the client asked for; none when it made it conditional: with
  // no validator to compare, the whole file is the only safe answer.
  static std::string asked_range(const httplib::Request& req) {
    if (req.has_header("If-Range")) return "";
    return req.get_header_value(kRangeField);
  }

  // The status and headers of the answer to `range` of a body of `total`
  // bytes; what part of the body to send when there is one.
  static std::optional<RangeAnswer> start_answer(const std::string& range, std::uint64_t total,
                                                 httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    const RangeAnswer answer = answer_range(range, total);
    switch (answer.kind) {
      case RangeAnswer::Kind::kWhole:
        res.status = 200;
        return RangeAnswer{RangeAnswer::Kind::kWhole, 0, total == 0 ? 0 : total - 1};
      case RangeAnswer::Kind::kUnsatisfiable:
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        res.set_content("", "application/octet-stream");
        return std::nullopt;
      case RangeAnswer::Kind::kPart:
        break;
    }
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                        std::to_string(answer.last) + "/" + std::to_string(total));
    return answer;
  }

  static void send_bytes(const std::string& bytes, const std::string& range, httplib::Response& res) {
    const auto part = start_answer(range, bytes.size(), res);
    if (!part) return;
    if (bytes.empty()) return res.set_content("", "application/octet-stream");
    res.set_content(bytes.substr(part->first, part->last - part->first + 1), "application/octet-stream");
  }

  // The manifest's body as sent; nothing (and the answer set) when it
  // cannot be built.
  std::shared_ptr<const std::string> build_manifest(httplib::Response& res) {
    try {
      auto body = std::make_shared<const std::string>(build.manifest().document.dump());
      if (signer) {
        std::lock_guard<std::mutex> lock(served_mutex);
        last_served = body;
      }
      return body;
    } catch (const BuildChanging& e) {
      res.set_header("Retry-After", "5");
      answer_text(res, 503, e.message());
      log_line("morvane-station: manifest not ready: " + e.message());
    } catch (const Error& e) {
      answer_text(res, 500, e.message());
      log_line("morvane-station: manifest failed: " + e.message());
    }
    return nullptr;
  }

  void send_manifest(httplib::Response& res) {
    const auto body = build_manifest(res);
    if (!body) return;
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(*body, "application/json; charset=utf-8");
  }

  void send_signature(httplib::Response& res) {
    std::shared_ptr<const std::string> body;
    {
      std::lock_guard<std::mutex> lock(served_mutex);
      body = last_served;
    }
    if (!body) body = build_manifest(res);
    if (!body) return;
    try {
      const std::string signature = signer->sign(*body);
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(signature, "text/plain; charset=utf-8");
    } catch (const Error& e) {
      answer_text(res, 500, e.message());
      log_line("morvane-station: signing failed: " + e.message());
    }
  }

  void log_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log << line << "\n" << std::flush;
  }

  // The length announced is the size of the file opened (or of the part
  // asked for), and the bytes sent are read from it, never from whatever
  // its path names by then.
  static void send_file(OpenFile file, const std::string& range, httplib::Response& res) {
    const auto size = file.size();
    const auto part = start_answer(range, size, res);
    if (!part) return;
    if (size == 0) return res.set_content("", "application/octet-stream");
    const std::uint64_t start = part->first;
    auto in = std::make_shared<OpenFile>(std::move(file));
    auto buffer = std::make_shared<std::vector<char>>(kPiece);
    res.set_content_provider(
        static_cast<std::size_t>(part->last - part->first + 1), "application/octet-stream",
        [in, buffer, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t got =
              in->read_at(start + offset, buffer->data(), std::min(length, buffer->size()));
          // A file that shrank while it was sent: end the connection, so the
          // short body shows as a failure rather than a complete file.
          if (got == 0) return false;
          return sink.write(buffer->data(), got);
        });
  }

  void log_request(const httplib::Request& req, const httplib::Response& res) {
    const std::string bytes = req.method == "HEAD" ? "0" : res.get_header_value("Content-Length");
    const std::string line = req.method + " " + printable(req.target) + " " + std::to_string(res.status) +
                             " " + (bytes.empty() ? "-" : bytes) + " " + req.remote_addr + ":" +
                             std::to_string(req.remote_port);
    log_line(line);
  }
};

StationServer::StationServer(PublishedBuild& build, std::ostream& log, const ConnectionLimits& limits)
    : impl_(std::make_unique<Impl>(build, log, limits)) {}

StationServer::~StationServer() { stop(); }

void StationServer::bind(const std::string& host, int port) {
  errno = 0;
  const bool ok = port == 0 ? (impl_->port = impl_->http.bind_to_any_port(host)) > 0
                            : impl_->http.bind_to_port(host, port);
  const int why = errno;
  if (!ok) {
    std::string message = "cannot listen on " + host + ":" + std::to_string(port);
    if (why != 0) message += ": " + std::generic_category().message(why);
    throw Error(message);
  }
  if (port != 0) impl_->port = port;
  widen_listen_backlog(impl_->http.listening_socket());
}

int StationServer::port() const { return impl_->port; }

void StationServer::sign_manifests(ManifestSigner signer) { impl_->signer = std::move(signer); }

bool StationServer::signs_manifests() const { return impl_->signer.has_value(); }

void StationServer::serve() {
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    if (impl_->stop_requested) return;
    impl_->serving = true;
  }
  impl_->http.listen_after_bind();
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  impl_->serving = false;
}

void StationServer::stop() {
  // The server counts as running only once serve() is inside its accept
  // loop; a stop before that would be lost, so wait for it.
  while (true) {
    {
      std::lock_guard<std::mutex> lock(impl_->state_mutex);
      impl_->stop_requested = true;
      if (!impl_->serving || impl_->stopped) return;
      if (impl_->http.is_running()) {
        impl_->stopped = true;
        impl_->http.stop();
        impl_->connections.stop_taking();  // should the accepting thread wait for room
        return;
      }
    }
    std::this_thread::yield();
  }
}

}  // namespace morvane
