// Tests' view of the library's tracked heap: the bytes it holds now, and a
// budget that lets a number of allocations through and fails every one after
// it, to drive code through running out of memory at each step in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/memory.h"

namespace Zarn {

inline uint64_t LiveHeapBytes() {
  const Memory::Counters counters = Memory::ReadCounters();
  return counters.bytesAllocated - counters.bytesFreed;
}

// While it lives, the tracked heap serves allowed more allocations
// (reallocations and copied texts count too) and fails the rest; frees
// always go through. One at a time.
class AllocationBudget {
 public:
  explicit AllocationBudget(uint32_t allowed) noexcept {
    remaining_ = allowed;
    previous_ = Memory::InstallHooks({&Allocate, &Free, &Reallocate, &Duplicate, &BlockSize, nullptr});
  }
  ~AllocationBudget() { Memory::InstallHooks(previous_); }
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;

 private:
  static bool Take() noexcept {
    if (remaining_ == 0) return false;
    --remaining_;
    return true;
  }
  static void* Allocate(size_t size, void*) { return Take() ? previous_.allocate(size, previous_.userData) : nullptr; }
  static void Free(void* block, void*) { previous_.free(block, previous_.userData); }
  static void* Reallocate(void* block, size_t size, void*) {
    return Take() ? previous_.reallocate(block, size, previous_.userData) : nullptr;
  }
  static char* Duplicate(const char* text, void*) {
    return Take() ? previous_.duplicate(text, previous_.userData) : nullptr;
  }
  static size_t BlockSize(void* block, void*) { return previous_.blockSize(block, previous_.userData); }

  static inline Memory::AllocatorHooks previous_{};
  static inline uint32_t remaining_ = 0;
};

}  // namespace Zarn
