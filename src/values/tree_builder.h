// TreeBuilder: builds a BindingProperty tree from a stream of events (value,
// key, start and end of a container), the way the wire-format readers
// produce them, faster than the same calls on BindingProperty.
//
// The result is exactly the tree that these operations give: each value
// event goes into the current node, which is the member chosen by the last
// Key (Member) inside a structure, the root at the top level, and inside a
// collection a new element (Append), or, when a repeated value re-opened an
// existing collection in Repeats::Overwrite, first the old elements from
// index 0 on (At) and new ones after them. A start event makes the node a
// structure or collection with MakeStructure or MakeCollection, so an
// existing one keeps its content; a repeated key therefore merges an object
// into the earlier one. What else a value does to a node that already holds
// one is the builder's mode:
//   Repeats::Merge (JSON): null leaves the node as it is; an array appends
//     its elements to an earlier array; a scalar replaces the old value.
//   Repeats::Overwrite (MessagePack): null empties the node (Clear); an
//     array writes its elements over the earlier array's from index 0 on,
//     each as a repeated value in turn, and keeps any further old elements;
//     a scalar replaces the old value.
// New nodes are the same in both modes.
//
// What makes it faster: elements of open collections wait on one scratch
// stack and move into an array of exactly their number when the collection
// ends, so no element array is grown step by step; nodes known to be new are
// written directly instead of through the clearing setters; keys go into the
// member map without a second lookup; and texts seen before are taken from
// the arena's cache of recent entries (PropertyArena::FindRecent), so that
// only new texts are hashed byte by byte.
//
//   BindingResult result;
//   TreeBuilder builder(result);
//   builder.StartCollection(); builder.Unsigned(1); builder.EndCollection();
//
// The builder keeps no limit of its own on nesting: a reader checks Depth()
// before each start event (kMaxNestingDepth in formats/reader_limits.h). Its
// own work never recurses, at any depth.
//
// The builder and its tree belong to one thread. The tree is complete only
// after the last end event (or after the builder is destroyed, which closes
// whatever is still open); until then the root must not be read or changed
// except through the builder.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "values/binding_property.h"
#include "values/property_arena.h"

namespace Zarn {

class TreeBuilder {
 public:
  // What a value does to a node that already holds one (see above).
  enum class Repeats : uint8_t { Merge, Overwrite };

  // root: the node the top-level value goes into; usually a new, empty root.
  explicit TreeBuilder(BindingProperty& root, Repeats repeats = Repeats::Merge) noexcept;
  // Closes every container still open, so that the tree is whole (and can
  // be cleared as usual) even when the input stopped halfway.
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Value events. String keeps every byte of the text, NULs included;
  // StringUpToNul takes the text up to its first NUL (JSON's rule); Blob
  // copies count bytes. The allocating calls throw std::bad_alloc on
  // exhaustion.
  void Null() { Put(PropertyKind::Empty, 0); }
  void Bool(bool value) { Put(PropertyKind::Bool, value ? 1 : 0); }
  void Signed(int64_t value) { Put(PropertyKind::Signed, static_cast<uint64_t>(value)); }
  void Unsigned(uint64_t value) { Put(PropertyKind::Unsigned, value); }
  void Float(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(PropertyKind::Float, bits);
  }
  void String(std::string_view text) { PutText<false>(text); }
  void StringUpToNul(std::string_view text) { PutText<true>(text); }
  void Blob(const uint8_t* bytes, size_t count);

  // Container events. Key is valid only directly inside a structure; each
  // end event must match the innermost open container. A key is cut at its
  // first NUL.
  void StartStructure();
  void Key(std::string_view name);
  void EndStructure();
  void StartCollection() {
    if (elementArena_ != nullptr && scratchCount_ != scratchCapacity_ && frameCount_ != frameCapacity_) {
      StartElementCollection();
      return;
    }
    StartCollectionSlow();
  }
  void EndCollection() {
    assert(frameCount_ != 0 && frames_[frameCount_ - 1].isCollection);
    CloseCollection();
  }

  // Containers open now.
  size_t Depth() const noexcept { return frameCount_; }

 private:
  struct Frame {
    void* record;  // the container's sequence or member-map record
    // What elementArena_ is while this frame is the innermost: the tree's
    // arena when the next value is a new element, else null.
    PropertyArena* elementArena;
    uint32_t start;  // collections: first scratch element of this one
    // Collections re-opened in Repeats::Overwrite: the next old element to
    // write over, and how many there are.
    uint32_t next;
    uint32_t oldSize;
    bool isCollection;
    // Structures the builder made: their members wait on the pending stack
    // from keyStart on, kept in key order, and become the map when the
    // structure ends.
    bool isPendingMap;
    uint32_t keyStart;
  };
  // A member waiting for its structure to end, with the first four bytes of
  // its key, big-endian and zero-padded, which order most keys at once.
  struct PendingMember {
    detail::MemberEntry entry;
    uint32_t prefix;
  };

