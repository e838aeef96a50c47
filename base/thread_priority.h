#pragma once

namespace morvane {

// Lowers the calling thread below the process's other threads, for work
// that may wait while theirs goes first (hashing files while a patch waits
// for its search to put ranges on the wire, or while the window paints).
// It cannot be undone everywhere (raising a thread's priority back takes a
// privilege on Linux): only for threads that end with their work.
void lower_thread_priority();

// Whether the calling thread has been lowered.
bool thread_priority_lowered();

}  // namespace morvane
