// 64 KiB blocks on Windows: VirtualAlloc's allocation granularity is 64 KiB.
#include "platform/vmem.h"

#include <windows.h>

#include <atomic>

namespace Zarn::Platform {
namespace {

std::atomic<size_t> heldBlocks{0};

}  // namespace

void* ReserveBlock() noexcept {
  // VirtualAlloc bases fall on the 64 KiB allocation granularity and committed pages start zeroed,
  // so one call gives the aligned, zeroed block that ReserveBlock promises.
  void* block = VirtualAlloc(nullptr, kVirtualBlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block != nullptr) heldBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void ReleaseBlock(void* block) noexcept {
  if (block == nullptr) return;
  // MEM_RELEASE takes size 0 and frees the whole reservation.
  VirtualFree(block, 0, MEM_RELEASE);
  heldBlocks.fetch_sub(1, std::memory_order_relaxed);
}

size_t HeldBlockCount() noexcept { return heldBlocks.load(std::memory_order_relaxed); }

}  // namespace Zarn::Platform
