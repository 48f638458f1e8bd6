/*
 * Turns request bodies and argument texts into binding values. DecodeBody picks its parser from
 * the content type through BodyFormatOf. ReadArgumentText works differently: for arguments that
 * take structured values, it sniffs the text itself in the order MessagePack, JSON, YAML.
 * Otherwise it keeps the text as a plain string. A parse failure becomes the result's error text.
 */
#include "remoting/body_decoding.h"

#include <cstring>
#include <string>

#include "formats/json_reader.h"
#include "formats/msgpack_reader.h"
#include "formats/yaml_reader.h"
#include "remoting/route_handler.h"

namespace Zarn {

namespace {

// Compares only literal.size() characters, so a suffix such as "; charset=utf-8" still matches.
// The literal must be lower-case, since only text is folded. A NUL before the end means text is
// shorter, and the match fails.
bool StartsWithIgnoringCase(const char* text, std::string_view literal) noexcept {
  for (size_t i = 0; i < literal.size(); ++i) {
    char c = text[i];
    if (c == '\0') return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != literal[i]) return false;
  }
  return true;
}

// The body up to its first NUL byte, never past length.
std::string_view UpToNul(const uint8_t* body, size_t length) noexcept {
  if (body == nullptr) return {};
  const auto* text = reinterpret_cast<const char*>(body);
  const void* nul = std::memchr(text, '\0', length);
  return std::string_view(text, nul != nullptr ? static_cast<const char*>(nul) - text : length);
}

}  // namespace

BodyFormat BodyFormatOf(const char* contentType) noexcept {
  if (contentType == nullptr) return BodyFormat::Unsupported;
  // Checked in this order: "Application/JSON; charset=utf-8" folds to a JSON match.
  if (StartsWithIgnoringCase(contentType, "application/x-msgpack")) return BodyFormat::MessagePack;
  if (StartsWithIgnoringCase(contentType, "application/json")) return BodyFormat::Json;
  if (StartsWithIgnoringCase(contentType, "application/vnd.api+json")) return BodyFormat::Json;
  if (StartsWithIgnoringCase(contentType, "application/x-yaml")) return BodyFormat::Yaml;
  return BodyFormat::Unsupported;
}

BindingResult DecodeBody(const char* contentType, const uint8_t* body, size_t length) {
  switch (BodyFormatOf(contentType)) {
    case BodyFormat::Json:
      return ParseJson(reinterpret_cast<const char*>(body), body != nullptr ? length : 0);
    case BodyFormat::Yaml: {
      // YAML text is cut at its first NUL, so a body "a: 1\0rest" parses as "a: 1".
      const std::string_view text = UpToNul(body, length);
      return ParseYaml(text.data(), text.size());
    }
    case BodyFormat::MessagePack: {
      MessagePackParse parse = ParseMessagePack(body, body != nullptr ? length : 0);
      // A MessagePack value that decodes but leaves bytes unread is refused with an error rather
      // than returned.
      if (parse.result.Succeeded() && parse.consumed != length) {
        parse.result.SetError("Extra MessgePack data found in body");
      }
      return std::move(parse.result);
    }
    case BodyFormat::Unsupported:
      break;
  }
  BindingResult result;
  result.SetError("Unsupported body content type");
  return result;
}

bool LooksLikeYaml(std::string_view text) noexcept {
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  // Only leading spaces are skipped before the document marker: "  ---" matches, but a tab or
  // newline in front does not.
  return text.substr(start, 3) == "---";
}

void ReadArgumentText(RouteResult& result, BindingProperty& target, std::string_view functionName,
                      std::string_view parameterName, std::string_view text, bool sniff) {
  if (sniff) {
    const char* format = nullptr;
    BindingResult parsed;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (LooksLikeMessagePack(bytes, text.size())) {
      format = "MessagePack";
      parsed = std::move(ParseMessagePack(bytes, text.size()).result);
    } else if (LooksLikeJson(text)) {
      format = "JSON";
      parsed = ParseJson(text.data(), text.size());
    } else if (LooksLikeYaml(text)) {
      format = "YAML";
      parsed = ParseYaml(text.data(), text.size());
    }
    // Text that matches none of the three formats falls through to a plain string, as does any
    // text when sniff is false.
    if (format != nullptr) {
      if (!parsed.Succeeded()) {
        result.SetError("Couldn't deserialize %1 value for parameter '%2' of '%3': %4", format, parameterName,
                        functionName, parsed.Error());
      } else {
        target.TakeFrom(parsed);
      }
      return;
    }
  }
  target.SetString(text);
}

}  // namespace Zarn
