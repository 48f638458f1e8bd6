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
// The wide loads stay inside the text: the stream knows where its NUL is.
#include "formats/json_reader.h"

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

// The reader's stack of strings and values starts in a buffer on the
// parsing call's own stack (a small document never takes a heap block for
// it) and grows through the tracked allocator, like every other buffer of
// the library. A refusal throws std::bad_alloc, as the tree builder's
// allocations do; the reader frees its stack on the way out. The reader
// frees through a static function, so the thread's innermost parse names
// its buffer for it.
class JsonStackAllocator {
 public:
  static const bool kNeedFree = true;
  JsonStackAllocator(void* buffer, size_t size) noexcept : buffer_(buffer), size_(size), previous_(tBuffer) {
    tBuffer = buffer;
  }
  // Without a buffer (the reader's own fallback; ours always gets one).
  JsonStackAllocator() noexcept : JsonStackAllocator(nullptr, 0) {}
  ~JsonStackAllocator() { tBuffer = previous_; }
  JsonStackAllocator(const JsonStackAllocator&) = delete;
  JsonStackAllocator& operator=(const JsonStackAllocator&) = delete;

  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    if (!isBufferTaken_ && size <= size_) {
      isBufferTaken_ = true;
      return buffer_;
    }
    void* block = Memory::Allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* Realloc(void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
      Free(block);
      return nullptr;
    }
    // The stack's first block comes through here too: as an allocation, not
    // as the reallocation of nothing, which the counters would take for a
    // free as well.
    if (block == nullptr) return Malloc(newSize);
    if (block == buffer_) {
      if (newSize <= size_) return block;
      void* moved = Memory::Allocate(newSize);
      if (moved == nullptr) throw std::bad_alloc();
      std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
      return moved;
    }
    void* grown = Memory::Reallocate(block, newSize);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* block) noexcept {
    if (block != tBuffer || block == nullptr) Memory::Free(block);
  }

 private:
  static thread_local void* tBuffer;
  void* const buffer_;
  const size_t size_;
  void* const previous_;
  bool isBufferTaken_ = false;
};
thread_local void* JsonStackAllocator::tBuffer = nullptr;

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>;

// RapidJSON's GenericStringStream, under a type of our own so that the
// reader's white-space and string hooks below apply to it alone. end is a NUL
// at or after the text's first one (the reader stops at the first); the wide
// loads stay before end.
struct JsonTextStream {
  typedef char Ch;
  JsonTextStream(const Ch* src, const Ch* end) noexcept : src_(src), head_(src), end_(end) {}
  Ch Peek() const { return *src_; }
  Ch Take() { return *src_++; }
  size_t Tell() const { return static_cast<size_t>(src_ - head_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  const Ch* src_;
  const Ch* head_;
  const Ch* end_;
};

namespace {

bool IsJsonSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

#if defined(QMX_JSON_SIMD)
// Whether the 16 bytes from p lie inside the text (its NUL included).
bool Holds16(const char* p, const char* end) noexcept { return end - p >= 15; }
#endif

}  // namespace

// RapidJSON's white-space skip for JsonTextStream (found by argument-
// dependent lookup, and preferred to the library's template): space, tab,
// carriage return and line feed, as the library's.
inline void SkipWhitespace(JsonTextStream& stream) {
  const char* p = stream.src_;
  if (!IsJsonSpace(*p)) return;
  ++p;
#if defined(QMX_JSON_SIMD)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (Holds16(p, stream.end_)) {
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
  while (IsJsonSpace(*p)) ++p;
  stream.src_ = p;
}

}  // namespace Zarn

namespace rapidjson {
template <>
struct StreamTraits<Zarn::JsonTextStream> {
  enum { copyOptimization = 1 };
};

// The reader's optional copy of a string's plain bytes (none of '"', '\\'
// or below 0x20) for JsonTextStream; the reader handles whatever stops it
// exactly as before, escapes, the closing quote and errors alike.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, Zarn::JsonStackAllocator>::ScanCopyUnescapedString<
    Zarn::JsonTextStream, GenericReader<UTF8<>, UTF8<>, Zarn::JsonStackAllocator>::StackStream<char>>(
    Zarn::JsonTextStream& is, StackStream<char>& os) {
  const char* p = is.src_;
#if defined(QMX_JSON_SIMD)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (Zarn::Holds16(p, is.end_)) {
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
  for (;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    os.Put(static_cast<char>(c));
  }
  is.src_ = p;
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

// The reader's first stack: room for strings of about this many bytes.
constexpr size_t kInlineStackSize = 512;

// end as for JsonTextStream.
BindingResult ParseJsonText(const char* text, const char* end) {
  BindingResult result;
  alignas(8) char stackBuffer[kInlineStackSize];
  JsonStackAllocator stackAllocator(stackBuffer, sizeof stackBuffer);
  JsonReader reader(&stackAllocator, sizeof stackBuffer);
  JsonTextStream stream(text, end);
  rapidjson::ParseResult outcome;
  bool tooDeep = false;
  // Only a document that opens with a container builds a tree worth sizing.
  const char* first = text;
  while (IsJsonSpace(*first)) ++first;
  if (*first == '{' || *first == '[') result.PrepareArena(static_cast<size_t>(end - text));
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

BindingResult ParseJson(const char* text) { return ParseJsonText(text, text + std::strlen(text)); }

// A string's own terminating NUL is an end as good as its first: no need to
// look for that one.
BindingResult ParseJson(const std::string& text) { return ParseJsonText(text.c_str(), text.c_str() + text.size()); }

bool LooksLikeJson(const char* text) noexcept {
  while (*text == ' ') ++text;
  return *text == '{' || *text == '[';
}

}  // namespace Zarn
