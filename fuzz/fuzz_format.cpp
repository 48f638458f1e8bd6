// FormatToBuffer with a fuzzed pattern, fuzzed arguments of every built-in
// type and a fuzzed capacity. The output always fits its buffer with its
// NUL, and a small buffer holds exactly the first characters of what a
// full-size one holds.
#include <algorithm>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "util/format.h"

using namespace Zarn;

namespace {

// Bounds the argument count. The count byte is taken modulo kMaxArguments + 1, so at most eight
// slots are ever filled and every array below is large enough.
constexpr uint32_t kMaxArguments = 8;

// descriptors[i] and pointers[i] are the parallel arrays FormatToBuffer reads. Each pointer aims
// at a slot inside this same object, so the object is made on the heap once and never moved while
// formatting runs.
struct Arguments {
  const FormatArgument* descriptors[kMaxArguments];
  const void* pointers[kMaxArguments];
  // Also the index of the next free slot: ReadArgument takes it and then increments it.
  uint32_t count = 0;
  // Storage by type; each argument points at its own slot.
  int32_t int32s[kMaxArguments];
  uint32_t uint32s[kMaxArguments];
  char chars[kMaxArguments];
  int64_t int64s[kMaxArguments];
  uint64_t uint64s[kMaxArguments];
  double doubles[kMaxArguments];
  std::string strings[kMaxArguments];
  // Each one points into strings[i], so strings[i] must not change after the pointer is taken.
  const char* cstrings[kMaxArguments];
  std::string_view views[kMaxArguments];
};

// The selector byte modulo 9 picks the type. For example, 13 % 9 = 4 gives a uint64. Cases 6 to 8
// all read text up to a NUL and pass it as a std::string, a C string or a view. When the input
// runs out, Byte gives 0 (an int32) and Value zero-fills, so every requested argument still gets a
// value.
void ReadArgument(Fuzz::Input& input, Arguments& a) {
  const uint32_t i = a.count++;
  switch (input.Byte() % 9) {
    case 0:
      a.int32s[i] = input.Value<int32_t>();
      a.descriptors[i] = &kFormatInt32;
      a.pointers[i] = &a.int32s[i];
      break;
    case 1:
      a.uint32s[i] = input.Value<uint32_t>();
      a.descriptors[i] = &kFormatUInt32;
      a.pointers[i] = &a.uint32s[i];
      break;
    case 2:
      a.chars[i] = static_cast<char>(input.Byte());
      a.descriptors[i] = &kFormatChar;
      a.pointers[i] = &a.chars[i];
      break;
    case 3:
      a.int64s[i] = input.Value<int64_t>();
      a.descriptors[i] = &kFormatInt64;
      a.pointers[i] = &a.int64s[i];
      break;
    case 4:
      a.uint64s[i] = input.Value<uint64_t>();
      a.descriptors[i] = &kFormatUInt64;
      a.pointers[i] = &a.uint64s[i];
      break;
    case 5:
      a.doubles[i] = input.Value<double>();
      a.descriptors[i] = &kFormatDouble;
      a.pointers[i] = &a.doubles[i];
      break;
    case 6:
      a.strings[i] = input.Text('\0');
      a.descriptors[i] = &kFormatString;
      a.pointers[i] = &a.strings[i];
      break;
    case 7:
      a.strings[i] = input.Text('\0');
      a.cstrings[i] = a.strings[i].c_str();
      a.descriptors[i] = &kFormatCString;
      a.pointers[i] = &a.cstrings[i];
      break;
    default:
      a.strings[i] = input.Text('\0');
      a.views[i] = a.strings[i];
      a.descriptors[i] = &kFormatStringView;
      a.pointers[i] = &a.views[i];
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 1024) return 0;
  Fuzz::Input input(data, size);
  // Gives a capacity from 1 to kFormatBufferSize. A read of 0 gives capacity 1, where only the NUL
  // fits and cutLength must be 0.
  const size_t capacity = 1 + input.Value<uint16_t>() % kFormatBufferSize;
  auto arguments = std::make_unique<Arguments>();
  const uint32_t count = input.Byte() % (kMaxArguments + 1);
  for (uint32_t i = 0; i < count; ++i) ReadArgument(input, *arguments);
  // The pattern is whatever follows the arguments, up to a NUL or the end.
  const std::string pattern = input.Text('\0');

  // Exact-size buffers, so that AddressSanitizer sees a write past the end.
  auto full = std::make_unique<char[]>(kFormatBufferSize);
  // The full-size run is the reference that the small buffer is checked against.
  const size_t fullLength = FormatToBuffer(full.get(), kFormatBufferSize, pattern.c_str(), arguments->descriptors,
                                           arguments->pointers, arguments->count);
  QMX_FUZZ_CHECK(fullLength < kFormatBufferSize && full[fullLength] == '\0');

  auto cut = std::make_unique<char[]>(capacity);
  const size_t cutLength = FormatToBuffer(cut.get(), capacity, pattern.c_str(), arguments->descriptors,
                                          arguments->pointers, arguments->count);
  QMX_FUZZ_CHECK(cutLength < capacity && cut[cutLength] == '\0');
  // Truncation keeps as much as fits. For example, a 10-character full result in a capacity of 4
  // must give 3 characters.
  QMX_FUZZ_CHECK(cutLength == std::min(fullLength, capacity - 1));
  QMX_FUZZ_CHECK(std::memcmp(cut.get(), full.get(), cutLength) == 0);
  return 0;
}
