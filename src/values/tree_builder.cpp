// The tree builder's events: new elements wait on the scratch stack until
// their collection ends; new members and containers are written in place.
#include "values/tree_builder.h"

#include <cassert>
#include <cstring>
#include <new>

#include "plugin/memory.h"
#include "values/property_ops.h"

namespace Zarn {
namespace {

// The first four bytes of a key, big-endian and zero-padded: keys hold no
// NUL, so these order keys as their texts do, up to a tie. An entry's
// block has room for at least four bytes of text (its NUL included).
uint32_t KeyPrefix(const TextEntry* key) noexcept {
  uint32_t bytes;
  std::memcpy(&bytes, key->text, sizeof bytes);
  bytes = __builtin_bswap32(bytes);
  return key->length >= 4 ? bytes : bytes & ~(0xFFFFFFFFu >> (8 * key->length));
}

}  // namespace

using detail::PropertyOps;

TreeBuilder::TreeBuilder(BindingProperty& root, Repeats repeats) noexcept
    : root_(&root),
      current_(&root),
      repeats_(repeats),
      frames_(inlineFrames_),
      frameCapacity_(kInlineFrames),
      scratch_(reinterpret_cast<BindingProperty*>(inlineScratch_)),
      pending_(inlinePending_) {}

TreeBuilder::~TreeBuilder() {
  while (frameCount_ != 0) {
    Frame& top = frames_[frameCount_ - 1];
    if (!top.isCollection) {
      if (top.isPendingMap) {
        try {
          FinishPendingMap(top);
        } catch (...) {
          // No room for the map: its members are gone, the structure empty.
        }
      }
      --frameCount_;
      continue;
    }
    try {
      CloseCollection();
    } catch (...) {
      // No room to keep them: the waiting elements of this collection go.
      const Frame frame = frames_[--frameCount_];
      for (uint32_t index = frame.start; index < scratchCount_; ++index) scratch_[index].Clear();
      scratchCount_ = frame.start;
    }
  }
  if (scratch_ != reinterpret_cast<BindingProperty*>(inlineScratch_)) Memory::Free(scratch_);
  if (frames_ != inlineFrames_) Memory::Free(frames_);
  if (pending_ != inlinePending_) Memory::Free(pending_);
}

BindingProperty& TreeBuilder::Next() {
  if (frameCount_ == 0 || !frames_[frameCount_ - 1].isCollection) {
    isFresh_ = freshMember_ != nullptr;
    freshMember_ = nullptr;
    return *current_;
  }
  Frame& frame = frames_[frameCount_ - 1];
  PropertyArena* const arena = TreeArena();
  if (frame.next != frame.oldSize) {
    // A collection written over: its old elements first, as repeated values.
    BindingProperty& element = static_cast<detail::SequenceRecord*>(frame.record)->data[frame.next++];
    if (frame.next == frame.oldSize) {
      frame.elementArena = arena;
      elementArena_ = arena;
    }
    isFresh_ = false;
    return element;
  }
  if (scratchCount_ == scratchCapacity_) GrowScratch();
  BindingProperty* element = scratch_ + scratchCount_;
  // Every open collection has a record, so the tree has its arena by now.
  PropertyOps::InitElement(element, arena);
  ++scratchCount_;
  isFresh_ = true;
  return *element;
}

void TreeBuilder::GrowScratch() {
  const bool isInline = scratch_ == reinterpret_cast<BindingProperty*>(inlineScratch_);
  const uint64_t capacity = isInline ? 256 : uint64_t{scratchCapacity_} * 2;
  if (capacity > UINT32_MAX / sizeof(BindingProperty)) throw std::bad_alloc();
  void* grown;
  if (isInline) {
    grown = Memory::Allocate(static_cast<size_t>(capacity) * sizeof(BindingProperty));
    if (grown != nullptr) std::memcpy(grown, inlineScratch_, scratchCount_ * sizeof(BindingProperty));
  } else {
    grown = Memory::Reallocate(scratch_, static_cast<size_t>(capacity) * sizeof(BindingProperty));
  }
  if (grown == nullptr) throw std::bad_alloc();
  scratch_ = static_cast<BindingProperty*>(grown);
  scratchCapacity_ = static_cast<uint32_t>(capacity);
}

void TreeBuilder::GrowFrames() {
  const uint64_t capacity = uint64_t{frameCapacity_} * 2;
  if (capacity > UINT32_MAX / sizeof(Frame)) throw std::bad_alloc();
  auto* grown = static_cast<Frame*>(Memory::Allocate(static_cast<size_t>(capacity) * sizeof(Frame)));
  if (grown == nullptr) throw std::bad_alloc();
  std::memcpy(static_cast<void*>(grown), frames_, frameCount_ * sizeof(Frame));
  if (frames_ != inlineFrames_) Memory::Free(frames_);
  frames_ = grown;
  frameCapacity_ = static_cast<uint32_t>(capacity);
}

void TreeBuilder::PutSlow(PropertyKind kind, uint64_t bits) {
  BindingProperty& node = Next();
  if (isFresh_) {
    node.payload_.unsignedValue = bits;
    node.kind_ = kind;
    return;
  }
  switch (kind) {
    case PropertyKind::Bool: node.SetBool((bits & 1) != 0); return;
    case PropertyKind::Signed: node.SetSigned(static_cast<int64_t>(bits)); return;
    case PropertyKind::Unsigned: node.SetUnsigned(bits); return;
    case PropertyKind::Float: {
      double value;
      std::memcpy(&value, &bits, sizeof value);
      node.SetFloat(value);
      return;
    }
    default:
      // null: Merge leaves a node that already holds a value as it is.
      if (repeats_ == Repeats::Overwrite) node.Clear();
      return;
  }
}

void TreeBuilder::StringSlow(std::string_view text, bool upToNul) {
  BindingProperty& node = Next();
  if (upToNul) {
    if (const void* nul = std::memchr(text.data(), 0, text.size())) {
      text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
    }
  }
  if (!isFresh_) {
    node.SetString(text);
    return;
  }
  PropertyOps::Install(node, PropertyKind::String, PropertyOps::ArenaOf(node)->InternWhole(text));
}

void TreeBuilder::Blob(const uint8_t* bytes, size_t count) {
  BindingProperty& node = Next();
  if (!isFresh_) {
    node.SetBlob(bytes, count);
    return;
  }
  PropertyOps::Install(node, PropertyKind::Blob, PropertyOps::NewBlob(*PropertyOps::ArenaOf(node), bytes, bytes + count));
}

BindingProperty& TreeBuilder::ContainerNode(bool& isFresh) {
  isFresh = true;
  if (elementArena_ != nullptr) {
    // A new element (lists of lists, as in coordinate pairs): no old
    // content to look at.
    if (scratchCount_ == scratchCapacity_) GrowScratch();
    BindingProperty* fresh = scratch_ + scratchCount_++;
    PropertyOps::InitElement(fresh, elementArena_);
    return *fresh;
  }
  if (freshMember_ != nullptr) {
    BindingProperty* fresh = freshMember_;
    freshMember_ = nullptr;
    return *fresh;
  }
  BindingProperty& node = Next();
  isFresh = isFresh_;
  return node;
}

void TreeBuilder::StartStructure() {
  if (frameCount_ == frameCapacity_) GrowFrames();
  bool isFresh;
  BindingProperty& node = ContainerNode(isFresh);
  void* map;
  bool isNew = true;
  if (isFresh) {
    map = PropertyOps::NewMap(*PropertyOps::ArenaOf(node));
    PropertyOps::Install(node, PropertyKind::Structure, map);
  } else {
    // An earlier value: an existing structure keeps its members, and new
    // ones go straight into its map. An empty node (a new root) has none
    // to keep: its members wait, as a fresh structure's do.
    const bool wasEmpty = node.Kind() == PropertyKind::Empty;
    node.MakeStructure();
    map = PropertyOps::Map(node);
    isNew = wasEmpty;
  }
  Frame& frame = frames_[frameCount_++];
  frame.record = map;
  frame.elementArena = nullptr;
  frame.start = scratchCount_;
  frame.next = 0;
  frame.oldSize = 0;
  frame.isCollection = false;
  frame.isPendingMap = isNew;
  frame.keyStart = pendingCount_;
  elementArena_ = nullptr;
}

void TreeBuilder::Key(std::string_view name) {
  assert(frameCount_ != 0 && !frames_[frameCount_ - 1].isCollection);
  Frame& frame = frames_[frameCount_ - 1];
  auto* map = static_cast<detail::MemberMapRecord*>(frame.record);
  PropertyArena& arena = *TreeArena();
  if (frame.isPendingMap && pendingCount_ - frame.keyStart == kMaxPendingMembers) {
    // A large structure: its members go into its map from here on.
    FinishPendingMap(frame);
  }
  if (frame.isPendingMap) {
    // The key's entry, counted; a key seen lately needs neither cutting nor
    // hashing.
    TextEntry* key = arena.FindRecent(name);
    if (key == nullptr) {
      const uint32_t hash = HashUpToNul(name);
      key = arena.Intern(name, hash);
    } else if (key != SharedEmptyText()) {
      ++key->count;
    }
    // Its place among the pending members, which are in key order: the
    // prefixes decide most comparisons; a repeated key is the same entry.
    const uint32_t prefix = KeyPrefix(key);
    PendingMember* const first = pending_ + frame.keyStart;
    uint32_t low = 0;
    uint32_t high = pendingCount_ - frame.keyStart;
    while (low < high) {
      const uint32_t middle = (low + high) / 2;
      const PendingMember& probe = first[middle];
      int order;
      if (prefix != probe.prefix) {
        order = prefix < probe.prefix ? -1 : 1;
      } else if (probe.entry.key == key) {
        order = 0;
      } else {
        order = detail::CompareKeys(key, probe.entry.key);
      }
      if (order == 0) {
        arena.ReleaseText(key);
        current_ = probe.entry.value;
        freshMember_ = nullptr;
        return;
      }
      if (order < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    BindingProperty* value;
    try {
      ReservePending();
      value = detail::NewMemberSlot(arena);
    } catch (...) {
      arena.ReleaseText(key);
      throw;
    }
    PropertyOps::InitElement(value, &arena);
    PendingMember* const at = pending_ + frame.keyStart + low;
    const uint32_t after = pendingCount_ - frame.keyStart - low;
    if (after != 0) std::memmove(static_cast<void*>(at + 1), at, after * sizeof(PendingMember));
    *at = {{key, value}, prefix};
    ++pendingCount_;
    current_ = value;
    freshMember_ = value;
    return;
  }
  bool isInserted;
  BindingProperty* member;
  if (TextEntry* known = arena.FindRecent(name)) {
    member = PropertyOps::FindOrInsertMember(arena, map, name, known->hash, isInserted, known);
  } else {
    const uint32_t hash = HashUpToNul(name);
    member = PropertyOps::FindOrInsertMember(arena, map, name, hash, isInserted);
  }
  current_ = member;
  freshMember_ = isInserted ? current_ : nullptr;
}

void TreeBuilder::ReservePending() {
  if (pendingCount_ != pendingCapacity_) return;
  const uint64_t capacity = uint64_t{pendingCapacity_} * 2;
  if (capacity > UINT32_MAX / sizeof(PendingMember)) throw std::bad_alloc();
  auto* grown = static_cast<PendingMember*>(Memory::Allocate(static_cast<size_t>(capacity) * sizeof(PendingMember)));
  if (grown == nullptr) throw std::bad_alloc();
  std::memcpy(static_cast<void*>(grown), pending_, pendingCount_ * sizeof(PendingMember));
  if (pending_ != inlinePending_) Memory::Free(pending_);
  pending_ = grown;
  pendingCapacity_ = static_cast<uint32_t>(capacity);
}

void TreeBuilder::ReleasePending(uint32_t from) noexcept {
  PropertyArena& arena = *TreeArena();
  for (uint32_t index = from; index < pendingCount_; ++index) {
    const detail::MemberEntry& entry = pending_[index].entry;
    arena.ReleaseText(entry.key);
    PropertyOps::Discard(*entry.value);
    detail::FreeMemberSlot(arena, entry.value);
  }
  pendingCount_ = from;
}

void TreeBuilder::FinishPendingMap(Frame& frame) {
  frame.isPendingMap = false;
  const uint32_t count = pendingCount_ - frame.keyStart;
  if (count == 0) return;
  // The entries alone, in key order, packed over the same room.
  PendingMember* const first = pending_ + frame.keyStart;
  auto* const entries = reinterpret_cast<detail::MemberEntry*>(first);
  static_assert(sizeof(PendingMember) >= sizeof(detail::MemberEntry));
  for (uint32_t index = 0; index < count; ++index) {
    const detail::MemberEntry entry = first[index].entry;
    entries[index] = entry;
  }
  try {
    detail::BuildMemberMap(*TreeArena(), static_cast<detail::MemberMapRecord*>(frame.record), entries, count);
  } catch (...) {
    // Unpacked again, to be given back.
    for (uint32_t index = count; index-- > 0;) {
      const detail::MemberEntry entry = entries[index];
      first[index].entry = entry;
    }
    ReleasePending(frame.keyStart);
    throw;
  }
  pendingCount_ = frame.keyStart;
}

void TreeBuilder::EndStructure() {
  assert(frameCount_ != 0 && !frames_[frameCount_ - 1].isCollection);
  Frame& frame = frames_[frameCount_ - 1];
  if (frame.isPendingMap) FinishPendingMap(frame);
  --frameCount_;
  elementArena_ = frameCount_ != 0 ? frames_[frameCount_ - 1].elementArena : nullptr;
}

void TreeBuilder::StartElementCollection() {
  // Lists of lists, as in coordinate pairs: no old content to look at.
  PropertyArena* const arena = elementArena_;
  detail::SequenceRecord* const sequence = PropertyOps::NewSequence(*arena);
  BindingProperty* const element = scratch_ + scratchCount_++;
  element->payload_.unsignedValue = 0;
  element->payload_.record = sequence;
  element->arena_ = arena;
  element->kind_ = PropertyKind::Collection;
  element->ownsArena_ = false;
  Frame& frame = frames_[frameCount_++];
  frame.record = sequence;
  frame.elementArena = arena;
  frame.start = scratchCount_;
  frame.next = 0;
  frame.oldSize = 0;
  frame.isCollection = true;
  frame.isPendingMap = false;
}

void TreeBuilder::StartCollectionSlow() {
  if (frameCount_ == frameCapacity_) GrowFrames();
  bool isFresh;
  BindingProperty& node = ContainerNode(isFresh);
  void* sequence;
  uint32_t oldSize = 0;
  if (isFresh) {
    sequence = PropertyOps::NewSequence(*PropertyOps::ArenaOf(node));
    PropertyOps::Install(node, PropertyKind::Collection, sequence);
  } else {
    const bool existed = node.Kind() == PropertyKind::Collection;
    node.MakeCollection();
    sequence = PropertyOps::Sequence(node);
    if (existed && repeats_ == Repeats::Overwrite) {
      oldSize = static_cast<detail::SequenceRecord*>(sequence)->size;
    }
  }
  Frame& frame = frames_[frameCount_++];
  frame.record = sequence;
  frame.elementArena = oldSize == 0 ? TreeArena() : nullptr;
  frame.start = scratchCount_;
  frame.next = 0;
  frame.oldSize = oldSize;
  frame.isCollection = true;
  frame.isPendingMap = false;
  elementArena_ = frame.elementArena;
}

void TreeBuilder::CloseCollection() {
  const Frame& frame = frames_[frameCount_ - 1];
  const uint32_t count = scratchCount_ - frame.start;
  if (count != 0) {
    auto* sequence = static_cast<detail::SequenceRecord*>(frame.record);
    const BindingProperty* const elements = scratch_ + frame.start;
    if (sequence->data == nullptr) {
      // A new collection: an array of exactly its elements.
      PropertyArena& arena = *TreeArena();
      if (count > detail::kMaxElements) throw std::bad_alloc();
      auto* data = static_cast<BindingProperty*>(arena.AllocateBytes(count * uint32_t{sizeof(BindingProperty)}));
      if (count <= 4) {
        // Short arrays (pairs of coordinates, say) are the common case: a
        // call to memcpy costs more than the copy.
        for (uint32_t index = 0; index < count; ++index) {
          std::memcpy(static_cast<void*>(data + index), elements + index, sizeof(BindingProperty));
        }
      } else {
        std::memcpy(static_cast<void*>(data), elements, count * sizeof(BindingProperty));
      }
      sequence->data = data;
      sequence->size = count;
      sequence->capacity = count;
    } else {
      PropertyOps::AppendElements(*TreeArena(), sequence, elements, count);
    }
  }
  scratchCount_ = frame.start;
  --frameCount_;
  elementArena_ = frameCount_ != 0 ? frames_[frameCount_ - 1].elementArena : nullptr;
}

}  // namespace Zarn
