// The generic value's own operations: lifetime, reads, setters, elements,
// members and whole-tree copies and moves. A root that owns its arena drops
// its whole tree by resetting the arena instead of walking it.
#include "values/binding_property.h"

#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "values/property_ops.h"

namespace Zarn {
namespace detail {

// Lets MemberPosition::Key in the header read a key while TextEntry is only declared there.
std::string_view MemberKeyText(const TextEntry* key) noexcept { return key->View(); }

// Any other kind gives 0 before the payload is touched, since only a structure's payload points at
// a member map.
uint32_t MemberTreeHeight(const BindingProperty& node) noexcept {
  if (node.Kind() != PropertyKind::Structure) return 0;
  return MemberMapDepth(PropertyOps::Map(node));
}

}  // namespace detail

using detail::PropertyOps;

// Each of the ten codes has a case; a code outside them, such as a raw byte cast to PropertyKind,
// leaves the switch and gets "".
const char* PropertyKindName(PropertyKind kind) noexcept {
  switch (kind) {
    case PropertyKind::Empty: return "empty";
    case PropertyKind::Bool: return "bool";
    case PropertyKind::Signed: return "signed";
    case PropertyKind::Unsigned: return "unsigned";
    case PropertyKind::Float: return "float";
    case PropertyKind::String: return "string";
    case PropertyKind::Blob: return "blob";
    case PropertyKind::Enum: return "enum";
    case PropertyKind::Collection: return "collection";
    case PropertyKind::Structure: return "structure";
  }
  return "";
}

// Compile-time checks only. On 32-bit builds they pin the payload at offset 0, the arena pointer
// at 8, the kind at 12 and the ownership flag at 13, so each node is 16 bytes.
void BindingProperty::CheckLayout() noexcept {
#if UINTPTR_MAX == 0xFFFFFFFFu
  static_assert(offsetof(BindingProperty, payload_) == 0);
  static_assert(offsetof(BindingProperty, arena_) == 8);
  static_assert(offsetof(BindingProperty, kind_) == 12);
  static_assert(offsetof(BindingProperty, ownsArena_) == 13);
#endif
  static_assert(sizeof(Payload) == 8);
}

// A function-local static, built once. It is const because every failed lookup hands out this same
// node.
const BindingProperty& BindingProperty::Empty() noexcept {
  static const BindingProperty empty;
  return empty;
}

const std::vector<uint8_t>& BindingProperty::EmptyBlob() noexcept {
  static const std::vector<uint8_t> empty;
  return empty;
}

// Elements and members give their content back to the shared arena through Clear. A root that
// never made an arena returns at once. Any other root destroys its arena with the whole tree in
// it.
BindingProperty::~BindingProperty() {
  if (!ownsArena_) {
    Clear();
    return;
  }
  if (arena_ == nullptr) return;
  // Blob bytes live on the general heap and must be freed one by one; all
  // else dies with the arena.
  if (arena_->LiveBlobCount() != 0) PropertyOps::ReleaseContent(arena_, kind_, payload_.record);
  PropertyArena::Destroy(arena_);
}

// Delegating to the default constructor makes this an empty root that owns its arena, so the copy
// builds a tree of its own.
BindingProperty::BindingProperty(const BindingProperty& other) : BindingProperty() { CopyFrom(other); }

// Starts as an owning root: if other owns its arena too, TakeFrom swaps the trees; otherwise it
// deep-copies.
BindingProperty::BindingProperty(BindingProperty&& other) noexcept : BindingProperty() { TakeFrom(other); }

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
  CopyFrom(other);
  return *this;
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) noexcept {
  TakeFrom(other);
  return *this;
}

// Only roots can lack an arena: elements and members get their root's arena from the private
// constructor. A root's arena starts with the small first region.
PropertyArena& BindingProperty::EnsureArena() {
  if (arena_ == nullptr) {
    assert(ownsArena_);
    arena_ = PropertyArena::Create(detail::kRecordSizes, PropertyArena::kSmallFirstRegion);
  }
  return *arena_;
}

