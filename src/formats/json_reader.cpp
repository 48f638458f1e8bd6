// The JSON event handler that builds the value tree, through a TreeBuilder.
//
// RapidJSON's default reader descends once per nesting level; the handler
// refuses to open a container past kMaxNestingDepth, so no text can take the
// stack deeper than that.
//
// The reader runs with its default flags over a stream type of our own,
// JsonTextStream, which the library's extension points let us serve faster
// than its generic code without changing a result: white space is skipped,
// and runs of plain string bytes are copied, 16 bytes at a time (SSE2, which
// every target has). RapidJSON's own SSE2 string scan is not used: it lets
// the control bytes 0x1a to 0x1f through, which the default reader refuses.
// The wide loads stay inside the text: the stream knows where it ends. A
// terminated text ends at its NUL; a counted one (bytes and a length, as the
// core hands over an answer) ends at its length, where the stream reads a
// NUL that is not there, so it is read in place, never copied.
//
// The reader keeps each string's decoded bytes on a stack of its own; the
// first 256 bytes of it lie in the parse call's frame, so a text whose
// strings are all shorter needs no heap block for it.
#include "formats/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "plugin/memory.h"
#include "rapidjson/error/error.h"
#include "rapidjson/reader.h"
#include "util/format.h"
#include "values/tree_builder.h"

#if defined(__SSE2__)
#define QMX_JSON_SIMD 1
#include <emmintrin.h>
#endif

namespace Zarn {

// The reader's stack of strings and values: its first block is a buffer
// inside the allocator (which lives in the parse call), larger ones grow
// through the tracked allocator like every other buffer of the library. A
// refusal throws std::bad_alloc, as the tree builder's allocations do; the
// reader frees its stack on the way out.
//
// The reader frees through the static Free, which cannot see the
// allocator: every block therefore starts with a tag word saying whether it
// is the inline buffer, which is never freed, or a heap block.
class JsonStackAllocator {
 public:
  static const bool kNeedFree = true;
  // The reader's first stack block is 256 bytes: it fits.
  static constexpr size_t kInlineBytes = 256;

  void* Malloc(size_t size) { return size == 0 ? nullptr : HeapBlock(nullptr, size); }
  void* Realloc(void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
      Free(block);
      return nullptr;
    }
    if (block == nullptr) {
      if (newSize > kInlineBytes) return HeapBlock(nullptr, newSize);
      SetTag(inline_ + kTagBytes, kInline);
      return inline_ + kTagBytes;
    }
    if (TagOf(block) == kHeap) return HeapBlock(block, newSize);
    if (newSize <= kInlineBytes) return block;
    // Out of the inline buffer: the first heap block, counted as an
    // allocation (not as the reallocation of nothing, which the counters
    // would take for a free as well).
    void* grown = HeapBlock(nullptr, newSize);
    std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    return grown;
  }
  static void Free(void* block) noexcept {
    if (block == nullptr || TagOf(block) == kInline) return;
    Memory::Free(static_cast<unsigned char*>(block) - kTagBytes);
  }

 private:
  // A whole alignment unit, so the bytes after the tag stay aligned as the
  // heap's blocks are.
  static constexpr size_t kTagBytes = 8;
  static constexpr uint32_t kInline = 0x696e6c6e;  // "inln"
  static constexpr uint32_t kHeap = 0x68656170;    // "heap"

  static uint32_t TagOf(const void* block) noexcept {
    uint32_t tag;
    std::memcpy(&tag, static_cast<const unsigned char*>(block) - kTagBytes, sizeof tag);
    return tag;
  }
  static void SetTag(void* block, uint32_t tag) noexcept {
    std::memcpy(static_cast<unsigned char*>(block) - kTagBytes, &tag, sizeof tag);
  }
  // A new heap block of size bytes, or block (a heap block) grown to it.
  static void* HeapBlock(void* block, size_t size) {
    if (size > SIZE_MAX - kTagBytes) throw std::bad_alloc();
    void* base = block == nullptr ? Memory::Allocate(size + kTagBytes)
                                  : Memory::Reallocate(static_cast<unsigned char*>(block) - kTagBytes,
                                                       size + kTagBytes);
    if (base == nullptr) throw std::bad_alloc();
    unsigned char* bytes = static_cast<unsigned char*>(base) + kTagBytes;
    SetTag(bytes, kHeap);
    return bytes;
  }

  alignas(8) unsigned char inline_[kTagBytes + kInlineBytes];
};

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>;

