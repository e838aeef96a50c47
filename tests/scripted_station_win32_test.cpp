#include <windows.h>

#include <gtest/gtest.h>

#include "tests/scripted_station.h"

namespace morvane::testing_support {
namespace {

// Leaves `value` in the stack below the caller's frame, where the calls that
// follow find it in whatever they leave unset: 256 KiB, deeper than starting
// a station reaches.
__attribute__((noinline)) void fill_stack_with(HANDLE value) {
  volatile HANDLE slots[32768];
  for (auto& slot : slots) slot = value;
}

// The station is a Linux program; Wine's CreateProcessW gives no handles for
// one and leaves what its stack held in their place. Closing those closed
// whatever handle of the test program they happened to name: once the one
// behind HKEY_CURRENT_USER, after which every test in the process read the
// system proxy settings as absent.
TEST(ScriptedStationStart, ClosesNoHandleOfTheTestProgram) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  fill_stack_with(event);
  { ScriptedStation station; }
  const bool still_open = SetEvent(event);
  EXPECT_TRUE(still_open) << "error " << GetLastError();
  if (still_open) {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
  }
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
  EXPECT_EQ(opened, ERROR_SUCCESS);
  if (opened == ERROR_SUCCESS) RegCloseKey(key);
}

}  // namespace
}  // namespace morvane::testing_support
