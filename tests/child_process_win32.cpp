#include <windows.h>

#include <stdexcept>

#include "base/game_root.h"
#include "base/text_win32.h"
#include "tests/child_process.h"

namespace morvane::testing_support {
namespace {

// One argument as the C runtime splits a command line back.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

HANDLE handle_of(std::intptr_t process) { return reinterpret_cast<HANDLE>(process); }

}  // namespace

std::filesystem::path helper_program(std::string_view folder, std::string_view name) {
  return own_executable().parent_path() / widen(folder) / (widen(name) + L".exe");
}

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring command = quoted(exe.wstring());
  for (const auto& a : args) command += L" " + quoted(widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    throw std::runtime_error("cannot start " + narrow(exe.wstring()) + ": error " +
                             std::to_string(GetLastError()));
  }
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

ChildProcess::~ChildProcess() {
  if (!status_) kill();
  CloseHandle(handle_of(process_));
}

bool ChildProcess::kill() {
  if (status_) return false;
  // Fails once the process has ended by itself.
  const bool killed = TerminateProcess(handle_of(process_), 137);
  // A process being terminated is gone within moments; a minute bounds a
  // machine under heavy load.
  WaitForSingleObject(handle_of(process_), 60000);
  DWORD code = 0;
  GetExitCodeProcess(handle_of(process_), &code);
  status_ = static_cast<int>(code);
  return killed;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (!status_ &&
      WaitForSingleObject(handle_of(process_), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(handle_of(process_), &code);
    status_ = static_cast<int>(code);
  }
  return status_;
}

}  // namespace morvane::testing_support