// RapidJSON's GenericStringStream, under a type of our own so that the
// reader's white-space and string hooks below apply to it alone. A
// terminated stream (kCounted false) reads a text whose end_ is a NUL at or
// after its first one (the reader stops at the first); the wide loads stay
// before end_, and the NUL itself is read. A counted stream reads the bytes
// before end_ only, and reads a NUL at end_ without touching memory there.
template <bool kCounted>
struct BasicJsonTextStream {
  typedef char Ch;
  BasicJsonTextStream(const Ch* src, const Ch* end) noexcept : src_(src), head_(src), end_(end) {}
  Ch Peek() const {
    if constexpr (kCounted) {
      return src_ != end_ ? *src_ : '\0';
    } else {
      return *src_;
    }
  }
  // The reader takes only what it has peeked and found not to be NUL.
  Ch Take() { return *src_++; }
  size_t Tell() const { return static_cast<size_t>(src_ - head_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // Whether the 16 bytes from p may be loaded.
  bool Holds16(const Ch* p) const noexcept {
    if constexpr (kCounted) {
      return end_ - p >= 16;
    } else {
      return end_ - p >= 15;  // the NUL at end_ included
    }
  }
  // Whether p lies inside the text (a terminated text's NUL included).
  bool Within(const Ch* p) const noexcept {
    if constexpr (kCounted) {
      return p != end_;
    } else {
      (void)p;
      return true;
    }
  }

  const Ch* src_;
  const Ch* head_;
  const Ch* end_;
};
using JsonTextStream = BasicJsonTextStream<false>;
using JsonCountedStream = BasicJsonTextStream<true>;

namespace {

bool IsJsonSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// RapidJSON's white-space skip for our streams (found by argument-dependent
// lookup, and preferred to the library's more general template): space,
// tab, carriage return and line feed, as the library's.
template <bool kCounted>
inline void SkipWhitespace(BasicJsonTextStream<kCounted>& stream) {
  const char* p = stream.src_;
  if (!stream.Within(p) || !IsJsonSpace(*p)) return;
  ++p;
#if defined(QMX_JSON_SIMD)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (stream.Holds16(p)) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i isSpace = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, lineFeed)),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, tab)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(isSpace)) & 0xffffu;
    if (other != 0) {
      stream.src_ = p + __builtin_ctz(other);
      return;
    }
    p += 16;
  }
#endif
  while (stream.Within(p) && IsJsonSpace(*p)) ++p;
  stream.src_ = p;
}

// The reader's optional copy of a string's plain bytes (none of '"', '\\'
// or below 0x20) for our streams; the reader handles whatever stops it
// exactly as before, escapes, the closing quote and errors alike.
template <bool kCounted, typename Output>
inline void ScanCopyPlainBytes(BasicJsonTextStream<kCounted>& is, Output& os) {
  const char* p = is.src_;
#if defined(QMX_JSON_SIMD)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (is.Holds16(p)) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      const unsigned length = static_cast<unsigned>(__builtin_ctz(mask));
      if (length != 0) std::memcpy(os.Push(length), p, length);
      is.src_ = p + length;
      return;
    }
    _mm_storeu_si128(static_cast<__m128i*>(os.Push(16)), bytes);
    p += 16;
  }
#endif
  for (; is.Within(p); ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    os.Put(static_cast<char>(c));
  }
  is.src_ = p;
}

}  // namespace Zarn

namespace rapidjson {
template <bool kCounted>
struct StreamTraits<Zarn::BasicJsonTextStream<kCounted>> {
  enum { copyOptimization = 1 };
};

using ZarnJsonReader = GenericReader<UTF8<>, UTF8<>, Zarn::JsonStackAllocator>;

template <>
template <>
inline void ZarnJsonReader::ScanCopyUnescapedString<Zarn::JsonTextStream, ZarnJsonReader::StackStream<char>>(
    Zarn::JsonTextStream& is, StackStream<char>& os) {
  Zarn::ScanCopyPlainBytes(is, os);
}

template <>
template <>
inline void ZarnJsonReader::ScanCopyUnescapedString<Zarn::JsonCountedStream, ZarnJsonReader::StackStream<char>>(
    Zarn::JsonCountedStream& is, StackStream<char>& os) {
  Zarn::ScanCopyPlainBytes(is, os);
}
}  // namespace rapidjson

