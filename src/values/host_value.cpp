// Conversion between host records and BindingProperty trees, and the release
// of host records. Each walk keeps one frame per open collection or
// structure on a stack that lives inline for shallow trees and in tracked
// heap memory beyond, so depth costs memory, never the thread's stack.
#include "values/host_value.h"

#include <cstring>
#include <new>
#include <string>

#include "binding/binding_registry.h"
#include "plugin/memory.h"
#include "util/format.h"
#include "util/inline_stack.h"
#include "values/binding_property.h"

namespace Zarn {
namespace {

constexpr const char* kIncompatibleKind =
    "Couldn't assign value to '%1' of type object because the input is of an incompatible type '%2'.";
constexpr const char* kOutOfMemory = "Couldn't assign value to '%1' because memory ran out.";

// Each walk keeps one frame per open container; a walk that cannot grow
// its stack stops and says so.
template <typename Frame>
using WalkStack = InlineStack<Frame>;

bool IsHostKind(int32_t code) noexcept { return code >= 0 && code <= 10; }

// Copies count bytes into a new tracked block with a NUL after them.
char* CopyText(const char* text, size_t length) noexcept {
  auto* copy = static_cast<char*>(Memory::Allocate(length + 1));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The block a tree from ToHostValueBlock lives in: its root's part.
void* HostValueBlock(const HostValue& root) noexcept {
  switch (root.kind) {
    case static_cast<int32_t>(HostKind::String):
      return const_cast<char*>(root.text.text);
    case static_cast<int32_t>(HostKind::Blob):
      return const_cast<uint8_t*>(root.blob.bytes);
    case static_cast<int32_t>(HostKind::Collection):
      return root.collection.elements;
    case static_cast<int32_t>(HostKind::Structure):
      return root.structure.entries;
    default:
      return nullptr;
  }
}

bool IsCollection(const HostValue& node) noexcept {
  return node.kind == static_cast<int32_t>(HostKind::Collection);
}
// Elements of a collection, entries of a structure.
uint32_t ChildCount(const HostValue& node) noexcept {
  return IsCollection(node) ? node.collection.count : node.structure.count;
}

template <typename... Arguments>
void Fail(HostResult& result, const char* pattern, const Arguments&... arguments) noexcept {
  ReleaseHostValue(result.value);
  Memory::Free(result.errorText);
  result.errorText = nullptr;
  result.failed = 1;
  try {
    const std::string message = Format(pattern, arguments...);
    result.errorText = CopyText(message.data(), message.size());
  } catch (const std::bad_alloc&) {
    // failed without a text: the flag is what callers act on
  }
}

// --- Host record into tree ---

struct InFrame {
  const HostValue* source;  // kind 9 or 10
  BindingProperty* target;  // stays put: only the top frame's node grows
  uint32_t next;            // index of the next element or entry
};

// Converts a scalar into target, or opens a container and pushes its frame.
// Returns false for a kind outside the table; target is then untouched.
// Throws std::bad_alloc when the tree cannot grow.
bool Visit(const HostValue& source, BindingProperty& target, WalkStack<InFrame>& stack) {
  if (!IsHostKind(source.kind)) return false;
  switch (static_cast<HostKind>(source.kind)) {
    case HostKind::Empty:
      target.Clear();
      return true;
    case HostKind::Bool:
      target.SetBool(source.boolValue != 0);
      return true;
    case HostKind::Signed:
      target.SetSigned(source.signedValue);
      return true;
    case HostKind::Unsigned:
      target.SetUnsigned(source.unsignedValue);
      return true;
    case HostKind::Float:
      target.SetFloat(source.floatValue);
      return true;
    case HostKind::StringView:
    case HostKind::String:
      // Up to the NUL: the length field is not trusted.
      target.SetString(source.text.text);
      return true;
    case HostKind::BlobView:
    case HostKind::Blob:
      if (source.blob.bytes == nullptr) {
        target.SetBlob(nullptr, 0);
      } else {
        target.SetBlob(source.blob.bytes, source.blob.count);
      }
      return true;
    case HostKind::Collection:
      // Cleared first, so the result holds this collection only.
      target.Clear();
      target.MakeCollection();
      if (source.collection.elements != nullptr && source.collection.count != 0) {
        target.Reserve(source.collection.count);
        if (!stack.TryPush({&source, &target, 0})) throw std::bad_alloc();
      }
      return true;
    case HostKind::Structure:
      target.Clear();
      target.MakeStructure();
      if (source.structure.entries != nullptr && source.structure.count != 0) {
        if (!stack.TryPush({&source, &target, 0})) throw std::bad_alloc();
      }
      return true;
  }
  return false;
}

// --- Tree into host record ---

struct OutFrame {
  const BindingProperty* source;  // collection or structure
  HostValue* target;              // its array is allocated and zeroed
  uint32_t next;                  // index of the next element or entry
  BindingProperty::ConstMemberIterator member;  // structures: the next member
};

// Bytes that a record tree's parts take in one block: arrays 4-aligned,
// texts with their NUL, bytes as they are.
constexpr size_t kHostArrayAlignment = 4;
size_t AlignArray(size_t size) noexcept { return (size + kHostArrayAlignment - 1) & ~(kHostArrayAlignment - 1); }

struct MeasureFrame {
  const BindingProperty* source;  // collection or structure
  uint32_t next;
  BindingProperty::ConstMemberIterator member;
};

// What ToHostValue would allocate for input, all parts laid end to end as
// OutWalk lays them into one block; 0 when nothing.
size_t MeasureHostTree(const BindingProperty& input, const BindingRegistry* registry, bool& isMeasured) noexcept {
  WalkStack<MeasureFrame> stack;
  size_t total = 0;
  const auto visit = [&](const BindingProperty& node) {
    switch (node.Kind()) {
      case PropertyKind::String:
        total += node.GetString().size() + 1;
        return;
      case PropertyKind::Blob:
        total += node.GetBlob().size();
        return;
      case PropertyKind::Enum: {
        const EnumValue value = node.GetEnum();
        const char* name = registry == nullptr ? nullptr : registry->EnumeratorName(value.type, value.value);
        if (name != nullptr) total += std::strlen(name) + 1;
        return;
      }
      case PropertyKind::Collection:
      case PropertyKind::Structure: {
        const size_t count = node.Size();
        if (count == 0) return;
        total = AlignArray(total) +
                count * (node.Kind() == PropertyKind::Collection ? sizeof(HostValue) : sizeof(HostMemberEntry));
        if (!stack.TryPush({&node, 0, node.MemberBegin()})) isMeasured = false;
        return;
      }
      default:
        return;
    }
  };
  isMeasured = true;
  visit(input);
  while (!stack.IsEmpty() && isMeasured) {
    MeasureFrame& top = stack.Top();
    const BindingProperty& source = *top.source;
    if (top.next == source.Size()) {
      stack.Pop();
      continue;
    }
    const uint32_t index = top.next++;
    if (source.Kind() == PropertyKind::Collection) {
      visit(source.ElementAt(index));  // may push: top is not used after this
    } else {
      const BindingProperty::ConstMemberIterator member = top.member;
      ++top.member;
      total += member.Key().size() + 1;
      visit(member.Value());
    }
  }
  return total;
}

class OutWalk {
 public:
  explicit OutWalk(const BindingRegistry* registry) noexcept : registry_(registry) {}
  // Every part comes from the size bytes at block instead of one allocation
  // each; block is the first part's memory, the root's own.
  OutWalk(const BindingRegistry* registry, unsigned char* block, size_t size) noexcept
      : registry_(registry), block_(block), size_(size), hasBlock_(true) {}

  bool Run(HostValue& output, const BindingProperty& input) noexcept {
    Visit(output, input);
    while (!stack_.IsEmpty()) {
      OutFrame& top = stack_.Top();
      if (top.next == ChildCount(*top.target)) {
        stack_.Pop();
        continue;
      }
      const uint32_t index = top.next++;
      if (IsCollection(*top.target)) {
        const BindingProperty& element = top.source->ElementAt(index);
        HostValue& slot = top.target->collection.elements[index];
        Visit(slot, element);  // may push: top is not used after this
      } else {
        const BindingProperty::ConstMemberIterator member = top.member;
        ++top.member;
        HostMemberEntry& entry = top.target->structure.entries[index];
        char* copy = TakeText(member.Key());
        if (copy != nullptr) {
          entry.key = copy;
          entry.ownsKey = 1;
        } else {
          entry.key = "";  // never freed: ownsKey stays 0
          completed_ = false;
        }
        Visit(entry.value, member.Value());
      }
    }
    return completed_;
  }

 private:
  // size bytes from the block, or a new tracked block without one.
  void* Take(size_t size, bool isArray) noexcept {
    if (!hasBlock_) return Memory::Allocate(size);
    const size_t offset = isArray ? AlignArray(used_) : used_;
    if (offset > size_ || size > size_ - offset) return nullptr;  // the measure was wrong: an empty node
    used_ = offset + size;
    return block_ + offset;
  }

  char* TakeText(std::string_view text) noexcept {
    auto* copy = static_cast<char*>(Take(text.size() + 1, false));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
  }

  template <typename Record>
  Record* AllocateZeroed(size_t count) noexcept {
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / sizeof(Record)) return nullptr;
    void* block = Take(count * sizeof(Record), true);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, count * sizeof(Record));
    return static_cast<Record*>(block);
  }

