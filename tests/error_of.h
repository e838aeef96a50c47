#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace morvane::testing_support {

// The message of the Error that `f` throws, or "(no error)".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

}  // namespace morvane::testing_support
