// The MessagePack decoder: one pass over the bytes with the open containers
// on an explicit stack, so no input can take the thread's stack deeper than
// this file's own calls.
//
// The tree is built through a TreeBuilder in its Overwrite mode: a map that
// names a key twice writes the later value over the earlier one. Only arrays
// and maps that expect items take a frame of the reader's own, which counts
// the items still to come; a map's key is a view into the input until its
// value's first byte is there and its member is made. Nodes are created as
// their items arrive, never from declared counts alone, so a count the input
// cannot back costs nothing.
#include "formats/msgpack_reader.h"

#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/format.h"
#include "values/tree_builder.h"

namespace Zarn {
namespace detail {
namespace {

constexpr const char* kBadItem = "Invalid MessagePack data at position %1.";
constexpr const char* kKeyNotString = "Invalid MessagePack data at position %1. Map keys must be strings.";
constexpr const char* kTooDeep = "Invalid MessagePack data at position %1. Nesting deeper than %2 levels.";
constexpr const char* kStringTruncated = "Invalid MessagePack data. String of size %1 at position %2 is truncated.";
constexpr const char* kBytesTruncated = "Invalid MessagePack data. Raw bytes of size %1 at position %2 are truncated.";

template <typename T>
constexpr const char* TruncatedFieldMessage() {
  if constexpr (sizeof(T) == 1) {
    return "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.";
  } else if constexpr (sizeof(T) == 2) {
    return "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.";
  } else if constexpr (sizeof(T) == 4) {
    return "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.";
  } else {
    return "Invalid MessagePack data. 64-bit integer value at position %1 is truncated.";
  }
}

// An unaligned big-endian field, as one load and one byte swap (every
// target is little-endian x86, built with GCC).
template <typename T>
T LoadBigEndian(const uint8_t* bytes) noexcept {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (sizeof(T) == 2) {
    value = __builtin_bswap16(value);
  } else if constexpr (sizeof(T) == 4) {
    value = __builtin_bswap32(value);
  } else if constexpr (sizeof(T) == 8) {
    value = __builtin_bswap64(value);
  }
  return value;
}

// One parse. The read position is a local of Run, handed by reference to
// the inlined steps and stored only when a message needs it, so it can stay
// in a register. The tree is built through a TreeBuilder in its Overwrite
// mode (a repeated key writes over the earlier value); the reader's own
// stack only counts the items each open container still expects.
// The first failure of a parse: its pattern and the numbers for its message,
// which is made once the builder has let go of the tree.
struct Failure {
  const char* pattern = nullptr;
  bool hasLength = false;
  uint64_t length = 0;
  uint64_t position = 0;

  void Report(BindingResult& result) const {
    if (hasLength) {
      result.SetError(pattern, length, position);
    } else if (pattern == kTooDeep) {
      result.SetError(kTooDeep, position, static_cast<uint32_t>(kMaxNestingDepth));
    } else {
      result.SetError(pattern, position);
    }
  }
};

class MessagePackReader {
 public:
  MessagePackReader(const uint8_t* data, size_t size, BindingResult& result, Failure& failure) noexcept
      : begin_(data), end_(data + size), failure_(failure), tree_(result, TreeBuilder::Repeats::Overwrite) {}

