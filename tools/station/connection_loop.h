#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

struct ConnectionLimits {
  // From the moment a connection waits for a request (new, or after an
  // answer) until the whole request head is in, however slowly its bytes
  // come; then the connection is closed.
  std::chrono::milliseconds head_deadline{10'000};
  // A longer head is answered 431 and the connection closed.
  std::size_t head_max = 16 * 1024;
  // Threads that answer requests whose head is complete; a download holds
  // one until it is sent, waiting for a request holds none. Eight players
  // downloading eight files each leave none over; more threads cost CPU
  // time switching between them once they all have work.
  std::size_t workers = 64;
  // More wait in the system's queue until one closes (fewer when the
  // process may not open that many files).
  std::size_t max_connections = 1000;
  // The least rate at which a client must take an answer that does not fit
  // in the system's buffers: `min_send_bytes` within `min_send_period` of
  // the first byte, and again within that period each time it got that
  // many. A slower client loses the answer and its connection is reset, so
  // that no one holds a worker for as long as they like.
  std::size_t min_send_bytes = 16 * 1024;
  std::chrono::milliseconds min_send_period{30'000};
  // Workers that the requests of one client (see client_group) may hold at
  // once. Its further complete requests wait, holding no worker, and take
  // its workers in turn as its answers end; other clients never wait for
  // them. Eight downloads at once are what one updater makes.
  std::size_t workers_per_client = 16;
  std::size_t requests_per_connection = 100;
};

// Every connection from its accept to its close. One thread waits for the
// request heads of all connections at once, each against its deadline and
// size bound; a complete head goes to a pool of workers, which answer it and
// hand the connection back to wait for the next request. So connections
// that are slow to send, or idle between requests, hold no worker; those
// slow to take an answer hold one only while they keep up the least rate,
// and one client holds at most a few.
class ConnectionLoop {
 public:
  // Answers the request whose head is in `stream`, reading it from there and
  // writing the answer there: the HTTP library's own request handling. False
  // when the connection cannot go on. `last` asks it to say that the
  // connection closes after this answer; it sets `closing` when the request
  // asked for that.
  using Answer = std::function<bool(httplib::Stream& stream, bool last, bool& closing)>;

  ConnectionLoop(const ConnectionLimits& limits, Answer answer, std::function<void(const std::string&)> log);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Takes an accepted connection. Waits while the most connections are open,
  // so that more wait in the system's listen queue; closes it at once after
  // stop_taking().
  void add(int socket);
  // Lets a waiting add() return. Callable from any thread.
  void stop_taking();
  // Closes the connections waiting for a request, lets the answers in
  // progress finish (each the last on its connection), and returns once
  // every connection is closed.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane
