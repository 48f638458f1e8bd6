// DecodeBody with a content type picked by the first byte and the rest as
// the body. The body decoder must agree with the reader it picks, fed the
// same bytes as the body rules say (JSON and YAML up to the first NUL, one
// whole MessagePack value).
#include <string>

#include "formats/json_reader.h"
#include "formats/msgpack_reader.h"
#include "formats/yaml_reader.h"
#include "fuzz_common.h"
#include "remoting/body_decoding.h"

using namespace Zarn;

namespace {

const char* const kContentTypes[] = {
    "application/json",
    "Application/JSON; charset=utf-8",
    "application/vnd.api+json",
    "application/x-yaml",
    "APPLICATION/X-YAML;x=1",
    "application/x-msgpack",
    "application/x-msgpack-ext",
    "application/jso",
    "text/plain",
    "",
    nullptr,
};

BindingResult Expected(BodyFormat format, const std::vector<uint8_t>& body) {
  const std::string text(reinterpret_cast<const char*>(body.data()), body.size());
  const std::string cut(text.c_str());
  switch (format) {
    case BodyFormat::Json:
      return ParseJson(cut);
    case BodyFormat::Yaml:
      return ParseYaml(cut);
    case BodyFormat::MessagePack: {
      MessagePackParse parse = ParseMessagePack(body.data(), body.size());
      if (parse.result.Succeeded() && parse.consumed != body.size()) {
        parse.result.SetError("Extra MessgePack data found in body");
      }
      return parse.result;
    }
    case BodyFormat::Unsupported: {
      BindingResult result;
      result.SetError("Unsupported body content type");
      return result;
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16 * 1024) return 0;
  const char* contentType = kContentTypes[data[0] % (sizeof kContentTypes / sizeof kContentTypes[0])];
  const std::vector<uint8_t> body(data + 1, data + size);
  const BindingResult result = DecodeBody(contentType, body.empty() ? nullptr : body.data(), body.size());
  Fuzz::CheckReaderResult(result);
  QMX_FUZZ_CHECK(Fuzz::TreeText(result) == Fuzz::TreeText(Expected(BodyFormatOf(contentType), body)));
  return 0;
}
