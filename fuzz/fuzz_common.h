// What every fuzz target checks: a tree that a reader hands back can be read
// back node by node, a result is either a value or an error, and a value
// that crosses to the core as a host record comes back unchanged and gives
// every byte back when it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/memory.h"
#include "values/binding_property.h"
#include "values/host_value.h"

namespace Zarn::Fuzz {

// Stops the run with a message: libFuzzer saves the input that got here.
#define QMX_FUZZ_CHECK(condition)                                                          \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

// The bytes the library holds right now through its tracked allocator.
inline uint64_t LiveBytes() {
  const Memory::Counters counters = Memory::ReadCounters();
  return counters.bytesAllocated - counters.bytesFreed;
}

inline void AppendCounted(std::string& text, const char* open, const char* data, size_t size, const char* close) {
  text += open + std::to_string(size) + ":";
  text.append(data, size);
  text += close;
}

// A canonical, binary-safe text of a tree: kinds, exact float bits, string
// and blob bytes with their lengths, members in order. Built without
// recursion, so a tree at the readers' deepest nesting is fine. Enums read
// as signed integers, as they cross to the core without a registry. Also
// reads every node back: a collection's Size() elements, a structure's
// members, each found again by its key. nodes counts them. With
// stringsUpToNul, a string is shown up to its first NUL, as a host reads a
// string record back.
inline std::string TreeText(const BindingProperty& root, size_t* nodes = nullptr, bool stringsUpToNul = false) {
  struct Item {
    const BindingProperty* node;  // null: literal
    std::string literal;
  };
  std::string text;
  size_t count = 0;
  std::vector<Item> pending;
  pending.push_back({&root, {}});
  while (!pending.empty()) {
    Item item = std::move(pending.back());
    pending.pop_back();
    if (item.node == nullptr) {
      text += item.literal;
      continue;
    }
    const BindingProperty& node = *item.node;
    ++count;
    switch (node.Kind()) {
      case PropertyKind::Empty:
        text += "null";
        break;
      case PropertyKind::Bool:
        text += node.GetBool() ? "true" : "false";
        break;
      case PropertyKind::Signed:
        text += "s" + std::to_string(node.GetSigned());
        break;
      case PropertyKind::Unsigned:
        text += "u" + std::to_string(node.GetUnsigned());
        break;
      case PropertyKind::Float: {
        const double value = node.GetFloat();
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        text += "f" + std::to_string(bits);
        break;
      }
      case PropertyKind::String: {
        std::string_view value = node.GetString();
        if (stringsUpToNul) value = std::string_view(value.data());
        AppendCounted(text, "\"", value.data(), value.size(), "\"");
        break;
      }
      case PropertyKind::Blob: {
        const std::vector<uint8_t>& bytes = node.GetBlob();
        AppendCounted(text, "<", reinterpret_cast<const char*>(bytes.data()), bytes.size(), ">");
        break;
      }
      case PropertyKind::Enum:
        text += "s" + std::to_string(node.GetEnum().value);
        break;
      case PropertyKind::Collection: {
        text += "[";
        pending.push_back({nullptr, "]"});
        for (size_t i = node.Size(); i-- > 0;) {
          pending.push_back({&node.ElementAt(i), {}});
          if (i > 0) pending.push_back({nullptr, ","});
        }
        break;
      }
      case PropertyKind::Structure: {
        text += "{";
        std::vector<std::pair<std::string_view, const BindingProperty*>> members;
        for (const auto& member : node.Members()) members.emplace_back(member.Key(), &member.Value());
        QMX_FUZZ_CHECK(members.size() == node.Size());
        pending.push_back({nullptr, "}"});
        for (size_t i = members.size(); i-- > 0;) {
          // Keys are unique: each finds its own node again.
          QMX_FUZZ_CHECK(&node.FindMember(members[i].first) == members[i].second);
          pending.push_back({members[i].second, {}});
          std::string key;
          AppendCounted(key, "'", members[i].first.data(), members[i].first.size(), "':");
          if (i > 0) key.insert(0, ",");
          pending.push_back({nullptr, std::move(key)});
        }
        break;
      }
    }
  }
  if (nodes != nullptr) *nodes = count;
  return text;
}

// A failed result is the structure {"error": message} with a message; a
// successful one has no error.
inline void CheckResultShape(const BindingResult& result) {
  if (result.Succeeded()) {
    QMX_FUZZ_CHECK(result.Error().empty());
    return;
  }
  QMX_FUZZ_CHECK(!result.Error().empty());
  QMX_FUZZ_CHECK(result.Kind() == PropertyKind::Structure);
  QMX_FUZZ_CHECK(result.FindMember("error").GetString() == result.Error());
}

// The tree crosses to the core and back unchanged, and the record's release
// gives every byte back.
inline void CheckHostRoundTrip(const BindingProperty& tree) {
  const uint64_t before = LiveBytes();
  HostValue record{};
  QMX_FUZZ_CHECK(ToHostValue(record, tree, nullptr));
  ReleaseHostValue(record);
  QMX_FUZZ_CHECK(LiveBytes() == before);
  static const HostValue kZero{};
  QMX_FUZZ_CHECK(std::memcmp(&record, &kZero, sizeof record) == 0);

  QMX_FUZZ_CHECK(ToHostValue(record, tree, nullptr));
  BindingProperty back;
  HostResult status{};
  QMX_FUZZ_CHECK(FromHostValue(status, back, record, "fuzz"));
  QMX_FUZZ_CHECK(status.failed == 0 && status.errorText == nullptr);
  // A string crosses with every byte and its length, but a host string
  // record reads back up to its NUL.
  QMX_FUZZ_CHECK(TreeText(back) == TreeText(tree, nullptr, true));
  ReleaseHostValue(record);
}

// Everything a reader's success or failure must satisfy.
inline void CheckReaderResult(const BindingResult& result) {
  CheckResultShape(result);
  if (result.Succeeded()) CheckHostRoundTrip(result);
}

// Reads a fuzz input as a sequence of fields.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  template <typename T>
  T Value() {
    T value{};
    const size_t take = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, take);
    data_ += take;
    size_ -= take;
    return value;
  }
  // Up to the next separator byte (not included) or the end.
  std::string Text(char separator = '\0') {
    const void* end = std::memchr(data_, separator, size_);
    const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data_) : size_;
    std::string text(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    if (size_ > 0) Byte();
    return text;
  }
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace Zarn::Fuzz
