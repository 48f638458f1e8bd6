// The member map of a structure node: an ordered map from interned key to the
// member's value, kept as a B+ tree whose nodes are sorted arrays.
//
// A typical record of 3 to 30 members is one leaf: its keys in one array,
// beside them pointers to the values. The values themselves live in slots of
// their own, so a member stays at its address while others are added (a
// caller may hold the reference Member returned across later inserts);
// leaves and branches only move pointers. Keys compare as NUL-terminated
// texts, bytes taken as unsigned; a key never holds a NUL. The map only
// grows: members go all at once, when the structure is cleared.
//
// All memory comes from the tree's arena (PropertyArena::AllocateBytes). The
// map neither counts nor releases its keys' references and never constructs
// or destroys a value: its callers do (values/property_ops.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zarn {

class BindingProperty;
class PropertyArena;
struct TextEntry;

namespace detail {

// The record behind a structure node, a 12-byte block of the arena's pools
// in 32-bit builds.
struct MemberMapRecord {
  void* root;       // a MemberLeaf when height is 0, else a MemberBranch; null when empty
  uint32_t size;    // members
  uint32_t height;  // branch levels above the leaves
};

// A leaf: count keys in ascending order, each with its value's slot. The two
// arrays follow the header: TextEntry* keys[capacity], then
// BindingProperty* values[capacity]. A map's only leaf grows as members come
// (2, 4, ... kMemberLeafCapacity); a full leaf splits in two.
struct MemberLeaf {
  MemberLeaf* next;  // the next leaf in key order; null for the last
  uint16_t count;
  uint16_t capacity;

  TextEntry** Keys() noexcept { return reinterpret_cast<TextEntry**>(this + 1); }
  TextEntry* const* Keys() const noexcept { return reinterpret_cast<TextEntry* const*>(this + 1); }
  BindingProperty** Values() noexcept { return reinterpret_cast<BindingProperty**>(Keys() + capacity); }
  BindingProperty* const* Values() const noexcept {
    return reinterpret_cast<BindingProperty* const*>(Keys() + capacity);
  }
};

constexpr uint16_t kMemberLeafCapacity = 32;
constexpr uint16_t kMemberBranchKeys = 31;
// Deeper than any map the address space can hold: every branch below the
// root has at least 16 children and every leaf but the last at least 16
// members.
constexpr uint32_t kMaxMemberMapHeight = 12;

// Where a key is or would go: the leaf, the index in it, and the branches on
// the way down with the child taken in each.
struct MemberSearch {
  MemberLeaf* leaf = nullptr;
  uint32_t index = 0;
  bool isFound = false;
  struct Step {
    void* branch;
    uint32_t child;
  };
  Step path[kMaxMemberMapHeight];
};

// An empty map.
void InitMemberMap(MemberMapRecord* map) noexcept;

// Finds name (already cut at its first NUL). known, when not null, is the
// interned entry of name: a key that is that entry matches without
// comparing. Returns the value's slot when found, else null, with search
// filled for InsertMember.
BindingProperty* SearchMember(const MemberMapRecord* map, std::string_view name, const TextEntry* known,
                              MemberSearch& search) noexcept;

// Inserts key where search (from SearchMember on this map, no change since)
// says and returns the new member's slot: 16 bytes of uninitialized memory,
// which the caller must construct at once. Throws std::bad_alloc with the
// map unchanged.
BindingProperty* InsertMember(PropertyArena& arena, MemberMapRecord* map, MemberSearch& search, TextEntry* key);

// Inserts key after every key of the map (the caller knows it is the
// greatest) and returns the slot as InsertMember does.
BindingProperty* AppendMember(PropertyArena& arena, MemberMapRecord* map, TextEntry* key);

// A member on its own: its key and its value's slot.
struct MemberEntry {
  TextEntry* key;
  BindingProperty* value;
};

// Makes the empty map hold count members at once, their keys in strictly
// ascending order, each value in a slot from NewMemberSlot. A map of one
// leaf gets a leaf of exactly its size; larger ones have every node at
// least half full. Throws std::bad_alloc with the map still empty and the
// entries untouched.
void BuildMemberMap(PropertyArena& arena, MemberMapRecord* map, const MemberEntry* entries, uint32_t count);

// A slot for a member's value, 16 bytes of uninitialized memory; given back
// with FreeMemberSlot. Throws std::bad_alloc.
BindingProperty* NewMemberSlot(PropertyArena& arena);

// Unsigned byte order of two keys: negative, 0 or positive.
int CompareKeys(const TextEntry* a, const TextEntry* b) noexcept;

// The first leaf in key order; null when the map is empty.
MemberLeaf* FirstMemberLeaf(const MemberMapRecord* map) noexcept;

// Gives back the map's leaves and branches, calling visit(key, value) for
// every member in key order first; the map is empty afterwards. visit must
// not throw and must give back what it was handed (the key's reference,
// the value's content and its slot, with FreeMemberSlot).
template <typename Visit>
void ReleaseMemberMap(PropertyArena& arena, MemberMapRecord* map, Visit visit) noexcept;

// The slot of a value, as InsertMember and AppendMember made it.
void FreeMemberSlot(PropertyArena& arena, BindingProperty* value) noexcept;

// Levels of the map, leaves included (0 when empty); for tests.
uint32_t MemberMapDepth(const MemberMapRecord* map) noexcept;

// Internal: leaves and branches given back, after their members.
void FreeMemberNodes(PropertyArena& arena, MemberMapRecord* map) noexcept;

template <typename Visit>
void ReleaseMemberMap(PropertyArena& arena, MemberMapRecord* map, Visit visit) noexcept {
  for (MemberLeaf* leaf = FirstMemberLeaf(map); leaf != nullptr; leaf = leaf->next) {
    TextEntry* const* keys = leaf->Keys();
    BindingProperty* const* values = leaf->Values();
    for (uint32_t index = 0; index < leaf->count; ++index) visit(keys[index], values[index]);
  }
  FreeMemberNodes(arena, map);
}

}  // namespace detail
}  // namespace Zarn
