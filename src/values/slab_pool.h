// Slab pools: the fixed-size blocks (4 to 72 bytes) behind the records of a
// generic-value tree, and the process-wide source of the 4096-byte pages
// that back them.
//
// Every tree's arena holds one SlabPools: 18 size classes, each starting
// with a 144-byte slab embedded in the arena (made on the class's first
// request), so a small tree takes no page at all. Further slabs are pages from the SlabPageSource, which carves them
// out of 64 KiB blocks of virtual memory and gives a block back to the system
// as soon as all 16 of its pages are back: the process holds no fully free
// block, and the next page after that reserves a new one.
//
// The pools belong to the thread that owns the tree and are not locked; the
// page source is shared and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Zarn {

constexpr uint32_t kSlabClassCount = 18;
constexpr uint32_t kSlabGranule = 4;                                   // bytes between classes
constexpr uint32_t kLargestSlabBlock = kSlabClassCount * kSlabGranule;  // 72
constexpr uint32_t kEmbeddedSlabSize = 144;
constexpr uint32_t kSlabPageSize = 4096;
constexpr uint32_t kPagesPerBlock = 16;

// The head of every slab, embedded or page. Blocks are numbered by their
// offset from the slab's start divided by the block size; numbers whose
// block would overlap this header are never used. A free block holds the
// number of the next free block in its first 16 bits; 0 ends the list.
struct SlabHeader {
  SlabHeader* next;      // next slab of the class's list
  SlabHeader* previous;  // previous slab of the class's list
  uint16_t slabSize;     // bytes: kEmbeddedSlabSize or kSlabPageSize
  uint16_t blocksInUse;
  uint16_t firstFree;  // number of the first free block; 0: the slab is full
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SlabHeader) == 16);
static_assert(offsetof(SlabHeader, slabSize) == 8);
static_assert(offsetof(SlabHeader, blocksInUse) == 10);
static_assert(offsetof(SlabHeader, firstFree) == 12);
#endif

// One size class. current heads the list of slabs that have free blocks;
// full slabs wait on their own list, so that ReleasePools finds every page.
// The embedded slab is made when the class serves its first block: a tree
// uses four of the eighteen classes, and a small tree pays only for those.
struct SlabClass {
  SlabHeader* current;
  SlabHeader* full;
  unsigned char* embedded;  // kEmbeddedSlabSize bytes, 8-aligned; null until made
};

// Where the embedded slabs' memory comes from: the arena that holds the
// pools (the memory dies with it), or, without one, the general heap
// (ReleasePools gives it back).
struct SlabCarver {
  // Returns kEmbeddedSlabSize bytes, 8-aligned, or null.
  void* (*carve)(void* context) noexcept;
  void* context;
};

// The 18 classes of one arena, for blocks of 4, 8, ... 72 bytes
// (class = block size / 4 - 1). The classes are set up on the first request.
struct SlabPools {
  bool isReady = false;
  uint32_t madeClasses = 0;  // bit i: class i has its embedded slab
  SlabCarver carver = {nullptr, nullptr};
  SlabClass classes[kSlabClassCount] = {};
};

// The first block number a slab hands out for blockSize-byte blocks.
constexpr uint32_t FirstSlabBlockNumber(uint32_t blockSize) {
  return (static_cast<uint32_t>(sizeof(SlabHeader)) + blockSize - 1) / blockSize;
}

// Returns a block of the class for size (1 to 72 bytes, rounded up to a
// multiple of 4). Null only when the system refuses a 64 KiB block.
[[nodiscard]] void* AllocateBlock(SlabPools& pools, uint32_t size) noexcept;

// AllocateBlock's common case in line: a block of the current slab of its
// class when that slab keeps a free block after it, else null (and nothing
// changed), for AllocateBlock to handle. size is a constant in practice.
inline void* TryAllocateBlockInline(SlabPools& pools, uint32_t size) noexcept {
  if (!pools.isReady) return nullptr;
  const uint32_t blockSize = (size + kSlabGranule - 1) / kSlabGranule * kSlabGranule;
  SlabClass& slabClass = pools.classes[blockSize / kSlabGranule - 1];
  SlabHeader* const slab = slabClass.current;
  if (slab == nullptr) return nullptr;
  unsigned char* const block = reinterpret_cast<unsigned char*>(slab) + uint32_t{slab->firstFree} * blockSize;
  uint16_t next;
  __builtin_memcpy(&next, block, sizeof next);
  if (next == 0) return nullptr;  // the slab fills up: its lists change
  ++slab->blocksInUse;
  slab->firstFree = next;
  return block;
}

// Gives back a block from AllocateBlock with the same size. A page whose last
// block comes back goes back to the page source at once; the embedded slab
// stays with its class.
void FreeBlock(SlabPools& pools, void* block, uint32_t size) noexcept;

// Gives every page of every class back to the page source, whether its
// blocks are free or not, and returns the pools to their first state. For an
// arena that is being destroyed or emptied as a whole.
void ReleasePools(SlabPools& pools) noexcept;

// The process-wide source of 4096-byte pages. Created on first use and never
// destroyed; both operations are serialized by its mutex.
class SlabPageSource {
 public:
  static SlabPageSource& Instance() noexcept;

  // Returns a page (4096-aligned, read-write, contents undefined); a fresh
  // 64 KiB block hands out its lowest page first. Null when the system
  // refuses a block or the heap has no room for the block's record.
  [[nodiscard]] void* TakePage() noexcept;

  // Gives back a page from TakePage. When all 16 pages of its block are back,
  // the block goes back to the system at once.
  void ReturnPage(void* page) noexcept;

  // Blocks with at least one page handed out, and the free pages of those
  // blocks; for statistics and tests.
  uint32_t LiveBlockCount() noexcept;
  uint32_t FreePageCount() noexcept;
  // When the library is unloaded: when no page is handed out any more, gives
  // back the block table's own storage. Does nothing when the source was
  // never made. Taking pages afterwards still works.
  static void ReleaseIdleState() noexcept;

  SlabPageSource(const SlabPageSource&) = delete;
  SlabPageSource& operator=(const SlabPageSource&) = delete;

 private:
  SlabPageSource();

  struct BlockRecord {
    uintptr_t base;
    uint8_t freePages[kPagesPerBlock];  // stack of page indexes; top is last
    uint32_t freeCount;
    BlockRecord* nextListed;  // list of blocks with free pages
    BlockRecord* previousListed;
    bool isListed;
  };

  void List(BlockRecord* record) noexcept;
  void Unlist(BlockRecord* record) noexcept;

  std::mutex mutex_;
  std::unordered_map<uintptr_t, BlockRecord> blocks_;  // by base address; see the constructor
  BlockRecord* listed_ = nullptr;
  uint32_t freePages_ = 0;
  // Block records the table has room for from the start (and again after
  // ReleaseIdleState gave its storage back).
  static constexpr uint32_t kReservedBlockRecords = 1024;
};

}  // namespace Zarn
