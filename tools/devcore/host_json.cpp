/*
 * Converts host values to JSON text and JSON text to host values. AppendValue is the only writer:
 * it switches on the value's kind, reads the member that kind uses, and recurses into collection
 * elements and structure members with the depth one higher. Past kMaxDepth it writes null at that
 * level instead of going deeper, so a deep tree cannot exhaust the stack. The reverse direction
 * parses with the JSON reader and converts the parsed tree with ToHostValue.
 */
#include "host_json.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/json_reader.h"
#include "values/binding_property.h"

namespace DevCore {
namespace {

// Bounds the recursion in AppendValue: the top value is depth 0, so a chain of nested collections
// 1026 levels deep writes null in place of its innermost level.
constexpr int kMaxDepth = 1024;

void AppendValue(std::string& out, const Zarn::HostValue& value, int depth) {
  // 32 bytes holds any 64-bit integer in decimal, sign and terminating NUL included.
  char number[32];
  if (depth > kMaxDepth) {
    out += "null";
    return;
  }
  switch (value.kind) {
    case 1:
      out += value.boolValue ? "true" : "false";
      return;
    case 2:
      std::snprintf(number, sizeof number, "%" PRId64, value.signedValue);
      out += number;
      return;
    case 3:
      std::snprintf(number, sizeof number, "%" PRIu64, value.unsignedValue);
      out += number;
      return;
    case 4:
      Zarn::Tools::AppendJsonFloat(out, value.floatValue);
      return;
    case 5:
      // Kind 5 is read as a NUL-terminated text, so it ends at its first NUL; a null pointer
      // writes an empty JSON string.
      AppendJsonString(out, value.text.text != nullptr ? value.text.text : "");
      return;
    case 6:
      // The plugin's own strings carry their full length, NULs included.
      AppendJsonString(out, value.text.text != nullptr ? std::string_view(value.text.text, value.text.length)
                                                       : std::string_view());
      return;
    case 7:
    case 8:
      // A null byte pointer is passed with a count of zero, so the count is never trusted without
      // bytes behind it.
      Zarn::Tools::AppendBase64String(out, value.blob.bytes, value.blob.bytes != nullptr ? value.blob.count : 0);
      return;
    case 9: {
      out.push_back('[');
      const Zarn::HostValue* elements = value.collection.elements;
      // A null element pointer is written as an empty array, whatever the count says.
      const uint32_t count = elements != nullptr ? value.collection.count : 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(',');
        AppendValue(out, elements[i], depth + 1);
      }
      out.push_back(']');
      return;
    }
    case 10: {
      out.push_back('{');
      const Zarn::HostMemberEntry* entries = value.structure.entries;
      const uint32_t count = entries != nullptr ? value.structure.count : 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(',');
        const char* key = entries[i].key;
        AppendJsonString(out, key != nullptr ? key : "");
        out.push_back(':');
        // The member's value sits unaligned in the packed entry.
        Zarn::HostValue member;
        // The recursive call gets this aligned local copy, not a reference into the packed entry.
        std::memcpy(&member, &entries[i].value, sizeof member);
        AppendValue(out, member, depth + 1);
      }
      out.push_back('}');
      return;
    }
    // Kind 0 has no case of its own and lands here too, as do unknown kinds.
    default:
      out += "null";
  }
}

}  // namespace

void AppendHostValueJson(std::string& out, const Zarn::HostValue& value) { AppendValue(out, value, 0); }

bool JsonToHostValue(std::string_view text, Zarn::HostValue& value, std::string& error) {
  // The value is reset first, so even the blank-text return leaves the caller a defined, empty
  // value.
  value = Zarn::HostValue{};
  // Only space, tab, CR and LF count as blank; any other text goes to the reader.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  const Zarn::BindingResult tree = Zarn::ParseJson(std::string(text));
  if (!tree.Succeeded()) {
    error = std::string(tree.Error());
    return false;
  }
  // A failed conversion may leave a partly built tree, so it is released before reporting.
  if (!Zarn::ToHostValue(value, tree, nullptr)) {
    Zarn::ReleaseHostValue(value);
    error = "memory ran out";
    return false;
  }
  return true;
}

}  // namespace DevCore