  void SetOwnedText(HostValue& target, std::string_view text) noexcept {
    char* copy = TakeText(text);
    if (copy == nullptr) {
      completed_ = false;
      return;  // stays empty
    }
    target.kind = static_cast<int32_t>(HostKind::String);
    target.text.text = copy;
    target.text.length = static_cast<uint32_t>(text.size());
  }

  // target is zeroed: a fresh array's slot, or the output released first.
  void Visit(HostValue& target, const BindingProperty& source) noexcept {
    switch (source.Kind()) {
      case PropertyKind::Empty:
        return;
      case PropertyKind::Bool:
        target.kind = static_cast<int32_t>(HostKind::Bool);
        target.boolValue = source.GetBool() ? 1 : 0;
        return;
      case PropertyKind::Signed:
        target.kind = static_cast<int32_t>(HostKind::Signed);
        target.signedValue = source.GetSigned();
        return;
      case PropertyKind::Unsigned:
        target.kind = static_cast<int32_t>(HostKind::Unsigned);
        target.unsignedValue = source.GetUnsigned();
        return;
      case PropertyKind::Float:
        target.kind = static_cast<int32_t>(HostKind::Float);
        target.floatValue = source.GetFloat();
        return;
      case PropertyKind::String:
        SetOwnedText(target, source.GetString());
        return;
      case PropertyKind::Blob: {
        const std::vector<uint8_t>& bytes = source.GetBlob();
        uint8_t* copy = nullptr;
        if (!bytes.empty()) {
          copy = static_cast<uint8_t*>(Take(bytes.size(), false));
          if (copy == nullptr) {
            completed_ = false;
            return;
          }
          std::memcpy(copy, bytes.data(), bytes.size());
        }
        target.kind = static_cast<int32_t>(HostKind::Blob);
        target.blob.bytes = copy;
        target.blob.count = static_cast<uint32_t>(bytes.size());
        return;
      }
      case PropertyKind::Enum: {
        const EnumValue value = source.GetEnum();
        const char* name = registry_ == nullptr ? nullptr : registry_->EnumeratorName(value.type, value.value);
        if (name != nullptr) {
          SetOwnedText(target, name);
        } else {
          target.kind = static_cast<int32_t>(HostKind::Signed);
          target.signedValue = value.value;
        }
        return;
      }
      case PropertyKind::Collection:
        OpenContainer<HostValue>(target, source, HostKind::Collection);
        return;
      case PropertyKind::Structure:
        OpenContainer<HostMemberEntry>(target, source, HostKind::Structure);
        return;
    }
  }

