// A scratch allocator for tests: counts what the render allocates and can refuse. Frames may
// render on several threads; read and reset the log while none does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperine::testing {

struct ScratchLog {
  size_t allocations = 0;
  size_t releases = 0;
  size_t lastSize = 0;
  bool refuse = false;
  size_t granted = SIZE_MAX;  // allocations granted before it refuses
};

// The log of the allocator linked into this test program.
ScratchLog& Scratch();

}  // namespace vesperine::testing
