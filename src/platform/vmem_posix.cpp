// 64 KiB blocks on POSIX. mmap promises only page alignment, but fresh
// mappings often land on a 64 KiB boundary anyway (the kernel places them
// next to earlier ones), so one plain 64 KiB mapping is tried first. Only
// when it is not aligned is it dropped for a larger one whose ends are
// trimmed, which keeps the 64 KiB alignment VirtualAlloc gives. Before all
// that, the block given back last is asked for again by its address.
#include "platform/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace Zarn::Platform {
namespace {

std::atomic<size_t> heldBlocks{0};
// The block given back last: its address is 64 KiB-aligned and most likely
// still free when the next block is wanted, as when a tree is built and
// dropped in a loop, so it is asked for first.
std::atomic<uintptr_t> lastReleased{0};

void* Map(void* hint, size_t size) noexcept {
  void* mapped = mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

bool IsAligned(const void* address) noexcept {
  return (reinterpret_cast<uintptr_t>(address) & (kVirtualBlockSize - 1)) == 0;
}

void* MapBlock() noexcept {
  if (const uintptr_t hint = lastReleased.exchange(0, std::memory_order_relaxed)) {
    if (void* hinted = Map(reinterpret_cast<void*>(hint), kVirtualBlockSize)) {
      if (IsAligned(hinted)) return hinted;
      munmap(hinted, kVirtualBlockSize);
    }
  }
  void* mapped = Map(nullptr, kVirtualBlockSize);
  if (mapped == nullptr) return nullptr;
  if (IsAligned(mapped)) return mapped;
  // Mappings tend to go downwards: the aligned block just below this one is
  // often free, and asking for it costs one call.
  const uintptr_t below = reinterpret_cast<uintptr_t>(mapped) & ~(uintptr_t{kVirtualBlockSize} - 1);
  munmap(mapped, kVirtualBlockSize);
  if (void* hinted = Map(reinterpret_cast<void*>(below), kVirtualBlockSize)) {
    if (IsAligned(hinted)) return hinted;
    munmap(hinted, kVirtualBlockSize);
  }
  // Enough room that an aligned block surely lies inside; trim the rest.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = 2 * kVirtualBlockSize - (page < kVirtualBlockSize ? page : 0);
  mapped = Map(nullptr, span);
  if (mapped == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kVirtualBlockSize - 1) & ~(uintptr_t{kVirtualBlockSize} - 1);
  const size_t head = aligned - start;
  const size_t tail = span - head - kVirtualBlockSize;
  if (head != 0) munmap(mapped, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + kVirtualBlockSize), tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* ReserveBlock() noexcept {
  void* block = MapBlock();
  if (block != nullptr) heldBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void ReleaseBlock(void* block) noexcept {
  if (block == nullptr) return;
  munmap(block, kVirtualBlockSize);
  lastReleased.store(reinterpret_cast<uintptr_t>(block), std::memory_order_relaxed);
  heldBlocks.fetch_sub(1, std::memory_order_relaxed);
}

size_t HeldBlockCount() noexcept { return heldBlocks.load(std::memory_order_relaxed); }

}  // namespace Zarn::Platform