namespace Zarn {
namespace {

const char* ParseErrorText(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorNone: return "No error.";
    case rapidjson::kParseErrorDocumentEmpty: return "The document is empty.";
    case rapidjson::kParseErrorDocumentRootNotSingular: return "The document root must not follow by other values.";
    case rapidjson::kParseErrorValueInvalid: return "Invalid value.";
    case rapidjson::kParseErrorObjectMissName: return "Missing a name for object member.";
    case rapidjson::kParseErrorObjectMissColon: return "Missing a colon after a name of object member.";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return "Missing a comma or '}' after an object member.";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return "Missing a comma or ']' after an array element.";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "Incorrect hex digit after \\u escape in string.";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: return "The surrogate pair in string is invalid.";
    case rapidjson::kParseErrorStringEscapeInvalid: return "Invalid escape character in string.";
    case rapidjson::kParseErrorStringMissQuotationMark: return "Missing a closing quotation mark in string.";
    case rapidjson::kParseErrorStringInvalidEncoding: return "Invalid encoding in string.";
    case rapidjson::kParseErrorNumberTooBig: return "Number too big to be stored in double.";
    case rapidjson::kParseErrorNumberMissFraction: return "Miss fraction part in number.";
    case rapidjson::kParseErrorNumberMissExponent: return "Miss exponent in number.";
    case rapidjson::kParseErrorTermination: return "Terminate parsing due to Handler error.";
    case rapidjson::kParseErrorUnspecificSyntaxError: return "Unspecific syntax error.";
  }
  return "Unknown error.";
}

// Forwards the reader's events to a TreeBuilder; texts are cut at their
// first NUL there, in the same pass that hashes them.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(BindingProperty& root) noexcept : tree_(root) {}

  bool Null() {
    tree_.Null();
    return true;
  }
  bool Bool(bool value) {
    tree_.Bool(value);
    return true;
  }
  bool Int(int value) {
    tree_.Signed(value);
    return true;
  }
  bool Uint(unsigned value) {
    tree_.Unsigned(value);
    return true;
  }
  bool Int64(int64_t value) {
    tree_.Signed(value);
    return true;
  }
  bool Uint64(uint64_t value) {
    tree_.Unsigned(value);
    return true;
  }
  bool Double(double value) {
    tree_.Float(value);
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    tree_.StringUpToNul(std::string_view(text, length));
    return true;
  }
  bool StartObject() {
    if (tree_.Depth() >= kMaxNestingDepth) return TooDeep();
    tree_.StartStructure();
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    tree_.Key(std::string_view(text, length));
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    tree_.EndStructure();
    return true;
  }
  bool StartArray() {
    if (tree_.Depth() >= kMaxNestingDepth) return TooDeep();
    tree_.StartCollection();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    tree_.EndCollection();
    return true;
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool TooDeep() {
    tooDeep_ = true;
    return false;
  }

  TreeBuilder tree_;
  bool tooDeep_ = false;
};

// text and end as for Stream.
template <typename Stream>
BindingResult ParseJsonText(const char* text, const char* end) {
  BindingResult result;
  JsonStackAllocator stackAllocator;
  JsonReader reader(&stackAllocator);
  Stream stream(text, end);
  rapidjson::ParseResult outcome;
  bool tooDeep = false;
  // Only a document that opens with a container builds a tree worth sizing.
  const char* first = text;
  while (first != end && IsJsonSpace(*first)) ++first;
  if (first != end && (*first == '{' || *first == '[')) result.PrepareArena(static_cast<size_t>(end - text));
  {
    Builder builder(result);
    outcome = reader.Parse(stream, builder);
    tooDeep = builder.tooDeep();
  }
  if (!outcome.IsError() || outcome.Code() == rapidjson::kParseErrorDocumentEmpty) {
    if (outcome.IsError()) result.Clear();
    return result;
  }
  if (tooDeep) {
    result.SetError("Error: Nesting deeper than %1 levels at offset %2.", static_cast<uint32_t>(kMaxNestingDepth),
                    static_cast<uint32_t>(outcome.Offset()));
  } else {
    result.SetError("Error: %s at offset %u.", ParseErrorText(outcome.Code()),
                    static_cast<uint32_t>(outcome.Offset()));
  }
  return result;
}

}  // namespace

BindingResult ParseJson(const char* text) {
  return ParseJsonText<JsonTextStream>(text, text + std::strlen(text));
}

// A string's own terminating NUL is an end as good as its first: no need to
// look for that one.
BindingResult ParseJson(const std::string& text) {
  return ParseJsonText<JsonTextStream>(text.c_str(), text.c_str() + text.size());
}

BindingResult ParseJson(const char* data, size_t length) {
  if (data == nullptr) length = 0;
  return ParseJsonText<JsonCountedStream>(data, data + length);
}

bool LooksLikeJson(const char* text) noexcept {
  while (*text == ' ') ++text;
  return *text == '{' || *text == '[';
}

bool LooksLikeJson(std::string_view text) noexcept {
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return start < text.size() && (text[start] == '{' || text[start] == '[');
}

}  // namespace Zarn