  // Reads the first value into the result; returns the final position.
  size_t Run() {
    const uint8_t* at = begin_;
    // The innermost open container: the items it still expects, and its
    // kind. The outer ones wait in frames_.
    uint64_t left = 0;
    bool isMap = false;
    size_t depth = 0;
    for (;;) {
      if (at == end_) return Offset(at);
      if (isMap) {
        // A map's items alternate: the key, then (once a byte of it is
        // there) its value. A key without its value makes no member.
        if (!ReadKey(at)) return Offset(at);
        if (at == end_) return Offset(at);
        tree_.Key(std::string_view(key_, keyLength_));
      }
      const uint8_t byte = *at++;
      if (byte <= 0x7f) {
        tree_.Signed(byte);
      } else if (byte >= 0xe0) {
        tree_.Signed(static_cast<int8_t>(byte));
      } else if (byte == 0xcb) {
        if (!ReadNumber<double, uint64_t>(at)) return Offset(at);
      } else {
        uint64_t count;
        bool opensMap;
        if (byte <= 0x9f) {
          if (depth == kMaxNestingDepth) return FailDepth(at), Offset(at);
          opensMap = byte <= 0x8f;
          count = byte & 0x0f;
        } else if (byte >= 0xdc && byte <= 0xdf) {
          if (depth == kMaxNestingDepth) return FailDepth(at), Offset(at);
          opensMap = byte >= 0xde;
          if ((byte & 1) == 0) {
            uint16_t field = 0;
            if (!ReadField(at, field)) return Offset(at);
            count = field;
          } else {
            uint32_t field = 0;
            if (!ReadField(at, field)) return Offset(at);
            count = field;
          }
        } else {
          if (!ReadValue(byte, at)) return Offset(at);
          count = UINT64_MAX;  // a complete value
          opensMap = false;
        }
        if (count != UINT64_MAX) {
          if (opensMap) {
            tree_.StartStructure();
          } else {
            tree_.StartCollection();
          }
          if (count != 0) {
            // Opens: the container's items come next.
            frames_[depth++] = {left, isMap};
            left = count;
            isMap = opensMap;
            continue;
          }
          if (opensMap) {
            tree_.EndStructure();
          } else {
            tree_.EndCollection();
          }
        }
      }
      // A complete value, and every container it completes in turn.
      if (depth == 0) return Offset(at);
      while (--left == 0) {
        if (isMap) {
          tree_.EndStructure();
        } else {
          tree_.EndCollection();
        }
        if (--depth == 0) return Offset(at);
        left = frames_[depth].left;
        isMap = frames_[depth].isMap;
      }
    }
  }

 private:
  struct Frame {
    // Items still expected: elements of an array, or, for a map, its pairs
    // (64 bits, since twice a 32-bit pair count does not fit in 32).
    uint64_t left;
    bool isMap;
  };

  size_t Offset(const uint8_t* at) const noexcept { return static_cast<size_t>(at - begin_); }
  size_t Left(const uint8_t* at) const noexcept { return static_cast<size_t>(end_ - at); }

  // The failures; out of line, off the path of well-formed input. The
  // message is made once the build has stopped.
  [[gnu::noinline]] bool Fail(const char* pattern, const uint8_t* at) {
    failure_.pattern = pattern;
    failure_.position = Offset(at);
    return false;
  }
  [[gnu::noinline]] bool FailPayload(const char* pattern, uint64_t length, const uint8_t* at) {
    failure_.pattern = pattern;
    failure_.hasLength = true;
    failure_.length = length;
    failure_.position = Offset(at);
    return false;
  }

  // A fixed-size field: a number, or a length or count.
  template <typename T>
  bool ReadField(const uint8_t*& at, T& value) {
    if (Left(at) < sizeof(T)) return Fail(TruncatedFieldMessage<T>(), at);
    value = LoadBigEndian<T>(at);
    at += sizeof(T);
    return true;
  }

  // length bytes of payload; pattern names what they were meant to be.
  bool ReadPayload(const uint8_t*& at, uint64_t length, const char* pattern, const uint8_t*& bytes) {
    if (Left(at) < length) return FailPayload(pattern, length, at);
    bytes = at;
    at += static_cast<size_t>(length);
    return true;
  }

  bool ReadString(const uint8_t*& at, uint64_t length) {
    const uint8_t* bytes = nullptr;
    if (!ReadPayload(at, length, kStringTruncated, bytes)) return false;
    tree_.String(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    return true;
  }
  template <typename Length>
  bool ReadSizedString(const uint8_t*& at) {
    Length length = 0;
    return ReadField(at, length) && ReadString(at, length);
  }

  template <typename Length>
  bool ReadBlob(const uint8_t*& at) {
    Length length = 0;
    const uint8_t* bytes = nullptr;
    if (!ReadField(at, length) || !ReadPayload(at, length, kBytesTruncated, bytes)) return false;
    tree_.Blob(bytes, static_cast<size_t>(length));
    return true;
  }

  template <typename Stored, typename Wire>
  bool ReadNumber(const uint8_t*& at) {
    Wire bits = 0;
    if (!ReadField(at, bits)) return false;
    if constexpr (std::is_same_v<Stored, double>) {
      if constexpr (sizeof(Wire) == 4) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        tree_.Float(value);
      } else {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        tree_.Float(value);
      }
    } else if constexpr (std::is_signed_v<Stored>) {
      tree_.Signed(static_cast<std::make_signed_t<Wire>>(bits));
    } else {
      tree_.Unsigned(bits);
    }
    return true;
  }

  [[gnu::noinline]] void FailDepth(const uint8_t* at) { Fail(kTooDeep, at); }

