/*
 * Does the socket, port file and process work for a Windows test program under Wine whose server
 * is a native Linux process. Paths cross between the two through Wine's kernel32 exports: the port
 * file has a Windows name for this process and a Unix name for the server, while the server's own
 * path goes the other way for CreateProcessW. Winsock starts with the first connect_loopback, so
 * the other socket calls depend on a socket from there. No process handle is kept, which leaves
 * end_station nothing to do.
 */
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "base/text_win32.h"
#include "tests/scripted_station.h"

// The station is a native Linux program: under Wine, CreateProcessW runs an
// ELF file given by its Z:\ path directly (without a process handle), and
// Wine's own exports translate paths between the two worlds.

namespace morvane::testing_support::station_platform {
namespace {

using PathToUnix = char*(__cdecl*)(const wchar_t*);
using PathToDos = wchar_t*(__cdecl*)(const char*);

// The lookup happens at run time because kernel32 on real Windows lacks these exports; there the
// program still loads and fails with this message. Nothing checks F against the export, so its
// signature and calling convention must match.
template <typename F>
F wine_export(const char* name) {
  auto f =
      reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
  if (!f) throw std::runtime_error("the scripted server runs only under Wine");
  return f;
}

// Winsock calls fail before WSAStartup; call_once lets every connection ask for it, from several
// threads too.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Reads the thread's last Winsock error, so call it before any other Winsock call can replace that
// value.
std::string winsock_error(const char* what) {
  return std::string(what) + ": WSA error " + std::to_string(WSAGetLastError());
}

}  // namespace

std::intptr_t connect_loopback(int port) {
  start_winsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error(winsock_error("socket"));
  // No exchange with the station takes this long; a hung station fails the test.
  const DWORD timeout_ms = 60000;
  // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The message is built before closesocket, which may change the last error.
    const std::string message = winsock_error("connect to test station");
    closesocket(s);
    throw std::runtime_error(message);
  }
  return static_cast<std::intptr_t>(s);
}

void send_all(std::intptr_t socket, std::string_view data) {
  while (!data.empty()) {
    // send may accept fewer bytes than offered; the loop drops those that went and offers the
    // rest.
    const int n = ::send(static_cast<SOCKET>(socket), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) throw std::runtime_error(winsock_error("send to test station"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

long receive(std::intptr_t socket, char* buffer, std::size_t size) {
  // 0 means the peer closed its side; a timeout comes back as SOCKET_ERROR, which is negative, and
  // throws.
  const int n = ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
  if (n < 0) throw std::runtime_error(winsock_error("receive from test station"));
  return n;
}

void close_socket(std::intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

// The first name is for read_port_file and remove_port_file here, the second for start_station to
// hand to the server; both mean the same file.
std::pair<std::string, std::string> port_file_names() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns the length without the terminator, and the path ends in a backslash, so
  // the file name follows directly.
  const std::wstring local = std::wstring(temp, n) + L"morvane-station-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) +
                             L".port";
  char* unix_name = wine_export<PathToUnix>("wine_get_unix_file_name")(local.c_str());
  if (!unix_name) throw std::runtime_error("no Unix name for " + narrow(local));
  std::string station(unix_name);
  // Wine allocates the name on the process heap and leaves freeing it to the caller, so it is
  // copied into station first.
  HeapFree(GetProcessHeap(), 0, unix_name);
  return {narrow(local), station};
}

std::string read_port_file(const std::string& local_name) {
  // The name was made with narrow, so widen turns it back before opening. A file not there yet
  // reads as an empty string.
  std::ifstream in(std::filesystem::path(widen(local_name)));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void remove_port_file(const std::string& local_name) { DeleteFileW(widen(local_name).c_str()); }

std::intptr_t start_station(const std::string& station_port_file) {
  wchar_t exe[32768];
  const DWORD n = GetEnvironmentVariableW(L"MORVANE_SCRIPTED_SERVER_EXE", exe, 32768);
  // 0 means unset or empty; 32768 or more is the size needed for a value that did not fit, and exe
  // then holds no usable path.
  if (n == 0 || n >= 32768) {
    throw std::runtime_error(
        "MORVANE_SCRIPTED_SERVER_EXE names no native scripted server (scripts/test sets it)");
  }
  // The variable holds a Unix path, but CreateProcessW needs a Windows one: with Z: mapped to the
  // root, /opt/server becomes Z:\opt\server.
  wchar_t* dos_exe = wine_export<PathToDos>("wine_get_dos_file_name")(narrow(exe).c_str());
  if (!dos_exe) throw std::runtime_error("no Windows name for the scripted server");
  // Without a separate application name, CreateProcessW takes the program from the first token, so
  // the quotes keep paths with spaces whole. The port file keeps its Unix name, as the server
  // opens it.
  std::wstring command = L"\"" + std::wstring(dos_exe) + L"\" \"" + widen(station_port_file) + L"\"";
  HeapFree(GetProcessHeap(), 0, dos_exe);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the modifiable buffer from
  // command.data().
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    throw std::runtime_error("cannot start the scripted server: error " + std::to_string(GetLastError()));
  }
  // Wine starts a Linux program with no process or thread handle, and Wine 8
  // leaves in `info` whatever its stack held there. Closing those values
  // would close whichever handles of this program they name
  // (HKEY_CURRENT_USER's, once). The lifeline ends the station.
  return 0;
}

// The argument is the 0 from start_station, which names no process.
void end_station(std::intptr_t) {}

void pause_briefly() { Sleep(10); }

// Translates as port_file_names does, with the same duty to free Wine's buffer after copying it.
std::string native_path(const std::filesystem::path& path) {
  char* unix_name = wine_export<PathToUnix>("wine_get_unix_file_name")(path.wstring().c_str());
  if (!unix_name) throw std::runtime_error("no Unix name for " + narrow(path.wstring()));
  std::string name(unix_name);
  HeapFree(GetProcessHeap(), 0, unix_name);
  return name;
}

}  // namespace morvane::testing_support::station_platform
