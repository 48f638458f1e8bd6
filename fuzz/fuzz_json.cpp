// ParseJson on any text: a value or an error with its offset, never both;
// the value's tree reads back and crosses to the core unchanged. The same
// text goes through RapidJSON's own reader, over its generic stream and with
// a plain handler that builds the tree with BindingProperty's own
// operations; ParseJson, with its own stream and its wide scans of white
// space and strings, must give the same tree, or fail at the same offset.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_reader.h"
#include "formats/reader_limits.h"
#include "fuzz_common.h"
#include "rapidjson/reader.h"

using namespace Zarn;

namespace {

// Texts as the value tree keeps them: up to their first NUL.
std::string_view UpToNul(const char* text, rapidjson::SizeType length) {
  const void* nul = std::memchr(text, '\0', length);
  return std::string_view(text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length);
}

// The tree JSON's rules give, one event at a time: a value goes into the
// member of the last key, a new element of a collection, or the root; a
// repeated key's null keeps what the member holds, its object merges into
// the earlier one and its array appends to the earlier one; containers
// deeper than the readers' limit are refused.
class PlainTree : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PlainTree> {
 public:
  explicit PlainTree(BindingProperty& root) : root_(root) {}

  bool Null() { return Next(), true; }
  bool Bool(bool value) { return Next().SetBool(value), true; }
  bool Int(int value) { return Next().SetSigned(value), true; }
  bool Uint(unsigned value) { return Next().SetUnsigned(value), true; }
  bool Int64(int64_t value) { return Next().SetSigned(value), true; }
  bool Uint64(uint64_t value) { return Next().SetUnsigned(value), true; }
  bool Double(double value) { return Next().SetFloat(value), true; }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Next().SetString(UpToNul(text, length)), true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    member_ = &open_.back().node->Member(UpToNul(text, length));
    return true;
  }
  bool StartObject() { return Open(false); }
  bool StartArray() { return Open(true); }
  bool EndObject(rapidjson::SizeType) { return open_.pop_back(), true; }
  bool EndArray(rapidjson::SizeType) { return open_.pop_back(), true; }

 private:
  struct OpenNode {
    BindingProperty* node;
    bool isCollection;
  };
  bool Open(bool isCollection) {
    if (open_.size() >= kMaxNestingDepth) return false;
    BindingProperty& node = Next();
    if (isCollection) {
      node.MakeCollection();
    } else {
      node.MakeStructure();
    }
    open_.push_back({&node, isCollection});
    return true;
  }
  BindingProperty& Next() {
    if (open_.empty()) return root_;
    return open_.back().isCollection ? open_.back().node->Append() : *member_;
  }

  BindingProperty& root_;
  std::vector<OpenNode> open_;
  BindingProperty* member_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const BindingResult result = ParseJson(text);
  Fuzz::CheckReaderResult(result);

  BindingProperty reference;
  rapidjson::ParseResult outcome;
  {
    PlainTree handler(reference);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    outcome = reader.Parse(stream, handler);
  }
  // An empty document is no error: it reads as null.
  const bool referenceSucceeded = !outcome.IsError() || outcome.Code() == rapidjson::kParseErrorDocumentEmpty;
  QMX_FUZZ_CHECK(result.Succeeded() == referenceSucceeded);
  if (result.Succeeded()) {
    if (outcome.IsError()) reference.Clear();
    QMX_FUZZ_CHECK(Fuzz::TreeText(result) == Fuzz::TreeText(reference));
  } else {
    // "Error: <text> at offset <n>.", where the reference stopped.
    const std::string_view error = result.Error();
    QMX_FUZZ_CHECK(error.substr(0, 7) == "Error: " && error.back() == '.');
    const size_t at = error.rfind(" at offset ");
    QMX_FUZZ_CHECK(at != std::string_view::npos);
    const unsigned long offset = std::strtoul(std::string(error.substr(at + 11)).c_str(), nullptr, 10);
    QMX_FUZZ_CHECK(offset == outcome.Offset());
    // Past the nesting limit the reference's handler refused the container.
    const bool tooDeep = error.rfind("Error: Nesting deeper than ", 0) == 0;
    QMX_FUZZ_CHECK(tooDeep == (outcome.Code() == rapidjson::kParseErrorTermination));
  }
  // Both overloads read up to the first NUL.
  QMX_FUZZ_CHECK(Fuzz::TreeText(ParseJson(text.c_str())) == Fuzz::TreeText(result));
  // So does the counted form, over the fuzzer's own bytes, which have no
  // NUL after them: the same tree, or the same message with its offset.
  const BindingResult counted = ParseJson(reinterpret_cast<const char*>(data), size);
  QMX_FUZZ_CHECK(counted.Succeeded() == result.Succeeded());
  if (result.Succeeded()) {
    QMX_FUZZ_CHECK(Fuzz::TreeText(counted) == Fuzz::TreeText(result));
  } else {
    QMX_FUZZ_CHECK(counted.Error() == result.Error());
  }
  QMX_FUZZ_CHECK(LooksLikeJson(std::string_view(reinterpret_cast<const char*>(data), size)) ==
                 LooksLikeJson(text.c_str()));
  return 0;
}
