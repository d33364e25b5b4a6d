// Setting VESPERINE_THREADS from a test, as the process's environment carries it.
#pragma once

#include <stdlib.h>

namespace vesperine::testing {

// Null unsets the variable.
inline void SetThreadsVariable(const char* value) {
#if defined(_WIN32)
  _putenv_s("VESPERINE_THREADS", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("VESPERINE_THREADS");
  } else {
    setenv("VESPERINE_THREADS", value, 1);
  }
#endif
}

}  // namespace vesperine::testing
