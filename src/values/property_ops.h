// What the value model's own code shares and nothing outside it sees: the
// records behind the reference kinds, and PropertyOps, which reaches into
// nodes, records and arenas for BindingProperty (values/binding_property.cpp)
// and the tree builder (values/tree_builder.cpp). The walks that release and
// copy trees keep their pending work on an explicit stack, so a tree of any
// depth is released or copied without deep recursion.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/memory.h"
#include "util/inline_stack.h"
#include "values/binding_property.h"
#include "values/member_map.h"
#include "values/property_arena.h"

namespace Zarn::detail {

using ByteVector = std::vector<uint8_t>;

struct SequenceRecord {
  BindingProperty* data;
  uint32_t size;      // elements in use
  uint32_t capacity;  // elements data has room for
};

struct EnumRecord {
  int32_t value;
  const StaticTypeId* type;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SequenceRecord) == 12);
static_assert(sizeof(MemberMapRecord) == 12);
static_assert(sizeof(EnumRecord) == 8);
static_assert(sizeof(ByteVector) == 12);
#endif
static_assert(sizeof(ByteVector) <= kLargestSlabBlock);

inline constexpr PropertyRecordSizes kRecordSizes = {sizeof(ByteVector), sizeof(EnumRecord),
                                               sizeof(SequenceRecord), sizeof(MemberMapRecord)};

// Element arrays never exceed this many bytes, so sizes fit in 32 bits.
inline constexpr uint32_t kMaxElements = 0x7FFFFFFFu / sizeof(BindingProperty);

inline bool HasRecord(PropertyKind kind) noexcept {
  return kind >= PropertyKind::String && kind <= PropertyKind::Structure;
}
inline bool IsContainer(PropertyKind kind) noexcept {
  return kind == PropertyKind::Collection || kind == PropertyKind::Structure;
}

// The tree walks' stack: they cannot stop half way.
template <typename T>
using WorkStack = InlineStack<T, 32>;

// Everything that reaches into nodes, records and arenas.
struct PropertyOps {
  using Payload = BindingProperty::Payload;

  static SequenceRecord* Sequence(const BindingProperty& node) noexcept {
    return static_cast<SequenceRecord*>(node.payload_.record);
  }
  static MemberMapRecord* Map(const BindingProperty& node) noexcept {
    return static_cast<MemberMapRecord*>(node.payload_.record);
  }
  static TextEntry* Text(const BindingProperty& node) noexcept {
    return static_cast<TextEntry*>(node.payload_.record);
  }

  static void InitElement(BindingProperty* node, PropertyArena* arena) noexcept {
    new (node) BindingProperty(arena);
  }

  // For the builder: a node's arena.
  static PropertyArena* ArenaOf(const BindingProperty& node) noexcept { return node.arena_; }
  // A blob record of the arena holding ByteVector(arguments...); counted as
  // a live blob. Throws what the vector throws, the record given back.
  template <typename... Arguments>
  static void* NewBlob(PropertyArena& arena, Arguments&&... arguments) {
    void* record = arena.byteVectors.Allocate();
    try {
      new (record) ByteVector(std::forward<Arguments>(arguments)...);
    } catch (...) {
      arena.byteVectors.Free(record);
      throw;
    }
    arena.NoteBlobMade();
    return record;
  }
  static SequenceRecord* NewSequence(PropertyArena& arena) {
    auto* sequence = static_cast<SequenceRecord*>(arena.sequences.Allocate());
    sequence->data = nullptr;
    sequence->size = 0;
    sequence->capacity = 0;
    return sequence;
  }
  // Moves count finished elements to the end of sequence's array, which
  // grows to exactly the size needed.
  static void AppendElements(PropertyArena& arena, SequenceRecord* sequence, const BindingProperty* elements,
                             uint32_t count) {
    if (count > kMaxElements - sequence->size) throw std::bad_alloc();
    if (sequence->capacity - sequence->size < count) {
      if (sequence->data == nullptr) {
        sequence->data = static_cast<BindingProperty*>(arena.AllocateBytes(count * uint32_t{sizeof(BindingProperty)}));
        sequence->capacity = count;
      } else {
        SetCapacity(arena, sequence, sequence->size + count);
      }
    }
    BindingProperty* target = sequence->data + sequence->size;
    if (count <= 4) {
      // Short arrays (pairs of coordinates, say) are the common case: a call
      // to memcpy costs more than the copy.
      for (uint32_t index = 0; index < count; ++index) {
        std::memcpy(static_cast<void*>(target + index), elements + index, sizeof(BindingProperty));
      }
    } else {
      std::memcpy(static_cast<void*>(target), elements, count * sizeof(BindingProperty));
    }
    sequence->size += count;
  }

