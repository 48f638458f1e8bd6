// The storage of one generic-value tree: slab pools for its fixed-size
// records, a byte allocator for its element arrays and long texts, and the
// table of its interned texts.
//
// A tree's root creates its arena on the first need and destroys it with
// itself; every node below shares it. Everything an arena hands out dies with
// the arena (or with Reset) in time proportional to its pages, heap chunks
// and table, never to the number of nodes.
//
// Only the records behind blobs, enums, collections and structures come
// from the slab pools. Element arrays, member-map nodes and text entries are
// carved from regions of the general heap: pages are fresh virtual memory
// each time a tree is built (the page source gives a block back to the
// system as soon as it is free), and faulting in and unmapping that memory
// cost more than building the tree itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "values/slab_pool.h"

namespace Zarn {

// 32-bit FNV-1a (offset basis 0x811c9dc5, prime 0x01000193), bytes taken as
// unsigned.
constexpr uint32_t kFnv1aOffsetBasis = 0x811c9dc5u;
constexpr uint32_t kFnv1aPrime = 0x01000193u;
inline uint32_t Fnv1aHash(std::string_view text) noexcept {
  uint32_t hash = kFnv1aOffsetBasis;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1aPrime;
  }
  return hash;
}

// Cuts text at its first NUL and returns the FNV-1a hash of what is left,
// in one pass.
inline uint32_t HashUpToNul(std::string_view& text) noexcept {
  uint32_t hash = kFnv1aOffsetBasis;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  for (; at != end && *at != '\0'; ++at) {
    hash ^= static_cast<unsigned char>(*at);
    hash *= kFnv1aPrime;
  }
  text = std::string_view(begin, static_cast<size_t>(at - begin));
  return hash;
}

