// Records read and written by byte offset, exactly as the core reads and
// writes them, for every test that plays the core or checks a layout.
#pragma once

#include <cstddef>
#include <cstring>

// The offset of a record's field: the literal one in 32-bit builds (which
// checks the library's layout against the core's), the declared one in the
// 64-bit tools build, where pointers are wider.
#define ZARN_AT(Type, field, offset32) (sizeof(void*) == 4 ? size_t{offset32} : offsetof(Type, field))

namespace Zarn {

// The T at offset bytes into base; base need not be aligned for T.
template <typename T>
inline T ReadAt(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
  return value;
}

// Stores value at offset bytes into base; base need not be aligned for T.
template <typename T>
inline void WriteAt(void* base, size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

}  // namespace Zarn