  // A map key: any string form, kept as a view into the input until its
  // member is made.
  bool ReadKey(const uint8_t*& at) {
    const uint8_t byte = *at++;
    uint64_t length = 0;
    if (byte >= 0xa0 && byte <= 0xbf) {
      length = byte & 0x1f;
    } else if (byte == 0xd9) {
      uint8_t field = 0;
      if (!ReadField(at, field)) return false;
      length = field;
    } else if (byte == 0xda) {
      uint16_t field = 0;
      if (!ReadField(at, field)) return false;
      length = field;
    } else if (byte == 0xdb) {
      uint32_t field = 0;
      if (!ReadField(at, field)) return false;
      length = field;
    } else {
      return Fail(kKeyNotString, at);
    }
    const uint8_t* bytes = nullptr;
    if (!ReadPayload(at, length, kStringTruncated, bytes)) return false;
    key_ = reinterpret_cast<const char*>(bytes);
    keyLength_ = static_cast<size_t>(length);
    return true;
  }

  // One item of any form but the integers that fit in its first byte,
  // float 64 and the containers, which Run reads itself.
  bool ReadValue(uint8_t byte, const uint8_t*& at) {
    if (byte >= 0xa0 && byte <= 0xbf) return ReadString(at, byte & 0x1f);
    switch (byte) {
      case 0xc0:
        tree_.Null();
        return true;
      case 0xc2:
        tree_.Bool(false);
        return true;
      case 0xc3:
        tree_.Bool(true);
        return true;
      case 0xc4: return ReadBlob<uint8_t>(at);
      case 0xc5: return ReadBlob<uint16_t>(at);
      case 0xc6: return ReadBlob<uint32_t>(at);
      case 0xca: return ReadNumber<double, uint32_t>(at);
      case 0xcc: return ReadNumber<uint64_t, uint8_t>(at);
      case 0xcd: return ReadNumber<uint64_t, uint16_t>(at);
      case 0xce: return ReadNumber<uint64_t, uint32_t>(at);
      case 0xcf: return ReadNumber<uint64_t, uint64_t>(at);
      case 0xd0: return ReadNumber<int64_t, uint8_t>(at);
      case 0xd1: return ReadNumber<int64_t, uint16_t>(at);
      case 0xd2: return ReadNumber<int64_t, uint32_t>(at);
      case 0xd3: return ReadNumber<int64_t, uint64_t>(at);
      case 0xd9: return ReadSizedString<uint8_t>(at);
      case 0xda: return ReadSizedString<uint16_t>(at);
      case 0xdb: return ReadSizedString<uint32_t>(at);
      default:  // 0xc1, ext 8/16/32, fixext 1 to 16
        return Fail(kBadItem, at);
    }
  }

  const uint8_t* const begin_;
  const uint8_t* const end_;
  Failure& failure_;
  // The open containers but the innermost, outermost first: what each still
  // expects; never more than the nesting limit. The builder holds the same
  // containers.
  Frame frames_[kMaxNestingDepth];
  const char* key_ = nullptr;  // the key read last, inside the input
  size_t keyLength_ = 0;
  TreeBuilder tree_;
};

}  // namespace
}  // namespace detail

MessagePackParse ParseMessagePack(const uint8_t* data, size_t size) {
  MessagePackParse parse;
  detail::Failure failure;
  // Only a document that opens with a map or an array builds a tree worth
  // sizing.
  if (size != 0 && ((data[0] >= 0x80 && data[0] <= 0x9f) || (data[0] >= 0xdc && data[0] <= 0xdf))) {
    // The same document in JSON would take about half as much again.
    parse.result.PrepareArena(size + size / 2);
  }
  {
    // The reader's builder closes what is still open as it goes.
    detail::MessagePackReader reader(data, size, parse.result, failure);
    parse.consumed = reader.Run();
  }
  if (failure.pattern != nullptr) failure.Report(parse.result);
  return parse;
}

MessagePackParse ParseMessagePack(std::string_view bytes) {
  return ParseMessagePack(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool LooksLikeMessagePack(const uint8_t* data, size_t size) noexcept {
  return size != 0 && ((data[0] >= 0x80 && data[0] <= 0x9f) || (data[0] >= 0xdc && data[0] <= 0xdf));
}

bool LooksLikeMessagePack(std::string_view bytes) noexcept {
  return LooksLikeMessagePack(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace Zarn
