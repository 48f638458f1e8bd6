// A canonical text of a value tree for test expectations, kinds included:
// null, true, s-1 (signed), u1 (unsigned), f1.5 (float, bit-exact: see
// ExactFloatText), "text",
// blob(3) (byte count), enum 2, [a,b] and {key:value} with keys in order.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/format.h"
#include "values/binding_property.h"

namespace Zarn {

// The first "%g" text, from 6 significant digits (plain "%g") up to 17, that
// reads back as exactly value, bit for bit: 0.1 prints "0.1" and the double
// next to it "0.10000000000000002", -0.0 "-0". A NaN, whose payload no text
// keeps, prints "nan:" and its bits in hexadecimal.
inline std::string ExactFloatText(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[48];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    const double back = std::strtod(text, nullptr);
    uint64_t backBits = 0;
    std::memcpy(&backBits, &back, sizeof backBits);
    if (backBits == bits) return text;
  }
  std::snprintf(text, sizeof text, "nan:%016" PRIx64, bits);
  return text;
}

inline std::string RenderValue(const BindingProperty& p) {
  switch (p.Kind()) {
    case PropertyKind::Empty:
      return "null";
    case PropertyKind::Bool:
      return p.GetBool() ? "true" : "false";
    case PropertyKind::Signed:
      return "s" + std::to_string(p.GetSigned());
    case PropertyKind::Unsigned:
      return "u" + std::to_string(p.GetUnsigned());
    case PropertyKind::Float:
      return "f" + ExactFloatText(p.GetFloat());
    case PropertyKind::String:
      return "\"" + std::string(p.GetString()) + "\"";
    case PropertyKind::Blob:
      return "blob(" + std::to_string(p.GetBlob().size()) + ")";
    case PropertyKind::Enum:
      return "enum " + std::to_string(p.GetEnum().value);
    case PropertyKind::Collection: {
      std::string text = "[";
      for (size_t i = 0; i < p.Size(); ++i) text += (i ? "," : "") + RenderValue(p.ElementAt(i));
      return text + "]";
    }
    case PropertyKind::Structure: {
      std::string text = "{";
      bool first = true;
      for (const auto& member : p.Members()) {
        text += (first ? "" : ",") + std::string(member.Key()) + ":" + RenderValue(member.Value());
        first = false;
      }
      return text + "}";
    }
  }
  return "?";
}

}  // namespace Zarn
