// JSON as devcore writes it: host values a plugin answers with, texts, and
// JSON bodies turned into host values for event payloads.
#pragma once

#include <string>
#include <string_view>

#include "common/json_text.h"
#include "values/host_value.h"

namespace DevCore {

using Zarn::Tools::AppendJsonString;

// Appends value as JSON: empty -> null, integers exactly, floats with
// round-trip precision (NaN and infinities as strings, JSON has neither),
// texts as strings (a null text as ""), blobs as Base64 strings,
// collections as arrays, structures as objects in member order. Kinds
// outside 0 to 10 and trees deeper than 1024 levels write null there.
void AppendHostValueJson(std::string& out, const Zarn::HostValue& value);

// Reads a JSON text into a host value the caller owns afterwards and gives
// back with ReleaseHostValue. An empty text gives an empty value. False with
// the reader's message in error when the text is not JSON.
bool JsonToHostValue(std::string_view text, Zarn::HostValue& value, std::string& error);

}  // namespace DevCore
