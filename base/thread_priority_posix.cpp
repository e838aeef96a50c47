#include "base/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace morvane {
namespace {

// Linux keeps a nice value per thread, named by its thread id.
int nice_of(pid_t id) { return getpriority(PRIO_PROCESS, static_cast<id_t>(id)); }

}  // namespace

void lower_thread_priority() {
  // Failing leaves the thread as it was: only slower to yield.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(nice_of(gettid()) + 10, 19));
}

bool thread_priority_lowered() { return nice_of(gettid()) > nice_of(getpid()); }

}  // namespace morvane
