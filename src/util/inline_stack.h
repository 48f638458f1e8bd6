// A stack for walks over trees of any depth: room for the first items
// inside itself (so a shallow walk takes no heap block), the tracked heap
// beyond, so depth costs memory, never the thread's stack. Trivially
// copyable items only: growth moves them with memcpy.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "plugin/memory.h"

namespace Zarn {

template <typename T, uint32_t kInline = 16>
class InlineStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineStack() noexcept = default;
  ~InlineStack() {
    if (items_ != inline_) Memory::Free(items_);
  }
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;

  bool IsEmpty() const noexcept { return size_ == 0; }
  T& Top() noexcept { return items_[size_ - 1]; }
  T Pop() noexcept { return items_[--size_]; }
  // False when the heap cannot hold one more item; the stack is unchanged.
  [[nodiscard]] bool TryPush(const T& item) noexcept {
    if (size_ == capacity_ && !Grow()) return false;
    items_[size_++] = item;
    return true;
  }
  // For walks that cannot stop half way: running out of heap here ends the
  // program, as it would anywhere.
  void Push(const T& item) noexcept {
    if (!TryPush(item)) std::abort();
  }

 private:
  bool Grow() noexcept {
    if (capacity_ > UINT32_MAX / 2 / sizeof(T)) return false;
    const uint32_t capacity = capacity_ * 2;
    auto* grown = static_cast<T*>(Memory::Allocate(capacity * sizeof(T)));
    if (grown == nullptr) return false;
    std::memcpy(static_cast<void*>(grown), items_, size_ * sizeof(T));
    if (items_ != inline_) Memory::Free(items_);
    items_ = grown;
    capacity_ = capacity;
    return true;
  }

  T inline_[kInline];
  T* items_ = inline_;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
};

}  // namespace Zarn