// Changes nothing for elements, members, or roots that already have an arena. Otherwise the first
// region and the text reserve are sized from the input length.
void BindingProperty::PrepareArena(size_t inputSize) {
  if (!ownsArena_ || arena_ != nullptr) return;
  arena_ = PropertyArena::Create(detail::kRecordSizes, PropertyArena::FirstRegionFor(inputSize));
  arena_->ReserveTexts(PropertyArena::TextsFor(inputSize));
}

// Strings count bytes, blobs count vector bytes, and containers read the size kept in their
// record. For example, a structure with three members gives 3.
size_t BindingProperty::Size() const noexcept {
  switch (kind_) {
    case PropertyKind::Empty: return 0;
    case PropertyKind::Bool:
    case PropertyKind::Signed:
    case PropertyKind::Unsigned:
    case PropertyKind::Float:
    case PropertyKind::Enum:
      return 1;
    case PropertyKind::String: return PropertyOps::Text(*this)->length;
    case PropertyKind::Blob: return static_cast<const std::vector<uint8_t>*>(payload_.record)->size();
    case PropertyKind::Collection: return PropertyOps::Sequence(*this)->size;
    case PropertyKind::Structure: return PropertyOps::Map(*this)->size;
  }
  return 0;
}

// The float test is an IEEE comparison, so -0.0 counts as default and NaN does not.
bool BindingProperty::IsDefault() const noexcept {
  switch (kind_) {
    case PropertyKind::Empty: return true;
    case PropertyKind::Bool: return !payload_.boolValue;
    case PropertyKind::Signed: return payload_.signedValue == 0;
    case PropertyKind::Unsigned: return payload_.unsignedValue == 0;
    case PropertyKind::Float: return payload_.floatValue == 0.0;
    case PropertyKind::Enum: return static_cast<const detail::EnumRecord*>(payload_.record)->value == 0;
    case PropertyKind::String:
    case PropertyKind::Blob:
    case PropertyKind::Collection:
    case PropertyKind::Structure:
      return Size() == 0;
  }
  return true;
}

// The kind must match exactly: a Signed node holding 5, read with GetUnsigned, gives the fallback.
bool BindingProperty::GetBool(bool fallback) const noexcept {
  return kind_ == PropertyKind::Bool ? payload_.boolValue : fallback;
}
int64_t BindingProperty::GetSigned(int64_t fallback) const noexcept {
  return kind_ == PropertyKind::Signed ? payload_.signedValue : fallback;
}
uint64_t BindingProperty::GetUnsigned(uint64_t fallback) const noexcept {
  return kind_ == PropertyKind::Unsigned ? payload_.unsignedValue : fallback;
}
double BindingProperty::GetFloat(double fallback) const noexcept {
  return kind_ == PropertyKind::Float ? payload_.floatValue : fallback;
}
// Falling back to the shared empty text keeps even a non-string result NUL-terminated.
std::string_view BindingProperty::GetString() const noexcept {
  return GetString(SharedEmptyText()->View());
}
std::string_view BindingProperty::GetString(std::string_view fallback) const noexcept {
  return kind_ == PropertyKind::String ? PropertyOps::Text(*this)->View() : fallback;
}
const std::vector<uint8_t>& BindingProperty::GetBlob(const std::vector<uint8_t>& fallback) const noexcept {
  return kind_ == PropertyKind::Blob ? *static_cast<const std::vector<uint8_t>*>(payload_.record) : fallback;
}
EnumValue BindingProperty::GetEnum(EnumValue fallback) const noexcept {
  if (kind_ != PropertyKind::Enum) return fallback;
  const auto* record = static_cast<const detail::EnumRecord*>(payload_.record);
  return {record->value, record->type};
}

// Scalars hold no record. A root holding a collection or structure with no live blobs resets the
// arena, which frees every record under it at once. Strings, enums, blobs, non-root nodes and
// trees with blobs go through ReleaseContent. The arena itself always stays.
void BindingProperty::Clear() noexcept {
  if (detail::HasRecord(kind_)) {
    // A root's arena holds nothing but this tree: drop it whole, unless blob
    // bytes on the general heap need freeing one by one.
    if (ownsArena_ && detail::IsContainer(kind_) && arena_->LiveBlobCount() == 0) {
      arena_->Reset();
    } else {
      PropertyOps::ReleaseContent(arena_, kind_, payload_.record);
    }
  }
  // Zeroing the whole payload leaves no old record pointer behind a scalar's bytes.
  kind_ = PropertyKind::Empty;
  payload_.unsignedValue = 0;
}

