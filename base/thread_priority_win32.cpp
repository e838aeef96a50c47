#include "base/thread_priority.h"

#include <windows.h>

namespace morvane {

void lower_thread_priority() {
  // Failing leaves the thread as it was: only slower to yield.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

bool thread_priority_lowered() { return GetThreadPriority(GetCurrentThread()) < THREAD_PRIORITY_NORMAL; }

}  // namespace morvane
