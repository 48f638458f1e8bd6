// The pieces of JSON text the tools write: escaped strings, Base64 strings
// for bytes, and floats in their shortest round-trip form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zarn::Tools {

// text as a JSON string: '"', '\\' and control characters escaped; bytes from
// 0x80 on pass unchanged (texts are UTF-8).
void AppendJsonString(std::string& out, std::string_view text);

// bytes as a JSON string in standard Base64 with padding.
void AppendBase64String(std::string& out, const uint8_t* bytes, size_t size);

// The shortest form that reads back as the same double, always with a "."
// or an exponent so it reads as a float; NaN and the infinities, which JSON
// lacks, as the strings "NaN", "Infinity" and "-Infinity".
void AppendJsonFloat(std::string& out, double value);

}  // namespace Zarn::Tools