// Clear before the new payload, so any record is released while kind_ still names it.
void BindingProperty::SetBool(bool value) noexcept {
  Clear();
  payload_.boolValue = value;
  kind_ = PropertyKind::Bool;
}
void BindingProperty::SetSigned(int64_t value) noexcept {
  Clear();
  payload_.signedValue = value;
  kind_ = PropertyKind::Signed;
}
void BindingProperty::SetUnsigned(uint64_t value) noexcept {
  Clear();
  payload_.unsignedValue = value;
  kind_ = PropertyKind::Unsigned;
}
void BindingProperty::SetFloat(double value) noexcept {
  Clear();
  payload_.floatValue = value;
  kind_ = PropertyKind::Float;
}

// A null pointer is treated as the empty text.
void BindingProperty::SetString(const char* text) {
  SetString(text == nullptr ? std::string_view() : std::string_view(text));
}

void BindingProperty::SetString(std::string_view text) {
  if (arena_ != nullptr) {
    // A hit reuses the entry. If the node already holds that same entry, counting before Discard
    // keeps Discard from releasing the entry that is about to be installed again.
    if (TextEntry* known = arena_->FindRecent(text)) {
      // The old content may hold the only other reference: count first.
      ++known->count;
      PropertyOps::Discard(*this);
      PropertyOps::Install(*this, PropertyKind::String, known);
      return;
    }
  }
  const uint32_t hash = Fnv1aHash(text);
  // The empty text uses the shared entry, so SetString("") on a fresh root creates no arena.
  if (text.empty()) {
    Clear();
    PropertyOps::Install(*this, PropertyKind::String, SharedEmptyText());
    return;
  }
  // Interned before the old content goes, since text may lie inside it.
  TextEntry* entry = EnsureArena().Intern(text, hash);
  // Discard runs only after interning, so if interning throws the node keeps its old value.
  PropertyOps::Discard(*this);
  PropertyOps::Install(*this, PropertyKind::String, entry);
}

void BindingProperty::SetBlob(const uint8_t* bytes, size_t count) {
  // A count no vector can hold (a host record's, say) is refused before the
  // range's end is even formed.
  if (count > static_cast<size_t>(PTRDIFF_MAX)) throw std::length_error("blob larger than the address space");
  // The new record is built before Discard. That way the bytes may come from this node's old blob,
  // and a failure leaves the node as it was.
  void* record = PropertyOps::NewBlob(EnsureArena(), bytes, bytes + count);
  PropertyOps::Discard(*this);
  PropertyOps::Install(*this, PropertyKind::Blob, record);
}

void BindingProperty::SetBlob(std::vector<uint8_t>&& bytes) {
  // Same order as the copying overload: a new record first, then the old content goes.
  void* record = PropertyOps::NewBlob(EnsureArena(), std::move(bytes));
  PropertyOps::Discard(*this);
  PropertyOps::Install(*this, PropertyKind::Blob, record);
}

void BindingProperty::SetEnum(int32_t value, const StaticTypeId* type) {
  // Unlike SetBlob this clears first, since the value and type pointer cannot point into the old
  // content.
  Clear();
  auto* record = static_cast<detail::EnumRecord*>(EnsureArena().enums.Allocate());
  record->value = value;
  record->type = type;
  PropertyOps::Install(*this, PropertyKind::Enum, record);
}

void BindingProperty::MakeCollection() {
  // An existing collection keeps its elements.
  if (kind_ == PropertyKind::Collection) return;
  Clear();
  PropertyOps::Install(*this, PropertyKind::Collection, PropertyOps::NewSequence(EnsureArena()));
}

void BindingProperty::MakeStructure() {
  if (kind_ == PropertyKind::Structure) return;
  Clear();
  PropertyOps::Install(*this, PropertyKind::Structure, PropertyOps::NewMap(EnsureArena()));
}