  static void Install(BindingProperty& node, PropertyKind kind, void* record) noexcept {
    node.payload_.unsignedValue = 0;
    node.payload_.record = record;
    node.kind_ = kind;
  }

  struct Pending {
    void* record;
    PropertyKind kind;
  };

  // Gives back a string, blob or enum record; containers go on the stack.
  static void ReleaseOne(PropertyArena* arena, PropertyKind kind, void* record,
                         WorkStack<Pending>& pending) noexcept {
    switch (kind) {
      case PropertyKind::Empty:
      case PropertyKind::Bool:
      case PropertyKind::Signed:
      case PropertyKind::Unsigned:
      case PropertyKind::Float:
        return;
      case PropertyKind::String:
        if (record != SharedEmptyText()) arena->ReleaseText(static_cast<TextEntry*>(record));
        return;
      case PropertyKind::Blob:
        static_cast<ByteVector*>(record)->~ByteVector();
        arena->byteVectors.Free(record);
        arena->NoteBlobGone();
        return;
      case PropertyKind::Enum:
        arena->enums.Free(record);
        return;
      case PropertyKind::Collection:
      case PropertyKind::Structure:
        pending.Push({record, kind});
        return;
    }
  }

  // Releases a node's content (its kind and record) into the arena, record
  // by record.
  static void ReleaseContent(PropertyArena* arena, PropertyKind kind, void* record) noexcept {
    if (!HasRecord(kind)) return;
    WorkStack<Pending> pending;
    ReleaseOne(arena, kind, record, pending);
    while (!pending.IsEmpty()) {
      const Pending item = pending.Pop();
      if (item.kind == PropertyKind::Collection) {
        auto* sequence = static_cast<SequenceRecord*>(item.record);
        for (uint32_t index = 0; index < sequence->size; ++index) {
          const BindingProperty& element = sequence->data[index];
          ReleaseOne(arena, element.kind_, element.payload_.record, pending);
        }
        arena->FreeBytes(sequence->data, sequence->capacity * uint32_t{sizeof(BindingProperty)});
        arena->sequences.Free(sequence);
      } else {
        auto* map = static_cast<MemberMapRecord*>(item.record);
        ReleaseMemberMap(*arena, map, [arena, &pending](TextEntry* key, BindingProperty* value) noexcept {
          arena->ReleaseText(key);
          ReleaseOne(arena, value->kind_, value->payload_.record, pending);
          FreeMemberSlot(*arena, value);
        });
        arena->memberMaps.Free(map);
      }
    }
  }

  static void Discard(BindingProperty& node) noexcept {
    ReleaseContent(node.arena_, node.kind_, node.payload_.record);
    node.kind_ = PropertyKind::Empty;
    node.payload_.unsignedValue = 0;
  }

  static MemberMapRecord* NewMap(PropertyArena& arena) {
    auto* map = static_cast<MemberMapRecord*>(arena.memberMaps.Allocate());
    InitMemberMap(map);
    return map;
  }

  // The member of map keyed name (already cut at its first NUL, hash its
  // FNV-1a), inserted empty if there is none. Readers insert far more often
  // than they find, so the text table is only asked once the key is known
  // to be new.
  // known, when not null, is the interned entry of name, which an inserted
  // member then shares without asking the table.
  static BindingProperty* FindOrInsertMember(PropertyArena& arena, MemberMapRecord* map, std::string_view name,
                                             uint32_t hash, bool& isInserted, TextEntry* known = nullptr) {
    MemberSearch search;
    if (BindingProperty* found = SearchMember(map, name, known, search)) {
      isInserted = false;
      return found;
    }
    TextEntry* key = known;
    if (key == nullptr) {
      key = arena.Intern(name, hash);
    } else if (key != SharedEmptyText()) {
      ++key->count;
    }
    BindingProperty* value;
    try {
      value = InsertMember(arena, map, search, key);
    } catch (...) {
      arena.ReleaseText(key);
      throw;
    }
    InitElement(value, &arena);
    isInserted = true;
    return value;
  }

  static void GrowSequence(PropertyArena& arena, SequenceRecord* sequence, uint64_t minimum) {
    if (minimum > kMaxElements) throw std::bad_alloc();
    uint64_t capacity = sequence->capacity < 2 ? 2 : uint64_t{sequence->capacity} * 2;
    if (capacity < minimum) capacity = minimum;
    if (capacity > kMaxElements) capacity = kMaxElements;
    SetCapacity(arena, sequence, static_cast<uint32_t>(capacity));
  }

  static void SetCapacity(PropertyArena& arena, SequenceRecord* sequence, uint32_t capacity) {
    constexpr uint32_t kNode = sizeof(BindingProperty);
    sequence->data = static_cast<BindingProperty*>(
        arena.ReallocateBytes(sequence->data, sequence->capacity * kNode, capacity * kNode));
    sequence->capacity = capacity;
  }

