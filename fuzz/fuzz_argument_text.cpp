// ReadArgumentText on any text, with and without sniffing: without it the
// text is kept as a string, byte for byte; with it a text that looks like
// MessagePack, JSON or YAML is read as such, and a failure names the
// parameter and the function.
#include <string>

#include "formats/json_reader.h"
#include "formats/msgpack_reader.h"
#include "fuzz_common.h"
#include "remoting/body_decoding.h"
#include "remoting/route_handler.h"

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16 * 1024) return 0;
  const bool sniff = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A text kept as a string keeps every byte, NULs included.
  const std::string_view kept(text);
  RouteResult result;
  BindingProperty target;
  ReadArgumentText(result, target, "GetThing", "thing", text, sniff);
  Fuzz::CheckResultShape(result.value);
  if (!sniff) {
    QMX_FUZZ_CHECK(result.Succeeded());
    QMX_FUZZ_CHECK(target.Kind() == PropertyKind::String && target.GetString() == kept);
    return 0;
  }
  const bool structured = LooksLikeMessagePack(text) || LooksLikeJson(text.c_str()) || LooksLikeYaml(text);
  if (!structured) {
    QMX_FUZZ_CHECK(result.Succeeded());
    QMX_FUZZ_CHECK(target.Kind() == PropertyKind::String && target.GetString() == kept);
  } else if (result.Succeeded()) {
    Fuzz::CheckHostRoundTrip(target);
  } else {
    const std::string_view error = result.Error();
    QMX_FUZZ_CHECK(error.substr(0, 21) == "Couldn't deserialize ");
    QMX_FUZZ_CHECK(error.find(" value for parameter 'thing' of 'GetThing': ") != std::string_view::npos);
  }
  return 0;
}