// Example: with 2 elements, At(5) grows the capacity to at least 6, creates elements 2 through 5,
// sets the size to 6 and returns element 5. The kMaxElements test comes before any growth.
BindingProperty& BindingProperty::At(size_t index) {
  MakeCollection();
  detail::SequenceRecord* sequence = PropertyOps::Sequence(*this);
  if (index >= sequence->size) {
    if (index >= detail::kMaxElements) throw std::bad_alloc();
    if (index >= sequence->capacity) PropertyOps::GrowSequence(*arena_, sequence, uint64_t{index} + 1);
    for (size_t fill = sequence->size; fill <= index; ++fill) {
      // Each new element is a non-owning node on the tree's arena.
      PropertyOps::InitElement(sequence->data + fill, arena_);
    }
    sequence->size = static_cast<uint32_t>(index + 1);
  }
  return sequence->data[index];
}

const BindingProperty& BindingProperty::ElementAt(size_t index) const noexcept {
  if (kind_ != PropertyKind::Collection) return Empty();
  const detail::SequenceRecord* sequence = PropertyOps::Sequence(*this);
  return index < sequence->size ? sequence->data[index] : Empty();
}

// Grows only when full, asking for size + 1 computed in 64 bits. The new element is made empty on
// the tree's arena.
BindingProperty& BindingProperty::Append() {
  MakeCollection();
  detail::SequenceRecord* sequence = PropertyOps::Sequence(*this);
  if (sequence->size == sequence->capacity) {
    PropertyOps::GrowSequence(*arena_, sequence, uint64_t{sequence->size} + 1);
  }
  BindingProperty* element = sequence->data + sequence->size++;
  PropertyOps::InitElement(element, arena_);
  return *element;
}

// Does not turn other kinds into a collection. A count past kMaxElements is dropped, and the
// narrowing cast applies only below that bound.
void BindingProperty::Reserve(size_t count) {
  if (kind_ != PropertyKind::Collection) return;
  detail::SequenceRecord* sequence = PropertyOps::Sequence(*this);
  // Only a hint: a count no array can hold is left to the appends.
  if (count <= sequence->capacity || count > detail::kMaxElements) return;
  PropertyOps::SetCapacity(*arena_, sequence, static_cast<uint32_t>(count));
}

// A recent entry's stored hash is reused; otherwise the name is hashed up to its first NUL.
BindingProperty& BindingProperty::Member(std::string_view name) {
  // A key seen lately needs neither cutting nor hashing.
  TextEntry* const known = arena_ != nullptr ? arena_->FindRecent(name) : nullptr;
  const uint32_t hash = known != nullptr ? known->hash : HashUpToNul(name);
  if (kind_ != PropertyKind::Structure) {
    // The new map, key and member are made before the old content goes,
    // since name may lie inside it.
    PropertyArena& arena = EnsureArena();
    detail::MemberMapRecord* map = PropertyOps::NewMap(arena);
    TextEntry* key = nullptr;
    BindingProperty* value;
    try {
      key = arena.Intern(name, hash);
      detail::MemberSearch search;
      detail::SearchMember(map, name, key, search);
      value = detail::InsertMember(arena, map, search, key);
    } catch (...) {
      // Undoes the key and the map so that a throw leaves the node as it was, then rethrows.
      if (key != nullptr) arena.ReleaseText(key);
      arena.memberMaps.Free(map);
      throw;
    }
    PropertyOps::InitElement(value, &arena);
    PropertyOps::Discard(*this);
    PropertyOps::Install(*this, PropertyKind::Structure, map);
    return *value;
  }
  // The known entry is passed along so an existing text is not interned again.
  bool isInserted;
  return *PropertyOps::FindOrInsertMember(*arena_, PropertyOps::Map(*this), name, hash, isInserted, known);
}

