// JSON text into a generic value, through RapidJSON's event reader with its
// default (strict) settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/reader_limits.h"
#include "values/binding_property.h"

namespace Zarn {

// Parses a NUL-terminated UTF-8 text (it ends at its first NUL). Success
// holds the value (an empty or all-white-space text gives an empty value);
// failure holds "Error: <text> at offset <n>." in its "error" member.
BindingResult ParseJson(const char* text);
BindingResult ParseJson(const std::string& text);
// The same for the length bytes at data, read in place (nothing is
// copied): exactly as the terminated text of those bytes cut at their first
// NUL would read, offsets included. Nothing past length is touched, so the
// bytes need no terminator; null data reads as the empty text.
BindingResult ParseJson(const char* data, size_t length);

// True when the first character that is not a space (0x20) is "{" or "[".
bool LooksLikeJson(const char* text) noexcept;
// The same for a counted text (a NUL ends it as it ends a terminated one).
bool LooksLikeJson(std::string_view text) noexcept;

}  // namespace Zarn
