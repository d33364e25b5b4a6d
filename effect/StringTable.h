// The localised string table handed to the host at global setup. Its layout is fixed by the
// host interface; the host reads it through the address given to openStringTable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperine {

struct StringTableEntry {
  const char* keyText;  // null in the terminating entry
  int64_t reserved0;
  int64_t reserved1;
  int64_t reserved2;
};
static_assert(offsetof(StringTableEntry, keyText) == 0);
static_assert(offsetof(StringTableEntry, reserved0) == 8);
static_assert(offsetof(StringTableEntry, reserved1) == 16);
static_assert(offsetof(StringTableEntry, reserved2) == 24);
static_assert(sizeof(StringTableEntry) == 32);

struct StringTableDescriptor {
  const char* prefix;
  int64_t entryCount;  // the terminating entry included
  StringTableEntry* entries;
  int64_t reserved;
};
static_assert(offsetof(StringTableDescriptor, prefix) == 0);
static_assert(offsetof(StringTableDescriptor, entryCount) == 8);
static_assert(offsetof(StringTableDescriptor, entries) == 16);
static_assert(offsetof(StringTableDescriptor, reserved) == 24);
static_assert(sizeof(StringTableDescriptor) == 32);

// Writable static storage, as the host expects; the effect never changes it.
extern StringTableDescriptor gStringTableDescriptor;

}  // namespace vesperine
