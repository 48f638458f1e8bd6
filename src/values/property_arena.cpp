// The arena of a generic-value tree: byte allocator tiers, the open-addressed
// text table (linear probing, backward-shift erase) and whole-arena release.
#include "values/property_arena.h"

#include <cassert>
#include <cstring>
#include <new>

#include "plugin/memory.h"

namespace Zarn {
namespace {

constexpr uint32_t kFirstTextTableSize = 4;
constexpr uint32_t kTextEntryHeader = offsetof(TextEntry, text);

uint32_t TextEntrySize(uint32_t length) noexcept { return kTextEntryHeader + length + 1; }

TextEntry gSharedEmptyText = {kFnv1aOffsetBasis, 0, 0, {0, 0, 0, 0}};

// A tree that has looked this many texts up in its table is worth a cache
// of recent ones (small documents stay below and need not pay for it).
constexpr uint32_t kLookupsForRecent = 64;

// The free lists of an arena that has none yet: always empty, never written.
void* gNoFreeBlocks[1024 / 8] = {};

uint32_t RoundUp8(uint32_t size) noexcept { return (size + 7) & ~uint32_t{7}; }

}  // namespace

TextEntry* SharedEmptyText() noexcept { return &gSharedEmptyText; }

void* PoolHandle::AllocateSlow() {
  void* block = AllocateBlock(*pools_, blockSize_);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

PropertyArena::PropertyArena(const PropertyRecordSizes& sizes, uint32_t firstRegion) noexcept
    : byteVectors(pools_, sizes.byteVector),
      enums(pools_, sizes.enumRecord),
      sequences(pools_, sizes.sequence),
      memberMaps(pools_, sizes.memberMap),
      regionFree_(gNoFreeBlocks),
      regionNext_(FirstRegion()),
      regionLeft_(firstRegion),
      firstRegionSize_(firstRegion),
      nextRegionSize_(firstRegion * 2 > kFirstChunkRegionSize ? firstRegion * 2 : kFirstChunkRegionSize) {
  pools_.carver = {&PropertyArena::CarveEmbeddedSlab, this};
}

PropertyArena::~PropertyArena() { ReleaseAll(); }

PropertyArena* PropertyArena::Create(const PropertyRecordSizes& sizes, uint32_t firstRegion) {
  firstRegion = RoundUp8(firstRegion < kLargestFirstRegion ? firstRegion : kLargestFirstRegion);
  void* block = Memory::Allocate(sizeof(PropertyArena) + firstRegion);
  if (block == nullptr) throw std::bad_alloc();
  return new (block) PropertyArena(sizes, firstRegion);
}

void PropertyArena::Destroy(PropertyArena* arena) noexcept {
  if (arena == nullptr) return;
  arena->~PropertyArena();
  Memory::Free(arena);
}

uint32_t PropertyArena::FirstRegionFor(size_t size) noexcept {
  // A tree read from a small JSON document takes a few hundred bytes (the
  // embedded slabs of its classes, the table) and about four for each byte
  // of text (an entry per distinct text, a slot per member, the arrays),
  // twice that where pointers take eight bytes.
  constexpr uint32_t kScale = sizeof(void*) / 4;
  if (size > kLargestFirstRegion) return kLargestFirstRegion;
  const auto room = (static_cast<uint32_t>(size) * 4 + 448) * kScale;
  return room < kLargestFirstRegion ? room : kLargestFirstRegion;
}

uint32_t PropertyArena::TextsFor(size_t size) noexcept {
  // About one distinct text in sixteen bytes of small documents; larger
  // ones grow their table as they go.
  return size > 4096 ? 256 : static_cast<uint32_t>(size / 16);
}

void* PropertyArena::CarveEmbeddedSlab(void* arena) noexcept {
  try {
    return static_cast<PropertyArena*>(arena)->AllocateBytes(kEmbeddedSlabSize);
  } catch (...) {
    return nullptr;
  }
}

void PropertyArena::ReleaseAll() noexcept {
  ReleasePools(pools_);
  while (chunks_ != nullptr) {
    HeapChunk* next = chunks_->next;
    Memory::Free(chunks_);
    chunks_ = next;
  }
  regionFree_ = gNoFreeBlocks;
  regionNext_ = FirstRegion();
  regionLeft_ = firstRegionSize_;
  nextRegionSize_ = firstRegionSize_ * 2 > kFirstChunkRegionSize ? firstRegionSize_ * 2 : kFirstChunkRegionSize;
  // The table and the cache were carved from the arena's own memory.
  textSlots_ = nullptr;
  recent_ = nullptr;
  tableLookups_ = 0;
  textMask_ = 0;
  textCount_ = 0;
  liveBlobs_ = 0;
}

void PropertyArena::Reset() noexcept {
  assert(liveBlobs_ == 0);
  ReleaseAll();
}

void* PropertyArena::NewChunk(uint32_t size) {
  if (size > UINT32_MAX - kChunkHeader) throw std::bad_alloc();
  auto* chunk = static_cast<HeapChunk*>(Memory::Allocate(size + kChunkHeader));
  if (chunk == nullptr) throw std::bad_alloc();
  chunk->previous = nullptr;
  chunk->next = chunks_;
  if (chunks_ != nullptr) chunks_->previous = chunk;
  chunks_ = chunk;
  return reinterpret_cast<unsigned char*>(chunk) + kChunkHeader;
}

void* PropertyArena::CarveFromNewRegion(uint32_t blockSize) {
  unsigned char* const restNext = regionNext_;
  const uint32_t restLeft = regionLeft_;
  const uint32_t size = nextRegionSize_;
  if (regionFree_ == gNoFreeBlocks) {
    // The first chunk region: from here on freed blocks are kept for reuse,
    // in lists that live at the chunk's start.
    constexpr uint32_t kListBytes = (kRegionClassCount * sizeof(void*) + 7) & ~uint32_t{7};
    auto* lists = static_cast<void**>(NewChunk(kListBytes + size));
    std::memset(lists, 0, kListBytes);
    regionFree_ = lists;
    regionNext_ = reinterpret_cast<unsigned char*>(lists) + kListBytes;
  } else {
    regionNext_ = static_cast<unsigned char*>(NewChunk(size));
  }
  regionLeft_ = size;
  if (nextRegionSize_ < kLargestRegionSize) nextRegionSize_ *= 2;
  // The rest of the old region is not wasted: it goes to the free lists.
  KeepFree(restNext, restLeft);
  void* block = regionNext_;
  regionNext_ += blockSize;
  regionLeft_ -= blockSize;
  return block;
}

void PropertyArena::KeepFree(unsigned char* next, uint32_t left) noexcept {
  while (left >= kRegionGranule) {
    const uint32_t piece = left < kLargestRegionBlock ? left & ~(kRegionGranule - 1) : kLargestRegionBlock;
    FreeBytes(next, piece);
    next += piece;
    left -= piece;
  }
}

void* PropertyArena::AllocateBytesSlow(uint32_t size) {
  if (size > kLargestRegionBlock) return NewChunk(size);
  if (size == 0) size = 1;
  const uint32_t index = (size - 1) / kRegionGranule;
  if (void* block = regionFree_[index]) {
    std::memcpy(&regionFree_[index], block, sizeof(void*));
    return block;
  }
  const uint32_t blockSize = (index + 1) * kRegionGranule;
  if (regionLeft_ < blockSize) return CarveFromNewRegion(blockSize);
  void* block = regionNext_;
  regionNext_ += blockSize;
  regionLeft_ -= blockSize;
  return block;
}

void PropertyArena::FreeBytes(void* block, uint32_t size) noexcept {
  if (block == nullptr) return;
  if (size <= kLargestRegionBlock) {
    // Still in the first region: the block waits for the arena to go.
    if (regionFree_ == gNoFreeBlocks) return;
    if (size == 0) size = 1;
    const uint32_t index = (size - 1) / kRegionGranule;
    std::memcpy(block, &regionFree_[index], sizeof(void*));
    regionFree_[index] = block;
    return;
  }
  auto* chunk = reinterpret_cast<HeapChunk*>(static_cast<unsigned char*>(block) - kChunkHeader);
  if (chunk->previous != nullptr) {
    chunk->previous->next = chunk->next;
  } else {
    chunks_ = chunk->next;
  }
  if (chunk->next != nullptr) chunk->next->previous = chunk->previous;
  Memory::Free(chunk);
}

void* PropertyArena::ReallocateBytes(void* block, uint32_t oldSize, uint32_t newSize) {
  if (block != nullptr && oldSize > kLargestRegionBlock && newSize > kLargestRegionBlock) {
    if (newSize > UINT32_MAX - kChunkHeader) throw std::bad_alloc();
    auto* chunk = reinterpret_cast<HeapChunk*>(static_cast<unsigned char*>(block) - kChunkHeader);
    auto* moved = static_cast<HeapChunk*>(Memory::Reallocate(chunk, newSize + kChunkHeader));
    if (moved == nullptr) throw std::bad_alloc();
    if (moved->previous != nullptr) {
      moved->previous->next = moved;
    } else {
      chunks_ = moved;
    }
    if (moved->next != nullptr) moved->next->previous = moved;
    return reinterpret_cast<unsigned char*>(moved) + kChunkHeader;
  }
  void* fresh = AllocateBytes(newSize);
  if (block != nullptr) {
    std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
    FreeBytes(block, oldSize);
  }
  return fresh;
}

const TextEntry* PropertyArena::FindText(std::string_view text, uint32_t hash) const noexcept {
  if (text.empty()) return SharedEmptyText();
  if (textSlots_ == nullptr) return nullptr;
  for (uint32_t index = hash & textMask_;; index = (index + 1) & textMask_) {
    const TextSlot& slot = textSlots_[index];
    if (slot.entry == nullptr) return nullptr;
    if (slot.hash == hash && slot.entry->length == text.size() &&
        std::memcmp(slot.entry->text, text.data(), text.size()) == 0) {
      return slot.entry;
    }
  }
}

void PropertyArena::ReserveTexts(uint32_t count) {
  uint32_t size = textSlots_ == nullptr ? kFirstTextTableSize : textMask_ + 1;
  while (size / 2 < count && size <= UINT32_MAX / 4 / sizeof(TextSlot)) size *= 2;
  if (textSlots_ == nullptr || size > textMask_ + 1) ResizeTextTable(size);
}

void PropertyArena::GrowTextTable() {
  ResizeTextTable(textSlots_ == nullptr ? kFirstTextTableSize : (textMask_ + 1) * 2);
}

void PropertyArena::ResizeTextTable(uint32_t size) {
  if (size > UINT32_MAX / 2 / sizeof(TextSlot)) throw std::bad_alloc();
  auto* slots = static_cast<TextSlot*>(AllocateBytes(size * sizeof(TextSlot)));
  std::memset(slots, 0, size * sizeof(TextSlot));
  const uint32_t mask = size - 1;
  if (textSlots_ != nullptr) {
    for (uint32_t index = 0; index <= textMask_; ++index) {
      const TextSlot& slot = textSlots_[index];
      if (slot.entry == nullptr) continue;
      uint32_t target = slot.hash & mask;
      while (slots[target].entry != nullptr) target = (target + 1) & mask;
      slots[target] = slot;
    }
    FreeBytes(textSlots_, (textMask_ + 1) * sizeof(TextSlot));
  }
  textSlots_ = slots;
  textMask_ = mask;
}

void PropertyArena::MakeRecentCache() {
  // Only saves time: without it every text is hashed in full.
  recent_ = static_cast<TextEntry**>(AllocateBytes(kRecentSlots * sizeof(TextEntry*)));
  std::memset(recent_, 0, kRecentSlots * sizeof(TextEntry*));
}

void PropertyArena::Remember(TextEntry* entry) noexcept {
  // An entry with a NUL inside would answer a lookup of its uncut text from
  // a key, which must be cut: such entries are only found through the table.
  if (recent_ != nullptr && std::memchr(entry->text, 0, entry->length) == nullptr) {
    recent_[RecentTextSlot(entry->View(), kRecentSlots)] = entry;
  }
}

TextEntry* PropertyArena::Intern(std::string_view text, uint32_t hash) {
  if (text.empty()) return SharedEmptyText();
  if (text.size() > UINT32_MAX - kTextEntryHeader - kChunkHeader - 1) throw std::bad_alloc();
  if (recent_ == nullptr && ++tableLookups_ == kLookupsForRecent) MakeRecentCache();
  // At most half full, so probe runs stay short.
  if (textSlots_ == nullptr || (textCount_ + 1) * 2 > textMask_ + 1) GrowTextTable();
  uint32_t index = hash & textMask_;
  for (;; index = (index + 1) & textMask_) {
    TextSlot& slot = textSlots_[index];
    if (slot.entry == nullptr) break;
    if (slot.hash == hash && slot.entry->length == text.size() &&
        std::memcmp(slot.entry->text, text.data(), text.size()) == 0) {
      ++slot.entry->count;
      if (recent_ != nullptr) Remember(slot.entry);
      return slot.entry;
    }
  }
  const auto length = static_cast<uint32_t>(text.size());
  auto* entry = static_cast<TextEntry*>(AllocateBytes(TextEntrySize(length)));
  entry->hash = hash;
  entry->count = 1;
  entry->length = length;
  // The text runs past the declared array, into the bytes allocated for it:
  // reach them through a pointer, never by subscripting the array.
  char* const bytes = entry->text;
  std::memcpy(bytes, text.data(), length);
  bytes[length] = '\0';
  textSlots_[index] = {hash, entry};
  ++textCount_;
  if (recent_ != nullptr) Remember(entry);
  return entry;
}

TextEntry* PropertyArena::InternUpToNul(std::string_view text) {
  if (TextEntry* entry = FindRecent(text)) {
    ++entry->count;
    return entry;
  }
  const uint32_t hash = HashUpToNul(text);
  return Intern(text, hash);
}

void PropertyArena::ReleaseText(TextEntry* entry) noexcept {
  if (entry == SharedEmptyText()) return;
  assert(entry->count > 0);
  if (--entry->count != 0) return;
  uint32_t index = entry->hash & textMask_;
  while (textSlots_[index].entry != entry) index = (index + 1) & textMask_;
  // Backward-shift erase: pull later members of the probe run into the hole
  // whenever their home bucket does not lie between the hole and them.
  uint32_t hole = index;
  for (uint32_t next = (hole + 1) & textMask_; textSlots_[next].entry != nullptr;
       next = (next + 1) & textMask_) {
    const uint32_t home = textSlots_[next].hash & textMask_;
    const bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!homeBetween) {
      textSlots_[hole] = textSlots_[next];
      hole = next;
    }
  }
  textSlots_[hole] = {0, nullptr};
  --textCount_;
  if (recent_ != nullptr) {
    TextEntry*& recent = recent_[RecentTextSlot(entry->View(), kRecentSlots)];
    if (recent == entry) recent = nullptr;
  }
  FreeBytes(entry, TextEntrySize(entry->length));
}

}  // namespace Zarn