  static TextEntry* ShareText(PropertyArena& arena, const BindingProperty& source) {
    TextEntry* entry = Text(source);
    if (entry == SharedEmptyText()) return entry;
    if (source.arena_ == &arena) {
      ++entry->count;
      return entry;
    }
    return arena.Intern(entry->View(), entry->hash);
  }

  struct CopyTask {
    BindingProperty* target;
    const BindingProperty* source;
  };

  // Copies source's own content (children are set up empty and queued, or
  // copied at once when they hold no children of their own) into target,
  // which is empty and has an arena.
  static void CopyOne(BindingProperty& target, const BindingProperty& source,
                      WorkStack<CopyTask>& tasks, const BindingProperty* watch, bool& sawWatch) {
    // Only nodes with records reach the arena: a root copying a scalar may
    // have none.
    PropertyArena* const arena = target.arena_;
    switch (source.kind_) {
      case PropertyKind::Empty:
        return;
      case PropertyKind::Bool:
      case PropertyKind::Signed:
      case PropertyKind::Unsigned:
      case PropertyKind::Float:
        target.payload_ = source.payload_;
        target.kind_ = source.kind_;
        return;
      case PropertyKind::String:
        Install(target, PropertyKind::String, ShareText(*arena, source));
        return;
      case PropertyKind::Blob:
        Install(target, PropertyKind::Blob,
                NewBlob(*arena, *static_cast<const ByteVector*>(source.payload_.record)));
        return;
      case PropertyKind::Enum: {
        auto* record = static_cast<EnumRecord*>(arena->enums.Allocate());
        *record = *static_cast<const EnumRecord*>(source.payload_.record);
        Install(target, PropertyKind::Enum, record);
        return;
      }
      case PropertyKind::Collection: {
        const SequenceRecord* from = Sequence(source);
        auto* sequence = static_cast<SequenceRecord*>(arena->sequences.Allocate());
        sequence->data = nullptr;
        sequence->size = 0;
        sequence->capacity = 0;
        Install(target, PropertyKind::Collection, sequence);
        if (from->size == 0) return;
        SetCapacity(*arena, sequence, from->size);
        for (uint32_t index = 0; index < from->size; ++index) InitElement(sequence->data + index, arena);
        sequence->size = from->size;
        for (uint32_t index = 0; index < from->size; ++index) {
          const BindingProperty& child = from->data[index];
          if (&child == watch) sawWatch = true;
          if (IsContainer(child.kind_)) {
            tasks.Push({sequence->data + index, &child});
          } else {
            CopyOne(sequence->data[index], child, tasks, watch, sawWatch);
          }
        }
        return;
      }
      case PropertyKind::Structure: {
        MemberMapRecord* map = NewMap(*arena);
        Install(target, PropertyKind::Structure, map);
        for (const MemberLeaf* leaf = FirstMemberLeaf(Map(source)); leaf != nullptr; leaf = leaf->next) {
          for (uint32_t index = 0; index < leaf->count; ++index) {
            TextEntry* key = leaf->Keys()[index];
            if (key != SharedEmptyText()) {
              if (source.arena_ == arena) {
                ++key->count;
              } else {
                key = arena->Intern(key->View(), key->hash);
              }
            }
            // Keys arrive in ascending order: each goes after the last.
            BindingProperty* value;
            try {
              value = AppendMember(*arena, map, key);
            } catch (...) {
              arena->ReleaseText(key);
              throw;
            }
            InitElement(value, arena);
            const BindingProperty& child = *leaf->Values()[index];
            if (&child == watch) sawWatch = true;
            if (IsContainer(child.kind_)) {
              tasks.Push({value, &child});
            } else {
              CopyOne(*value, child, tasks, watch, sawWatch);
            }
          }
        }
        return;
      }
    }
  }

  // Deep copy of source into the empty target; returns whether watch is a
  // node below source.
  static bool CopyContent(BindingProperty& target, const BindingProperty& source, const BindingProperty* watch) {
    if (source.kind_ == PropertyKind::String && Text(source) == SharedEmptyText()) {
      Install(target, PropertyKind::String, SharedEmptyText());
      return false;
    }
    if (HasRecord(source.kind_)) target.EnsureArena();
    WorkStack<CopyTask> tasks;
    bool sawWatch = false;
    CopyOne(target, source, tasks, watch, sawWatch);
    while (!tasks.IsEmpty()) {
      const CopyTask task = tasks.Pop();
      CopyOne(*task.target, *task.source, tasks, watch, sawWatch);
    }
    return sawWatch;
  }
};

}  // namespace Zarn::detail
