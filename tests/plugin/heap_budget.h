// Tests' view of the library's tracked heap: the bytes it holds now, a mark
// that every leak check starts from, and a budget that lets a number of
// allocations through and fails every one after it, to drive code through
// running out of memory at each step in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "plugin/memory.h"
#include "values/slab_pool.h"

namespace Zarn {

inline uint64_t LiveHeapBytes() {
  const Memory::Counters counters = Memory::ReadCounters();
  return counters.bytesAllocated - counters.bytesFreed;
}

// Makes what the process keeps for good once it is used exist now: the
// tracked heap's first block, the page source with its block table (4,124
// bytes in the 32-bit build) and GoogleTest's room for trace messages. A
// leak check that starts after it sees only what the code under test keeps,
// whether it runs first, alone, shuffled or in a shard.
inline void SettleProcessState() {
  Memory::Free(Memory::Allocate(1));
  { SCOPED_TRACE("the trace stack keeps its room once used"); }
  SlabPageSource::Instance();
}

// A leak check: made before the code under test runs (it settles the
// process state first), it reports the tracked heap bytes and the page
// source's blocks held beyond those live when it was made.
//
//   const HeapMark mark;
//   { const MessagePackParse parse = Parse(bytes); }
//   EXPECT_EQ(mark.HeldBytes(), 0);
class HeapMark {
 public:
  HeapMark() {
    SettleProcessState();
    blocks_ = SlabPageSource::Instance().LiveBlockCount();
    bytes_ = LiveHeapBytes();
  }
  // Signed, so that a release of more than was taken shows as such.
  int64_t HeldBytes() const { return static_cast<int64_t>(LiveHeapBytes() - bytes_); }
  int64_t HeldBlocks() const {
    return static_cast<int64_t>(SlabPageSource::Instance().LiveBlockCount()) - static_cast<int64_t>(blocks_);
  }

 private:
  uint64_t bytes_ = 0;
  uint32_t blocks_ = 0;
};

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
