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
#include "tools/station/connection_loop.h"
#include "tools/station/listen_socket.h"
#include "tools/station/served_path.h"

namespace morvane {
namespace {

constexpr std::size_t kPiece = 128 * 1024;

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
    return process_request(stream, last, closing, [&closing](httplib::Request& req) {
      // A request body is never read; rather than take it for the next
      // request, the connection ends after the answer.
      if (req.has_header("Transfer-Encoding") ||
          (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))
        closing = true;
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
    if (segments) {
      if (const auto list = build.block_list(join(*segments))) {
        res.status = 200;
        return res.set_content(list->bytes, "application/octet-stream");
      }
    }
    auto file = segments ? open_served_file(build.root(), *segments, build.private_files()) : std::nullopt;
    if (!file) return answer_text(res, 404, "not found");
    send_file(std::move(*file), res);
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

  // The length announced is the size of the file opened, and the bytes sent
  // are read from it, never from whatever its path names by then.
  static void send_file(OpenFile file, httplib::Response& res) {
    res.status = 200;
    const auto size = file.size();
    if (size == 0) return res.set_content("", "application/octet-stream");
    auto in = std::make_shared<OpenFile>(std::move(file));
    auto buffer = std::make_shared<std::vector<char>>(kPiece);
    res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                             [in, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t got =
                                   in->read_at(offset, buffer->data(), std::min(length, buffer->size()));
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
