/*
 * Starts the scripted server as a child process and exchanges bytes with it over blocking loopback
 * TCP sockets. The port file links the two processes: start_station passes its name to the server,
 * and read_port_file gives an empty string until something is in it. Sockets and process ids
 * travel as std::intptr_t, so callers need no platform types. Failures to connect, send, receive
 * or start throw std::runtime_error.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/scripted_station.h"

extern char** environ;

namespace morvane::testing_support::station_platform {

std::intptr_t connect_loopback(int port) {
  // SOCK_CLOEXEC keeps the socket out of programs spawned later; an inherited copy would hold the
  // connection open after close_socket.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // No exchange with the station takes this long; a hung station fails the test.
  timeval timeout{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, so the reason for the failed connect is kept first.
    const int e = errno;
    close(fd);
    throw std::runtime_error("connect to test station: " + std::string(std::strerror(e)));
  }
  return fd;
}

void send_all(std::intptr_t socket, std::string_view data) {
  while (!data.empty()) {
    // send may take only part: of 10 bytes with 4 accepted, the next round sends 6. MSG_NOSIGNAL
    // makes a closed peer an error here instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send to test station: " + std::string(std::strerror(errno)));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

long receive(std::intptr_t socket, char* buffer, std::size_t size) {
  // 0 means the peer closed its side; a receive that times out returns -1 and throws.
  const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
  if (n < 0) throw std::runtime_error("receive from test station: " + std::string(std::strerror(errno)));
  return static_cast<long>(n);
}

void close_socket(std::intptr_t socket) { close(static_cast<int>(socket)); }

std::pair<std::string, std::string> port_file_names() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, the counter the stations within one:
  // process 812 gets 812-0, then 812-1.
  const auto name = std::filesystem::temp_directory_path() / ("morvane-station-" + std::to_string(getpid()) +
                                                              "-" + std::to_string(counter++) + ".port");
  return {name.string(), name.string()};
}

std::string read_port_file(const std::string& local_name) {
  std::ifstream in(local_name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void remove_port_file(const std::string& local_name) {
  std::error_code ec;
  std::filesystem::remove(local_name, ec);
}

namespace {

std::string scripted_server_exe() {
  if (const char* exe = std::getenv("MORVANE_SCRIPTED_SERVER_EXE"); exe && *exe) return exe;
  // The build puts the scripted server in a folder beside the test binary.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "scripted_server" /
          "morvane-scripted-server")
      .string();
}

}  // namespace

std::intptr_t start_station(const std::string& station_port_file) {
  const std::string exe = scripted_server_exe();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(station_port_file.c_str()), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself, so the message is made from e, not errno.
  const int e = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
  if (e != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(e));
  return pid;
}

void end_station(std::intptr_t process) {
  // kill would take 0 as the whole process group and -1 as every process it may signal.
  if (process <= 0) return;
  kill(static_cast<pid_t>(process), SIGKILL);
  // Collects the killed child, which would otherwise stay as a zombie.
  waitpid(static_cast<pid_t>(process), nullptr, 0);
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

std::string native_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace morvane::testing_support::station_platform