  // A string event: in line like Put, else through StringSlow.
  template <bool kUpToNul>
  void PutText(std::string_view text) {
    BindingProperty* node;
    if (elementArena_ != nullptr && scratchCount_ != scratchCapacity_) {
      node = scratch_ + scratchCount_++;
      node->payload_.unsignedValue = 0;
      node->arena_ = elementArena_;
      node->kind_ = PropertyKind::Empty;
      node->ownsArena_ = false;
    } else if (freshMember_ != nullptr) {
      node = freshMember_;
      freshMember_ = nullptr;
    } else {
      StringSlow(text, kUpToNul);
      return;
    }
    // Empty until the text is in: interning may throw.
    node->payload_.record = kUpToNul ? node->arena_->InternUpToNul(text) : node->arena_->InternWhole(text);
    node->kind_ = PropertyKind::String;
  }

  // A scalar event (bits: the payload as stored, bool in the lowest byte).
  // New elements of a collection, by far the most frequent case, are
  // written here in line; everything else goes through PutSlow.
  // A new member just made by Key is the other in-line case.
  void Put(PropertyKind kind, uint64_t bits) {
    if (elementArena_ != nullptr) {
      if (scratchCount_ != scratchCapacity_) {
        BindingProperty* element = scratch_ + scratchCount_++;
        element->payload_.unsignedValue = bits;
        element->arena_ = elementArena_;
        element->kind_ = kind;
        element->ownsArena_ = false;
        return;
      }
    } else if (freshMember_ != nullptr) {
      BindingProperty* member = freshMember_;
      freshMember_ = nullptr;
      member->payload_.unsignedValue = bits;
      member->kind_ = kind;
      return;
    }
    PutSlow(kind, bits);
  }
  void PutSlow(PropertyKind kind, uint64_t bits);
  // A new collection as a new element, with room on both stacks.
  void StartElementCollection();
  void StartCollectionSlow();
  void StringSlow(std::string_view text, bool upToNul);
  // The node the next value event writes into; sets isFresh_, which tells
  // whether it is known to be empty and new.
  BindingProperty& Next();
  // The node a container starts in: a new element, the member just added
  // (both fresh), or Next()'s node, fresh as Next() says.
  BindingProperty& ContainerNode(bool& isFresh);
  PropertyArena* TreeArena() const noexcept { return root_->arena_; }
  void GrowScratch();
  void GrowFrames();
  void CloseCollection();
  // The pending members of frame become its map; on failure they are given
  // back and the map stays empty. Either way frame is pending no more.
  void FinishPendingMap(Frame& frame);
  void ReleasePending(uint32_t from) noexcept;
  // Room for one more pending member.
  void ReservePending();

  BindingProperty* root_;
  // Outside collections: the node the next value goes into (the root, or
  // the member Key chose), and that node again while it is a member that
  // Key has just made, until a value event takes it.
  BindingProperty* current_;
  BindingProperty* freshMember_ = nullptr;
  bool isFresh_ = false;
  Repeats repeats_;
  Frame* frames_;
  uint32_t frameCount_ = 0;
  uint32_t frameCapacity_;
  // The tree's arena while the next value is a new element of the innermost
  // open collection, else null.
  PropertyArena* elementArena_ = nullptr;
  // New elements of the open collections: inline room for small bodies,
  // the heap beyond.
  static constexpr uint32_t kInlineScratch = 16;
  BindingProperty* scratch_;
  uint32_t scratchCount_ = 0;
  uint32_t scratchCapacity_ = kInlineScratch;
  static constexpr uint32_t kInlineFrames = 32;
  Frame inlineFrames_[kInlineFrames];
  // Members of the open structures the builder made, innermost last: inline
  // room for small bodies, the heap beyond. A structure holds at most
  // kMaxPendingMembers here; beyond that its members go into its map at once.
  static constexpr uint32_t kInlinePending = 64;
  static constexpr uint32_t kMaxPendingMembers = 128;
  PendingMember* pending_;
  uint32_t pendingCount_ = 0;
  uint32_t pendingCapacity_ = kInlinePending;
  PendingMember inlinePending_[kInlinePending];
  alignas(BindingProperty) unsigned char inlineScratch_[kInlineScratch * sizeof(BindingProperty)];
};

}  // namespace Zarn