  template <typename Record>
  void OpenContainer(HostValue& target, const BindingProperty& source, HostKind kind) noexcept {
    const size_t count = source.Size();
    Record* records = AllocateZeroed<Record>(count);
    if (count != 0 && records == nullptr) {
      completed_ = false;
      return;  // stays empty
    }
    target.kind = static_cast<int32_t>(kind);
    // Both payloads are {pointer, count}; the array is linked in before any
    // element is written, so a walk cut short still leaves a releasable tree.
    if constexpr (std::is_same_v<Record, HostValue>) {
      target.collection.elements = records;
      target.collection.count = static_cast<uint32_t>(count);
    } else {
      target.structure.entries = records;
      target.structure.count = static_cast<uint32_t>(count);
    }
    if (count == 0) return;
    if (!stack_.TryPush({&source, &target, 0, source.MemberBegin()})) {
      // No room to walk below: give the array back rather than leave zeroed
      // elements that would pass for empty values.
      ReleaseHostValue(target);
      completed_ = false;
    }
  }

  const BindingRegistry* registry_;
  unsigned char* block_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  bool hasBlock_ = false;
  WalkStack<OutFrame> stack_;
  bool completed_ = true;
};

// --- Release ---

struct ReleaseFrame {
  HostValue* node;  // kind 9 or 10, children not yet released from next on
  uint32_t next;
};

// Frees a leaf's payload and zeroes it; a container with children is pushed
// instead (or, when the stack cannot grow, abandoned: its record is zeroed
// and its memory stays allocated, the only safe choice without a stack).
void ReleaseNode(HostValue& node, WalkStack<ReleaseFrame>& stack) noexcept {
  switch (node.kind) {
    case static_cast<int32_t>(HostKind::String):
      Memory::Free(const_cast<char*>(node.text.text));
      break;
    case static_cast<int32_t>(HostKind::Blob):
      Memory::Free(const_cast<uint8_t*>(node.blob.bytes));
      break;
    case static_cast<int32_t>(HostKind::Collection):
      if (node.collection.count != 0 && node.collection.elements != nullptr && stack.TryPush({&node, 0})) return;
      if (node.collection.count == 0) Memory::Free(node.collection.elements);
      break;
    case static_cast<int32_t>(HostKind::Structure):
      if (node.structure.count != 0 && node.structure.entries != nullptr && stack.TryPush({&node, 0})) return;
      if (node.structure.count == 0) Memory::Free(node.structure.entries);
      break;
    default:
      break;  // owns nothing (or unknown: left alone)
  }
  std::memset(static_cast<void*>(&node), 0, sizeof node);
}

}  // namespace