// Whether the size bytes at a and b are equal: in line, with loads that stay
// inside both ranges, for the short texts (keys, words) that dominate.
inline bool SameBytes(const char* a, const char* b, size_t size) noexcept {
  if (size >= 8) {
    if (size > 16) return std::memcmp(a, b, size) == 0;
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + size - 8, 8);
    std::memcpy(&b1, b + size - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (size >= 4) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + size - 4, 4);
    std::memcpy(&b1, b + size - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (size_t index = 0; index < size; ++index) {
    if (a[index] != b[index]) return false;
  }
  return true;
}

// The slot of a text in an arena's cache of recent entries: its length and
// up to 8 bytes from each end, mixed in 32-bit arithmetic (64-bit products
// cost three multiplications each on 32-bit targets). Cheap for texts of any
// length; the cache compares the whole text anyway. slotCount is a power of
// two from 2 to 2^31.
inline uint32_t RecentTextSlot(std::string_view text, uint32_t slotCount) noexcept {
  const char* const bytes = text.data();
  const auto length = static_cast<uint32_t>(text.size());
  uint32_t head0 = 0;
  uint32_t head1 = 0;
  uint32_t tail0 = 0;
  uint32_t tail1 = 0;
  if (length >= 8) {
    std::memcpy(&head0, bytes, 4);
    std::memcpy(&head1, bytes + 4, 4);
    std::memcpy(&tail0, bytes + length - 8, 4);
    std::memcpy(&tail1, bytes + length - 4, 4);
  } else if (length >= 4) {
    std::memcpy(&head0, bytes, 4);
    std::memcpy(&tail1, bytes + length - 4, 4);
  } else if (length != 0) {
    head0 = static_cast<unsigned char>(bytes[0]) | uint32_t{static_cast<unsigned char>(bytes[length / 2])} << 8 |
            uint32_t{static_cast<unsigned char>(bytes[length - 1])} << 16;
  }
  const uint32_t first = (head0 ^ (tail1 << 16 | tail1 >> 16)) * 0x9E3779B1u;
  const uint32_t second = (head1 ^ (tail0 << 8 | tail0 >> 24) ^ length) * 0x85EBCA77u;
  // The top bits: they depend on every bit of the inputs.
  return (first ^ second) >> (32 - __builtin_ctz(slotCount));
}

// An interned text, followed by one NUL. A string value's text keeps every
// byte and may hold NULs of its own; a key's never does. The empty text is
// the one shared entry SharedEmptyText(), which belongs to no arena, is
// never counted and never changes.
struct TextEntry {
  uint32_t hash;    // FNV-1a of the text
  uint32_t count;   // references: string nodes and structure keys
  uint32_t length;  // bytes, without the NUL
  char text[4];     // length + 1 bytes; the entry is allocated to fit

  std::string_view View() const noexcept { return {text, length}; }
};

TextEntry* SharedEmptyText() noexcept;

class PropertyArena;

// A handle on the slab pools for one record size.
class PoolHandle {
 public:
  PoolHandle(SlabPools& pools, uint32_t blockSize) noexcept : pools_(&pools), blockSize_(blockSize) {}
  // Throws std::bad_alloc when the system refuses a page.
  void* Allocate() {
    if (void* block = TryAllocateBlockInline(*pools_, blockSize_)) return block;
    return AllocateSlow();
  }
  void Free(void* block) noexcept { FreeBlock(*pools_, block, blockSize_); }
  uint32_t BlockSize() const noexcept { return blockSize_; }

 private:
  void* AllocateSlow();

  SlabPools* pools_;
  uint32_t blockSize_;
};

// Block sizes of the records the pool handles serve; the value model fixes
// them (values/binding_property.cpp).
struct PropertyRecordSizes {
  uint32_t byteVector;
  uint32_t enumRecord;
  uint32_t sequence;
  uint32_t memberMap;
};

class alignas(8) PropertyArena {
 public:
  // A new arena and its first region in one heap block: a small tree costs
  // one allocation. firstRegion is rounded up to a multiple of 8; a reader
  // that knows its input's size asks for room for the tree it will build.
  // Throws std::bad_alloc.
  static PropertyArena* Create(const PropertyRecordSizes& sizes, uint32_t firstRegion);
  // Gives back everything and the arena's block itself. Null is a no-op.
  static void Destroy(PropertyArena* arena) noexcept;
  PropertyArena(const PropertyArena&) = delete;
  PropertyArena& operator=(const PropertyArena&) = delete;

  // The first region of an arena that nothing sized: room for a few texts.
  static constexpr uint32_t kSmallFirstRegion = 128;
  // A first region and text table fit for a tree read from size bytes of
  // input; what Create and ReserveTexts are given by the readers.
  static uint32_t FirstRegionFor(size_t size) noexcept;
  static uint32_t TextsFor(size_t size) noexcept;
  // Sizes the text table for count texts before they come; only ever grows it.
  void ReserveTexts(uint32_t count);

  // Gives back everything the arena handed out (pages, chunks, texts) and
  // leaves it as new. Nothing allocated from it may be used afterwards; the
  // caller must have destroyed any blob vectors first (LiveBlobCount).
  void Reset() noexcept;

  // Memory for element arrays, member-map nodes, text entries, the text
  // table and the embedded slabs, 8-aligned. Up to 1024 bytes carved from
  // the arena's regions (the first inside the arena's own block, then heap
  // chunks of 2 to 64 KiB), with a free list per 8-byte size class once the
  // arena has outgrown its first region (before that a freed block waits for
  // the arena to go); beyond 1024 bytes one heap chunk each. All of it is
  // linked into the arena, so that Reset frees it. Free and Reallocate take
  // the size the block was made with. The allocating calls throw
  // std::bad_alloc on exhaustion.
  void* AllocateBytes(uint32_t size) {
    // The common case in line: a block carved from the current region.
    if (size - 1 < kLargestRegionBlock) {
      const uint32_t index = (size - 1) / kRegionGranule;
      const uint32_t blockSize = (index + 1) * kRegionGranule;
      if (regionFree_[index] == nullptr && regionLeft_ >= blockSize) {
        void* block = regionNext_;
        regionNext_ += blockSize;
        regionLeft_ -= blockSize;
        return block;
      }
    }
    return AllocateBytesSlow(size);
  }
  void FreeBytes(void* block, uint32_t size) noexcept;
  void* ReallocateBytes(void* block, uint32_t oldSize, uint32_t newSize);

  // The entry for text, every byte of it, with its count raised by one; the
  // shared entry for the empty text. hash is Fnv1aHash(text).
  TextEntry* Intern(std::string_view text, uint32_t hash);
  // The same, looked up in the cache of recent entries first, so that only
  // texts not seen lately are hashed: how tree builders intern a string
  // value.
  TextEntry* InternWhole(std::string_view text) {
    if (TextEntry* entry = FindRecent(text)) {
      ++entry->count;
      return entry;
    }
    return Intern(text, Fnv1aHash(text));
  }
  // The same for text cut at its first NUL: how keys, and JSON's strings,
  // are interned.
  TextEntry* InternUpToNul(std::string_view text);
  // The entry for text if this arena has one, else null; counts unchanged.
  const TextEntry* FindText(std::string_view text, uint32_t hash) const noexcept;
  // The entry whose text is exactly text if the arena's cache of recently
  // interned entries has it, else null; counts unchanged. The cache keeps
  // only entries without a NUL, so a hit is also the entry of text cut at
  // its first NUL. Texts seen before (the same keys in every record,
  // repeated values) are found here by a hash of their length and end bytes,
  // without the byte-by-byte FNV-1a that the text table needs; a miss proves
  // nothing.
  TextEntry* FindRecent(std::string_view text) const noexcept {
    if (recent_ == nullptr) return nullptr;
    TextEntry* entry = recent_[RecentTextSlot(text, kRecentSlots)];
    if (entry != nullptr && entry->length == text.size() && SameBytes(entry->text, text.data(), text.size())) {
      return entry;
    }
    return nullptr;
  }
  // Drops one reference; the entry goes when its last reference does.
  void ReleaseText(TextEntry* entry) noexcept;
  uint32_t TextCount() const noexcept { return textCount_; }

  // Blob records hold byte vectors on the general heap; while any lives, a
  // tree must be walked before its arena can be dropped whole.
  uint32_t LiveBlobCount() const noexcept { return liveBlobs_; }
  void NoteBlobMade() noexcept { ++liveBlobs_; }
  void NoteBlobGone() noexcept { --liveBlobs_; }

  SlabPools& Pools() noexcept { return pools_; }

  // The four record pools: byte vectors, enums, sequences, member maps.
  PoolHandle byteVectors;
  PoolHandle enums;
  PoolHandle sequences;
  PoolHandle memberMaps;

 private:
  struct TextSlot {
    uint32_t hash;
    TextEntry* entry;  // null: free slot
  };
  struct HeapChunk {
    HeapChunk* previous;
    HeapChunk* next;
  };
  static constexpr uint32_t kChunkHeader = 16;
  static constexpr uint32_t kRegionGranule = 8;
  static constexpr uint32_t kLargestRegionBlock = 1024;
  static constexpr uint32_t kRegionClassCount = kLargestRegionBlock / kRegionGranule;
  static constexpr uint32_t kFirstChunkRegionSize = 2048;
  static constexpr uint32_t kLargestRegionSize = 64 * 1024;
  static constexpr uint32_t kLargestFirstRegion = 16 * 1024;

  PropertyArena(const PropertyRecordSizes& sizes, uint32_t firstRegion) noexcept;
  ~PropertyArena();
  unsigned char* FirstRegion() noexcept { return reinterpret_cast<unsigned char*>(this + 1); }
  static void* CarveEmbeddedSlab(void* arena) noexcept;

  void* AllocateBytesSlow(uint32_t size);
  void GrowTextTable();
  void ResizeTextTable(uint32_t size);
  void MakeRecentCache();
  void Remember(TextEntry* entry) noexcept;
  void* NewChunk(uint32_t size);
  void* CarveFromNewRegion(uint32_t blockSize);
  void KeepFree(unsigned char* next, uint32_t left) noexcept;
  void ReleaseAll() noexcept;

  SlabPools pools_;
  TextSlot* textSlots_ = nullptr;
  uint32_t textMask_ = 0;  // slot count - 1; 0 while there is no table
  uint32_t textCount_ = 0;
  // kRecentSlots entries, direct-mapped, made once the table has been
  // searched more often than a small tree's is; an erased entry leaves its
  // slot at once.
  TextEntry** recent_ = nullptr;
  uint32_t tableLookups_ = 0;  // until the cache is made
  static constexpr uint32_t kRecentSlots = 1024;
  uint32_t liveBlobs_ = 0;
  // Freed blocks by size class: kRegionClassCount lists, made once the
  // arena takes its first chunk; until then the shared empty lists.
  void** regionFree_;
  unsigned char* regionNext_ = nullptr;  // uncarved part of the last region
  uint32_t regionLeft_ = 0;
  uint32_t firstRegionSize_;  // bytes after the arena in its own block
  uint32_t nextRegionSize_;
  HeapChunk* chunks_ = nullptr;  // regions and large blocks
};
static_assert(sizeof(PropertyArena) % 8 == 0, "the first region follows the arena, 8-aligned");

// An arena held alone, outside a tree (tests and benchmarks).
struct PropertyArenaDestroyer {
  void operator()(PropertyArena* arena) const noexcept { PropertyArena::Destroy(arena); }
};
using UniquePropertyArena = std::unique_ptr<PropertyArena, PropertyArenaDestroyer>;

}  // namespace Zarn
