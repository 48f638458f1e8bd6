// FromHostValue on host trees built from the input, as a core might send
// them: every kind code (unknown ones included), borrowed and owned texts
// and bytes, null pointers with counts, null and repeated keys, nesting. A
// tree without an unknown code converts into exactly the host tree, node for
// node, reads back and crosses back to the core unchanged; one with an
// unknown code fails with the message. Either way the library's counters
// come back to where they were once the result and the tree are gone.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_tree.h"
#include "values/slab_pool.h"

using namespace Zarn;

using Fuzz::HostTree;

namespace {

// What the converter must make of a host value, written independently of it
// in the form Fuzz::TreeText gives: texts up to their NUL (a null pointer
// reads as empty) whatever the length field says, bytes by their count (a
// null pointer reads as none), collections with their elements (none when
// the pointer is null), structures with their members in key order, a key
// that occurs twice with its later value and a null key as "". The host
// trees are at most kMaxDepth deep, so recursion is bounded.
std::string Expected(const HostValue& value) {
  switch (value.kind) {
    case 0:
      return "null";
    case 1:
      return value.boolValue != 0 ? "true" : "false";
    case 2:
      return "s" + std::to_string(value.signedValue);
    case 3:
      return "u" + std::to_string(value.unsignedValue);
    case 4: {
      uint64_t bits = 0;
      std::memcpy(&bits, &value.floatValue, sizeof bits);
      return "f" + std::to_string(bits);
    }
    case 5:
    case 6: {
      const char* text = value.text.text != nullptr ? value.text.text : "";
      std::string rendered;
      Fuzz::AppendCounted(rendered, "\"", text, std::strlen(text), "\"");
      return rendered;
    }
    case 7:
    case 8: {
      std::string rendered;
      const uint32_t count = value.blob.bytes != nullptr ? value.blob.count : 0;
      Fuzz::AppendCounted(rendered, "<", reinterpret_cast<const char*>(value.blob.bytes), count, ">");
      return rendered;
    }
    case 9: {
      std::string rendered = "[";
      const uint32_t count = value.collection.elements != nullptr ? value.collection.count : 0;
      for (uint32_t index = 0; index < count; ++index) {
        if (index > 0) rendered += ",";
        rendered += Expected(value.collection.elements[index]);
      }
      return rendered + "]";
    }
    case 10: {
      std::map<std::string, std::string> members;
      const uint32_t count = value.structure.entries != nullptr ? value.structure.count : 0;
      for (uint32_t index = 0; index < count; ++index) {
        const HostMemberEntry& entry = value.structure.entries[index];
        members[entry.key != nullptr ? entry.key : ""] = Expected(entry.value);
      }
      std::string rendered = "{";
      for (const auto& [key, member] : members) {
        if (rendered.size() > 1) rendered += ",";
        Fuzz::AppendCounted(rendered, "'", key.data(), key.size(), "':");
        rendered += member;
      }
      return rendered + "}";
    }
  }
  return "?";
}

// Converts root and checks the result; everything it makes is gone when it
// returns.
void CheckConversion(const HostTree& tree, const HostValue& root) {
  HostResult result{};
  BindingProperty output;
  const bool converted = FromHostValue(result, output, root, "fuzz");
  QMX_FUZZ_CHECK(converted == !tree.hasUnknownKind);
  if (converted) {
    QMX_FUZZ_CHECK(result.failed == 0 && result.errorText == nullptr);
    QMX_FUZZ_CHECK(Fuzz::TreeText(output) == Expected(root));
    Fuzz::CheckHostRoundTrip(output);
  } else {
    QMX_FUZZ_CHECK(result.failed == 1 && result.errorText != nullptr);
    QMX_FUZZ_CHECK(std::string_view(result.errorText).substr(0, 31) == "Couldn't assign value to 'fuzz'");
    QMX_FUZZ_CHECK(result.value.kind == 0);
    // What converted before the refusal still reads back.
    (void)Fuzz::TreeText(output);
  }
  ReleaseHostValue(result.value);
  Memory::Free(result.errorText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  Fuzz::Input input(data, size);
  HostTree tree;
  const HostValue root = tree.Build(input, 0);
  // What the process keeps for good once used (the tracked heap's first
  // block, the page source's block table) is made before the first reading.
  static const bool settled = (Memory::Free(Memory::Allocate(1)), SlabPageSource::Instance(), true);
  (void)settled;
  const uint64_t before = Fuzz::LiveBytes();
  CheckConversion(tree, root);
  QMX_FUZZ_CHECK(Fuzz::LiveBytes() == before);
  return 0;
}
