#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/stop_flag.h"

namespace morvane {

// Which failure ends a stage: the first to finish, or the first in the
// tasks' own order (whatever finished before it).
enum class FailureOrder { kFinishing, kListed };

// Runs a stage's tasks on a pool of `workers` threads until they are all
// done or the first failure. Tasks are numbered from 0; each job of `jobs`
// runs its tasks one after the other, and jobs start in the order given.
// `run` (task, abandoned) runs on a pool thread and throws to fail; once
// `abandoned` is raised its outcome is no longer looked at, so it may stop
// early. `done` (task) runs on the calling thread for each task that
// succeeded: in the order tasks finish for kFinishing, in task order for
// kListed. The first failure in that order ends the stage: jobs not started
// never start, `abandoned` is raised, running tasks are waited for, and the
// failure is thrown. A raised `stop` abandons the stage too.
void run_to_first_failure(std::size_t workers, const std::vector<std::vector<std::size_t>>& jobs,
                          FailureOrder order,
                          const std::function<void(std::size_t task, const StopFlag& abandoned)>& run,
                          const std::function<void(std::size_t task)>& done, const StopFlag* stop = nullptr);

}  // namespace morvane