bool FromHostValue(HostResult& result, BindingProperty& output, const HostValue& input,
                   std::string_view name) noexcept {
  WalkStack<InFrame> stack;
  bool isRefused = false;
  int32_t refused = 0;
  try {
    if (!Visit(input, output, stack)) {
      isRefused = true;
      refused = input.kind;
    } else {
      while (!stack.IsEmpty()) {
        InFrame& top = stack.Top();
        const HostValue& source = *top.source;
        if (top.next == ChildCount(source)) {
          stack.Pop();
          continue;
        }
        const uint32_t index = top.next++;
        BindingProperty* target = top.target;
        const HostValue* child;
        BindingProperty* childTarget;
        if (IsCollection(source)) {
          child = &source.collection.elements[index];
          childTarget = &target->At(index);
        } else {
          const HostMemberEntry& entry = source.structure.entries[index];
          child = &entry.value;
          childTarget = &target->Member(entry.key == nullptr ? "" : entry.key);
        }
        if (!Visit(*child, *childTarget, stack)) {
          isRefused = true;
          refused = child->kind;
          break;
        }
      }
    }
  } catch (...) {
    // Only allocation fails here: bad_alloc, or length_error for a byte
    // count beyond what the address space can hold. Nothing may leave.
    Fail(result, kOutOfMemory, name);
    return false;
  }
  if (isRefused) {
    Fail(result, kIncompatibleKind, name, HostKindName(refused));
    return false;
  }
  return true;
}

bool ToHostValue(HostValue& output, const BindingProperty& input, const BindingRegistry* registry) noexcept {
  ReleaseHostValue(output);
  OutWalk walk(registry);
  return walk.Run(output, input);
}

bool ToHostValueBlock(HostValue& output, const BindingProperty& input, const BindingRegistry* registry) noexcept {
  ReleaseHostValueBlock(output);
  bool isMeasured = false;
  const size_t size = MeasureHostTree(input, registry, isMeasured);
  if (!isMeasured) return false;
  unsigned char* block = nullptr;
  if (size != 0) {
    block = static_cast<unsigned char*>(Memory::Allocate(size));
    if (block == nullptr) return false;
  }
  OutWalk walk(registry, block, size);
  const bool completed = walk.Run(output, input);
  // The root's part opens the block; a root without one needs none.
  if (block != nullptr && HostValueBlock(output) != block) {
    Memory::Free(block);
    std::memset(static_cast<void*>(&output), 0, sizeof output);
    return false;
  }
  return completed;
}

void ReleaseHostValueBlock(HostValue& record) noexcept {
  Memory::Free(HostValueBlock(record));
  std::memset(static_cast<void*>(&record), 0, sizeof record);
}

void ReleaseHostValue(HostValue& record) noexcept {
  WalkStack<ReleaseFrame> stack;
  ReleaseNode(record, stack);
  while (!stack.IsEmpty()) {
    ReleaseFrame& top = stack.Top();
    HostValue& node = *top.node;
    if (top.next == ChildCount(node)) {
      stack.Pop();
      if (IsCollection(node)) {
        Memory::Free(node.collection.elements);
      } else {
        Memory::Free(node.structure.entries);
      }
      std::memset(static_cast<void*>(&node), 0, sizeof node);
      continue;
    }
    const uint32_t index = top.next++;
    if (IsCollection(node)) {
      ReleaseNode(node.collection.elements[index], stack);  // may push: top is not used after this
    } else {
      HostMemberEntry& entry = node.structure.entries[index];
      if (entry.ownsKey != 0) Memory::Free(const_cast<char*>(entry.key));
      entry.key = nullptr;
      entry.ownsKey = 0;
      ReleaseNode(entry.value, stack);
    }
  }
}

const char* HostKindName(int32_t code) noexcept {
  if (!IsHostKind(code)) return "";
  switch (static_cast<HostKind>(code)) {
    case HostKind::Empty:
      return "";
    case HostKind::Bool:
      return "bool";
    case HostKind::Signed:
      return "signed";
    case HostKind::Unsigned:
      return "unsigned";
    case HostKind::Float:
      return "float";
    case HostKind::StringView:
    case HostKind::String:
      return "string";
    case HostKind::BlobView:
    case HostKind::Blob:
      return "blob";
    case HostKind::Collection:
      return "collection";
    case HostKind::Structure:
      return "structure";
  }
  return "";
}

}  // namespace Zarn
