// The member map's B+ tree: search, insertion with splits, and release.
#include "values/member_map.h"

#include <cassert>
#include <cstring>
#include <new>

#include "plugin/memory.h"
#include "values/binding_property.h"
#include "values/property_arena.h"

namespace Zarn::detail {
namespace {

// A branch: count separators in ascending order and count + 1 children; the
// separator i is the first key of the subtree of child i + 1. Separators are
// the leaves' keys, borrowed: a branch holds no reference of its own.
struct MemberBranch {
  uint32_t count;
  TextEntry* keys[kMemberBranchKeys];
  void* children[kMemberBranchKeys + 1];
};

constexpr uint32_t kSlotSize = sizeof(BindingProperty);

uint32_t LeafBytes(uint32_t capacity) noexcept {
  return static_cast<uint32_t>(sizeof(MemberLeaf) + capacity * (sizeof(TextEntry*) + sizeof(BindingProperty*)));
}

MemberLeaf* NewLeaf(PropertyArena& arena, uint16_t capacity) {
  auto* leaf = static_cast<MemberLeaf*>(arena.AllocateBytes(LeafBytes(capacity)));
  leaf->next = nullptr;
  leaf->count = 0;
  leaf->capacity = capacity;
  return leaf;
}

void FreeLeaf(PropertyArena& arena, MemberLeaf* leaf) noexcept { arena.FreeBytes(leaf, LeafBytes(leaf->capacity)); }

// Unsigned byte order of the texts; neither holds a NUL. Keys of one
// structure mostly differ early, so the first bytes are compared in line.
inline int CompareKey(std::string_view name, const TextEntry* key) noexcept {
  const size_t common = name.size() < key->length ? name.size() : key->length;
  const auto* a = reinterpret_cast<const unsigned char*>(name.data());
  const auto* b = reinterpret_cast<const unsigned char*>(key->text);
  const size_t inLine = common < 8 ? common : 8;
  for (size_t index = 0; index < inLine; ++index) {
    if (a[index] != b[index]) return a[index] < b[index] ? -1 : 1;
  }
  if (common > 8) {
    const int order = std::memcmp(a + 8, b + 8, common - 8);
    if (order != 0) return order;
  }
  if (name.size() == key->length) return 0;
  return name.size() < key->length ? -1 : 1;
}

// Places key and value at index of count entries held in keys and values
// (room for one more), shifting the later ones up.
void InsertEntry(TextEntry** keys, void** values, uint32_t count, uint32_t index, TextEntry* key,
                 void* value) noexcept {
  // At most a leaf's few dozen entries: a loop costs less than two calls.
  for (uint32_t at = count; at > index; --at) {
    keys[at] = keys[at - 1];
    values[at] = values[at - 1];
  }
  keys[index] = key;
  values[index] = value;
}

}  // namespace

void InitMemberMap(MemberMapRecord* map) noexcept {
  map->root = nullptr;
  map->size = 0;
  map->height = 0;
}

BindingProperty* SearchMember(const MemberMapRecord* map, std::string_view name, const TextEntry* known,
                              MemberSearch& search) noexcept {
  search.isFound = false;
  search.leaf = nullptr;
  search.index = 0;
  void* node = map->root;
  if (node == nullptr) return nullptr;
  for (uint32_t level = 0; level < map->height; ++level) {
    auto* branch = static_cast<MemberBranch*>(node);
    // The child to descend: after every separator not above name.
    uint32_t low = 0;
    uint32_t high = branch->count;
    while (low < high) {
      const uint32_t middle = (low + high) / 2;
      const TextEntry* key = branch->keys[middle];
      if (key != known && CompareKey(name, key) < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    search.path[level] = {branch, low};
    node = branch->children[low];
  }
  auto* leaf = static_cast<MemberLeaf*>(node);
  TextEntry* const* keys = leaf->Keys();
  uint32_t low = 0;
  uint32_t high = leaf->count;
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    const TextEntry* key = keys[middle];
    // An interned name that a member shares needs no comparing.
    const int order = key == known ? 0 : CompareKey(name, key);
    if (order == 0) {
      search.leaf = leaf;
      search.index = middle;
      search.isFound = true;
      return leaf->Values()[middle];
    }
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  search.leaf = leaf;
  search.index = low;
  return nullptr;
}

BindingProperty* InsertMember(PropertyArena& arena, MemberMapRecord* map, MemberSearch& search, TextEntry* key) {
  assert(!search.isFound);
  auto* const slot = static_cast<BindingProperty*>(arena.AllocateBytes(kSlotSize));
  MemberLeaf* const leaf = search.leaf;
  const uint32_t index = search.index;

  if (leaf == nullptr) {
    // The first member: a leaf of two.
    MemberLeaf* first;
    try {
      first = NewLeaf(arena, 2);
    } catch (...) {
      arena.FreeBytes(slot, kSlotSize);
      throw;
    }
    first->count = 1;
    first->Keys()[0] = key;
    first->Values()[0] = slot;
    map->root = first;
    map->height = 0;
    map->size = 1;
    return slot;
  }

  if (leaf->count < leaf->capacity) {
    InsertEntry(leaf->Keys(), reinterpret_cast<void**>(leaf->Values()), leaf->count, index, key, slot);
    ++leaf->count;
    ++map->size;
    return slot;
  }

  if (leaf->capacity < kMemberLeafCapacity) {
    // The map's only leaf, full: it doubles.
    assert(map->height == 0 && map->root == leaf);
    MemberLeaf* grown;
    try {
      const uint32_t capacity = leaf->capacity * 2u;
      grown = NewLeaf(arena, static_cast<uint16_t>(capacity < kMemberLeafCapacity ? capacity : kMemberLeafCapacity));
    } catch (...) {
      arena.FreeBytes(slot, kSlotSize);
      throw;
    }
    std::memcpy(grown->Keys(), leaf->Keys(), leaf->count * sizeof(TextEntry*));
    std::memcpy(grown->Values(), leaf->Values(), leaf->count * sizeof(BindingProperty*));
    grown->count = leaf->count;
    InsertEntry(grown->Keys(), reinterpret_cast<void**>(grown->Values()), grown->count, index, key, slot);
    ++grown->count;
    FreeLeaf(arena, leaf);
    map->root = grown;
    ++map->size;
    return slot;
  }

  // A full leaf splits. Everything the split needs is allocated first: a
  // leaf, a branch for every full branch above it, and a new root when the
  // split reaches the top; so a refusal leaves the map as it was.
  uint32_t fullAbove = 0;
  while (fullAbove < map->height &&
         static_cast<MemberBranch*>(search.path[map->height - 1 - fullAbove].branch)->count == kMemberBranchKeys) {
    ++fullAbove;
  }
  const bool newRoot = fullAbove == map->height;
  void* made[kMaxMemberMapHeight + 2];
  uint32_t madeCount = 0;
  try {
    made[madeCount++] = NewLeaf(arena, kMemberLeafCapacity);
    for (uint32_t count = 0; count < fullAbove + (newRoot ? 1 : 0); ++count) {
      made[madeCount++] = arena.AllocateBytes(sizeof(MemberBranch));
    }
  } catch (...) {
    for (uint32_t at = 1; at < madeCount; ++at) arena.FreeBytes(made[at], sizeof(MemberBranch));
    if (madeCount != 0) FreeLeaf(arena, static_cast<MemberLeaf*>(made[0]));
    arena.FreeBytes(slot, kSlotSize);
    throw;
  }
  uint32_t nextMade = 0;

  auto* const right = static_cast<MemberLeaf*>(made[nextMade++]);
  if (index == leaf->count && leaf->next == nullptr) {
    // After the last key of the last leaf, as when keys come in order: the
    // full leaf stays full and the new one starts with the key.
    right->count = 1;
    right->Keys()[0] = key;
    right->Values()[0] = slot;
  } else {
    // Half and half, the new key in its place.
    TextEntry* keys[kMemberLeafCapacity + 1];
    void* values[kMemberLeafCapacity + 1];
    std::memcpy(keys, leaf->Keys(), leaf->count * sizeof(TextEntry*));
    std::memcpy(values, leaf->Values(), leaf->count * sizeof(void*));
    InsertEntry(keys, values, leaf->count, index, key, slot);
    const uint32_t total = leaf->count + 1u;
    const uint32_t keep = (total + 1) / 2;
    std::memcpy(leaf->Keys(), keys, keep * sizeof(TextEntry*));
    std::memcpy(leaf->Values(), values, keep * sizeof(void*));
    leaf->count = static_cast<uint16_t>(keep);
    std::memcpy(right->Keys(), keys + keep, (total - keep) * sizeof(TextEntry*));
    std::memcpy(right->Values(), values + keep, (total - keep) * sizeof(void*));
    right->count = static_cast<uint16_t>(total - keep);
  }
  right->next = leaf->next;
  leaf->next = right;

  // The separator and the new child go up, splitting full branches.
  TextEntry* separator = right->Keys()[0];
  void* child = right;
  for (uint32_t level = map->height; level-- > 0;) {
    auto* const branch = static_cast<MemberBranch*>(search.path[level].branch);
    const uint32_t at = search.path[level].child;  // the child split: the new one goes after it
    if (branch->count < kMemberBranchKeys) {
      std::memmove(branch->keys + at + 1, branch->keys + at, (branch->count - at) * sizeof(TextEntry*));
      std::memmove(branch->children + at + 2, branch->children + at + 1, (branch->count - at) * sizeof(void*));
      branch->keys[at] = separator;
      branch->children[at + 1] = child;
      ++branch->count;
      ++map->size;
      return slot;
    }
    TextEntry* keys[kMemberBranchKeys + 1];
    void* children[kMemberBranchKeys + 2];
    std::memcpy(keys, branch->keys, kMemberBranchKeys * sizeof(TextEntry*));
    std::memcpy(children, branch->children, (kMemberBranchKeys + 1) * sizeof(void*));
    std::memmove(keys + at + 1, keys + at, (kMemberBranchKeys - at) * sizeof(TextEntry*));
    std::memmove(children + at + 2, children + at + 1, (kMemberBranchKeys - at) * sizeof(void*));
    keys[at] = separator;
    children[at + 1] = child;
    // 32 separators: 16 stay, the 17th goes up, 15 move right.
    constexpr uint32_t kKeep = (kMemberBranchKeys + 1) / 2;
    auto* const sibling = static_cast<MemberBranch*>(made[nextMade++]);
    branch->count = kKeep;
    std::memcpy(branch->keys, keys, kKeep * sizeof(TextEntry*));
    std::memcpy(branch->children, children, (kKeep + 1) * sizeof(void*));
    sibling->count = kMemberBranchKeys - kKeep;
    std::memcpy(sibling->keys, keys + kKeep + 1, sibling->count * sizeof(TextEntry*));
    std::memcpy(sibling->children, children + kKeep + 1, (sibling->count + 1) * sizeof(void*));
    separator = keys[kKeep];
    child = sibling;
  }
  // The split reached the top: a new root above the two halves.
  auto* const root = static_cast<MemberBranch*>(made[nextMade++]);
  root->count = 1;
  root->keys[0] = separator;
  root->children[0] = map->root;
  root->children[1] = child;
  map->root = root;
  ++map->height;
  ++map->size;
  assert(nextMade == madeCount);
  return slot;
}

BindingProperty* AppendMember(PropertyArena& arena, MemberMapRecord* map, TextEntry* key) {
  MemberSearch search;
  void* node = map->root;
  for (uint32_t level = 0; level < map->height; ++level) {
    auto* branch = static_cast<MemberBranch*>(node);
    search.path[level] = {branch, branch->count};
    node = branch->children[branch->count];
  }
  search.leaf = static_cast<MemberLeaf*>(node);
  search.index = node != nullptr ? search.leaf->count : 0;
  return InsertMember(arena, map, search, key);
}

BindingProperty* NewMemberSlot(PropertyArena& arena) {
  return static_cast<BindingProperty*>(arena.AllocateBytes(kSlotSize));
}

int CompareKeys(const TextEntry* a, const TextEntry* b) noexcept { return CompareKey(a->View(), b); }

namespace {

void FillLeaf(MemberLeaf* leaf, const MemberEntry* entries, uint32_t count) noexcept {
  TextEntry** keys = leaf->Keys();
  BindingProperty** values = leaf->Values();
  for (uint32_t index = 0; index < count; ++index) {
    keys[index] = entries[index].key;
    values[index] = entries[index].value;
  }
  leaf->count = static_cast<uint16_t>(count);
}

// Gives back a subtree of height branch levels.
void FreeSubtree(PropertyArena& arena, void* root, uint32_t height) noexcept {
  MemberMapRecord part{root, 0, height};
  FreeMemberNodes(arena, &part);
}

}  // namespace

void BuildMemberMap(PropertyArena& arena, MemberMapRecord* map, const MemberEntry* entries, uint32_t count) {
  assert(map->root == nullptr);
  if (count == 0) return;
  if (count <= kMemberLeafCapacity) {
    MemberLeaf* leaf = NewLeaf(arena, static_cast<uint16_t>(count));
    FillLeaf(leaf, entries, count);
    map->root = leaf;
    map->height = 0;
    map->size = count;
    return;
  }
  // Level by level from the leaves up: each level's nodes, and the first
  // key below each, wait in two arrays of the tracked heap. A level's nodes
  // are written over the level below as they take its nodes as children.
  const uint32_t leafCount = (count + kMemberLeafCapacity - 1) / kMemberLeafCapacity;
  auto* nodes = static_cast<void**>(Memory::Allocate(leafCount * sizeof(void*)));
  auto* firstKeys = static_cast<TextEntry**>(Memory::Allocate(leafCount * sizeof(TextEntry*)));
  if (nodes == nullptr || firstKeys == nullptr) {
    Memory::Free(nodes);
    Memory::Free(firstKeys);
    throw std::bad_alloc();
  }
  uint32_t height = 0;  // branch levels finished
  uint32_t made = 0;    // nodes made on the level being built
  uint32_t taken = 0;   // nodes of the level below that those took over
  uint32_t below = 0;   // nodes of the level below
  try {
    // Leaves of full capacity, the members spread evenly: at least 16 each.
    for (; made < leafCount; ++made) {
      const uint32_t take = count / leafCount + (made < count % leafCount ? 1u : 0u);
      MemberLeaf* leaf = NewLeaf(arena, kMemberLeafCapacity);
      FillLeaf(leaf, entries + taken, take);
      if (made != 0) static_cast<MemberLeaf*>(nodes[made - 1])->next = leaf;
      nodes[made] = leaf;
      firstKeys[made] = entries[taken].key;
      taken += take;
    }
    // Branches over them, the children spread evenly (at least 16 each),
    // until one node is left.
    while (made > 1) {
      below = made;
      made = 0;
      taken = 0;
      const uint32_t branchCount = (below + kMemberBranchKeys) / (kMemberBranchKeys + 1);
      for (; made < branchCount; ++made) {
        const uint32_t take = below / branchCount + (made < below % branchCount ? 1u : 0u);
        auto* branch = static_cast<MemberBranch*>(arena.AllocateBytes(sizeof(MemberBranch)));
        branch->count = take - 1;
        for (uint32_t at = 0; at < take; ++at) {
          branch->children[at] = nodes[taken + at];
          if (at != 0) branch->keys[at - 1] = firstKeys[taken + at];
        }
        TextEntry* const first = firstKeys[taken];
        nodes[made] = branch;
        firstKeys[made] = first;
        taken += take;
      }
      ++height;
    }
  } catch (...) {
    if (height == 0 && below == 0) {
      // On the leaf level: the leaves made so far.
      for (uint32_t index = 0; index < made; ++index) FreeLeaf(arena, static_cast<MemberLeaf*>(nodes[index]));
    } else {
      // On a branch level: the branches made own the first taken nodes of
      // the level below; the rest of that level is still listed after them.
      for (uint32_t index = 0; index < made; ++index) FreeSubtree(arena, nodes[index], height + 1);
      for (uint32_t index = taken; index < below; ++index) FreeSubtree(arena, nodes[index], height);
    }
    Memory::Free(nodes);
    Memory::Free(firstKeys);
    throw;
  }
  map->root = nodes[0];
  map->height = height;
  map->size = count;
  Memory::Free(nodes);
  Memory::Free(firstKeys);
}

MemberLeaf* FirstMemberLeaf(const MemberMapRecord* map) noexcept {
  void* node = map->root;
  for (uint32_t level = 0; level < map->height; ++level) node = static_cast<MemberBranch*>(node)->children[0];
  return static_cast<MemberLeaf*>(node);
}

void FreeMemberSlot(PropertyArena& arena, BindingProperty* value) noexcept { arena.FreeBytes(value, kSlotSize); }

uint32_t MemberMapDepth(const MemberMapRecord* map) noexcept { return map->root == nullptr ? 0 : map->height + 1; }

void FreeMemberNodes(PropertyArena& arena, MemberMapRecord* map) noexcept {
  if (map->root != nullptr) {
    if (map->height == 0) {
      FreeLeaf(arena, static_cast<MemberLeaf*>(map->root));
    } else {
      // Depth first, children before their branch, with the path on a stack
      // of the map's height.
      MemberSearch::Step stack[kMaxMemberMapHeight];
      uint32_t depth = 0;
      stack[depth++] = {map->root, 0};
      while (depth != 0) {
        MemberSearch::Step& top = stack[depth - 1];
        auto* branch = static_cast<MemberBranch*>(top.branch);
        if (top.child > branch->count) {
          arena.FreeBytes(branch, sizeof(MemberBranch));
          --depth;
          continue;
        }
        void* child = branch->children[top.child++];
        if (depth == map->height) {
          FreeLeaf(arena, static_cast<MemberLeaf*>(child));
        } else {
          stack[depth++] = {child, 0};
        }
      }
    }
  }
  InitMemberMap(map);
}

}  // namespace Zarn::detail
