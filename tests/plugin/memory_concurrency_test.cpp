// The memory counters read while other threads allocate: what the core may
// do at any time from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "plugin/abi.h"
#include "plugin/memory.h"
#include "threaded_test.h"

namespace Zarn {
namespace {

QMX_THREADED_TEST(TrackedAllocator, ConcurrentStatisticsReadsStaySane) {
  Memory::Free(Memory::Allocate(1));
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&done, t] {
      void* held[16] = {};
      for (unsigned i = 0; !done.load(); ++i) {
        void*& slot = held[i % 16];
        Memory::Free(slot);
        slot = (i + t) % 3 == 0 ? Memory::Reallocate(Memory::Allocate(8), 8 + i % 500) : Memory::Allocate(1 + i % 300);
      }
      for (void* block : held) Memory::Free(block);
    });
  }
  // Every snapshot has bytes freed no further than bytes allocated (so the
  // live bytes a core computes never wrap), the tail zeroed, and no
  // cumulative counter going back between snapshots. (The peak may go back:
  // its update is not one transaction. The frees may pass the allocations:
  // reallocating a null block counts a free of 0 bytes.)
  int insane = 0;
  MemoryStatistics previous{};
  for (int round = 0; round < 20000; ++round) {
    MemoryStatistics now;
    std::memset(&now, 0xCD, sizeof now);
    Memory::GetMemoryStatistics(nullptr, &now);
    if (now.bytesFreed > now.bytesAllocated) ++insane;
    if (now.reserved0 != 0 || now.reserved1 != 0) ++insane;
    if (now.bytesAllocated < previous.bytesAllocated || now.allocations < previous.allocations ||
        now.bytesFreed < previous.bytesFreed || now.frees < previous.frees) {
      ++insane;
    }
    previous = now;
  }
  done = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(insane, 0);
  const Memory::Counters after = Memory::ReadCounters();
  EXPECT_LE(after.bytesFreed, after.bytesAllocated);
}

}  // namespace
}  // namespace Zarn
