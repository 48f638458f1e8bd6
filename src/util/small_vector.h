// A vector that keeps its first elements inside itself and goes to the
// heap only when it outgrows them, so that the handful of items a request
// usually needs (captures, argument values, header pointers) cost no heap
// call. Heap storage comes from the library's operator new, like every
// other container's.
//
//   SmallVector<Span, 8> groups;
//   groups.resize(groupCount);  // on the heap only past 8 groups
//
// Elements move when the vector first leaves its inline storage and when
// it grows on the heap: pointers and references into it are valid only
// until the next call that adds elements.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Zarn {

template <typename T, size_t N>
class SmallVector {
  static_assert(N > 0, "a SmallVector keeps at least one element inline");
  static_assert(std::is_nothrow_move_constructible_v<T>, "elements move when the storage changes");

 public:
  SmallVector() noexcept = default;
  ~SmallVector() {
    clear();
    ReleaseHeap();
  }
  SmallVector(const SmallVector&) = delete;
  SmallVector& operator=(const SmallVector&) = delete;

  // Takes other's heap block, or moves its inline elements one by one;
  // other is left empty.
  SmallVector(SmallVector&& other) noexcept { TakeFrom(other); }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      clear();
      ReleaseHeap();
      TakeFrom(other);
    }
    return *this;
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether the elements still lie in the inline storage.
  bool isInline() const noexcept { return data_ == Inline(); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t index) noexcept { return data_[index]; }
  const T& operator[](size_t index) const noexcept { return data_[index]; }
  T& back() noexcept { return data_[size_ - 1]; }

  // Makes room for count elements. Throws std::bad_alloc (changing
  // nothing) when the heap refuses.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    if (count > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>())) throw std::bad_alloc();
    T* grown = std::allocator<T>().allocate(count);
    for (size_t i = 0; i < size_; ++i) {
      new (grown + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    ReleaseHeap();
    data_ = grown;
    capacity_ = count;
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Built first: args may refer to an element that growing moves.
      T value(std::forward<Args>(args)...);
      reserve(Grown());
      new (data_ + size_) T(std::move(value));
    } else {
      new (data_ + size_) T(std::forward<Args>(args)...);
    }
    return data_[size_++];
  }

  // Inserts value before position (0 to size()).
  T& insert(size_t position, T value) {
    if (size_ == capacity_) reserve(Grown());
    if (position == size_) {
      new (data_ + size_) T(std::move(value));
    } else {
      new (data_ + size_) T(std::move(data_[size_ - 1]));
      for (size_t i = size_ - 1; i > position; --i) data_[i] = std::move(data_[i - 1]);
      data_[position] = std::move(value);
    }
    ++size_;
    return data_[position];
  }

  // Default-constructs new elements or destroys the ones past count.
  void resize(size_t count) {
    if (count < size_) {
      for (size_t i = count; i < size_; ++i) data_[i].~T();
      size_ = count;
      return;
    }
    reserve(count);
    for (; size_ < count; ++size_) new (data_ + size_) T();
  }

  void clear() noexcept {
    for (size_t i = 0; i < size_; ++i) data_[i].~T();
    size_ = 0;
  }

 private:
  T* Inline() noexcept { return reinterpret_cast<T*>(storage_); }
  const T* Inline() const noexcept { return reinterpret_cast<const T*>(storage_); }
  size_t Grown() const noexcept { return capacity_ * 2; }

  void ReleaseHeap() noexcept {
    if (!isInline()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = Inline();
    capacity_ = N;
  }

  // Expects this empty and inline.
  void TakeFrom(SmallVector& other) noexcept {
    if (!other.isInline()) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.data_ = other.Inline();
      other.capacity_ = N;
      other.size_ = 0;
      return;
    }
    for (size_t i = 0; i < other.size_; ++i) new (data_ + i) T(std::move(other.data_[i]));
    size_ = other.size_;
    other.clear();
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* data_ = Inline();
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace Zarn
