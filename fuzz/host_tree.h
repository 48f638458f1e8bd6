// Host value trees built from fuzz input, as a core might send them: every
// kind code (unknown ones included), borrowed and owned texts and bytes,
// null pointers with counts, null and repeated keys, nesting.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace Zarn::Fuzz {

// Deep enough for every path of the converters, shallow enough for quick runs.
constexpr int kMaxDepth = 48;
constexpr uint32_t kMaxChildren = 8;

// Owns everything a built host tree points to.
struct HostTree {
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<std::vector<HostValue>>> elements;
  std::vector<std::unique_ptr<std::vector<HostMemberEntry>>> entries;
  bool hasUnknownKind = false;

  const char* Keep(std::string text) {
    texts.push_back(std::make_unique<std::string>(std::move(text)));
    return texts.back()->c_str();
  }

  HostValue Build(Input& input, int depth) {
    HostValue value{};
    const uint8_t code = input.Byte();
    const bool nullPointer = (code & 0x80) != 0;
    value.kind = code % 12;
    switch (value.kind) {
      case 0:
        break;
      case 1:
        value.boolValue = input.Byte();
        break;
      case 2:
        value.signedValue = input.Value<int64_t>();
        break;
      case 3:
        value.unsignedValue = input.Value<uint64_t>();
        break;
      case 4:
        value.floatValue = input.Value<double>();
        break;
      case 5:
      case 6: {
        const std::string text = input.Text('\0');
        // Readers go by the NUL; the length may say anything.
        const uint32_t length = (code & 0x40) != 0 ? input.Byte() : static_cast<uint32_t>(text.size());
        value.text = {nullPointer ? nullptr : Keep(text), length};
        break;
      }
      case 7:
      case 8: {
        const std::string bytes = input.Text('\0');
        value.blob = {nullPointer ? nullptr : reinterpret_cast<const uint8_t*>(Keep(bytes)),
                      static_cast<uint32_t>(bytes.size())};
        break;
      }
      case 9: {
        const uint32_t count = input.Byte() % (kMaxChildren + 1);
        if (nullPointer || depth >= kMaxDepth) {
          value.collection = {nullptr, count};
          break;
        }
        auto children = std::make_unique<std::vector<HostValue>>();
        for (uint32_t i = 0; i < count && !input.empty(); ++i) children->push_back(Build(input, depth + 1));
        value.collection = {children->empty() ? nullptr : children->data(), static_cast<uint32_t>(children->size())};
        elements.push_back(std::move(children));
        break;
      }
      case 10: {
        const uint32_t count = input.Byte() % (kMaxChildren + 1);
        if (nullPointer || depth >= kMaxDepth) {
          value.structure = {nullptr, count};
          break;
        }
        auto members = std::make_unique<std::vector<HostMemberEntry>>();
        for (uint32_t i = 0; i < count && !input.empty(); ++i) {
          HostMemberEntry entry{};
          const uint8_t keyCode = input.Byte();
          // Few distinct keys, so that repeats are common; sometimes null.
          entry.key = keyCode == 0xff ? nullptr : Keep(keyCode < 0x80 ? std::string(1, static_cast<char>('a' + keyCode % 4)) : input.Text('\0'));
          entry.ownsKey = input.Byte() & 1;  // the converter only reads
          entry.value = Build(input, depth + 1);
          members->push_back(entry);
        }
        value.structure = {members->empty() ? nullptr : members->data(), static_cast<uint32_t>(members->size())};
        entries.push_back(std::move(members));
        break;
      }
      default: {
        int32_t unknown = input.Value<int32_t>();
        if (unknown >= 0 && unknown <= 10) unknown += 11;
        value.kind = unknown;
        hasUnknownKind = true;
        break;
      }
    }
    return value;
  }
};


}  // namespace Zarn::Fuzz