// Every key of a tree is interned in its arena. If no text entry matches the name, no member can
// match, and the map is never searched.
const BindingProperty& BindingProperty::FindMember(std::string_view name) const noexcept {
  if (kind_ != PropertyKind::Structure) return Empty();
  const TextEntry* known = arena_->FindRecent(name);
  if (known == nullptr) known = arena_->FindText(name, HashUpToNul(name));
  if (known == nullptr) return Empty();  // no key of this tree has that text
  detail::MemberSearch search;
  const BindingProperty* value = detail::SearchMember(PropertyOps::Map(*this), name, known, search);
  return value != nullptr ? *value : Empty();
}

// The default position has a null leaf and equals MemberEnd. Iteration starts at the first leaf
// and follows each leaf's next.
BindingProperty::ConstMemberIterator BindingProperty::MemberBegin() const noexcept {
  if (kind_ != PropertyKind::Structure) return {};
  return ConstMemberIterator(detail::FirstMemberLeaf(PropertyOps::Map(*this)));
}

BindingProperty::MemberIterator BindingProperty::MemberBegin() noexcept {
  if (kind_ != PropertyKind::Structure) return {};
  return MemberIterator(detail::FirstMemberLeaf(PropertyOps::Map(*this)));
}

// Both are roots, so ownsArena_ needs no swap. other receives this node's old content and arena,
// and Clear releases that content while other keeps the arena.
void BindingProperty::TakeFrom(BindingProperty& other) {
  if (&other == this) return;
  if (ownsArena_ && other.ownsArena_) {
    std::swap(payload_, other.payload_);
    std::swap(arena_, other.arena_);
    std::swap(kind_, other.kind_);
    other.Clear();
    return;
  }
  Assign(other, &other);
}

void BindingProperty::CopyFrom(const BindingProperty& other) {
  if (&other == this) return;
  Assign(other, nullptr);
}

// Different arenas mean separate trees, so clearing this node first cannot touch source, and a
// root may reset its arena before the copy.
void BindingProperty::Assign(const BindingProperty& source, BindingProperty* sourceToClear) {
  if (arena_ == nullptr || source.arena_ != arena_) {
    // source lies in another tree: this node may be emptied first, which lets
    // a root reuse its arena from scratch.
    Clear();
    PropertyOps::CopyContent(*this, source, nullptr);
    if (sourceToClear != nullptr) sourceToClear->Clear();
    return;
  }
  // The same tree: source may lie inside this node's content, or this node
  // inside source. Copy first, then let the old content go.
  BindingProperty fresh(arena_);
  const bool sourceHoldsThis = PropertyOps::CopyContent(fresh, source, this);
  if (sourceToClear != nullptr) {
    // Example: this is element 0 of the collection source. Clearing source destroys element 0, so
    // the copy is freed and nothing is kept.
    if (sourceHoldsThis) {
      // Clearing the source destroys this node; the copy has no home.
      fresh.Clear();
      sourceToClear->Clear();
      return;
    }
    sourceToClear->Clear();
  }
  // The swap leaves the old content in fresh, and fresh's destructor releases it through Clear.
  std::swap(payload_, fresh.payload_);
  std::swap(kind_, fresh.kind_);
  // fresh, not owning the arena, releases the old content as it goes.
}

BindingResult& BindingResult::operator=(BindingResult&& other) noexcept {
  // The flag is copied before TakeFrom; other's flag is left as it was.
  succeeded_ = other.succeeded_;
  TakeFrom(other);
  return *this;
}

BindingResult& BindingResult::operator=(const BindingResult& other) {
  succeeded_ = other.succeeded_;
  CopyFrom(other);
  return *this;
}

BindingResult& BindingResult::operator=(const BindingProperty& value) {
  // Assigning a plain value always marks success.
  succeeded_ = true;
  CopyFrom(value);
  return *this;
}

void BindingResult::SetError(std::string_view message) {
  // The message may be this result's own text, which Clear releases.
  const std::string text(message);
  Clear();
  succeeded_ = false;
  // Member makes the cleared node a structure whose only member is "error".
  Member("error").SetString(std::string_view(text));
}

// A missing or non-string "error" member also yields the shared empty text, through GetString().
std::string_view BindingResult::Error() const noexcept {
  if (succeeded_) return SharedEmptyText()->View();
  return FindMember("error").GetString();
}

}  // namespace Zarn
