// ParseMessagePack on any bytes: a value or an error, never both; it never
// reads past the input, and the value's tree reads back and crosses to the
// core unchanged.
#include <string>

#include "formats/msgpack_reader.h"
#include "fuzz_common.h"

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  const MessagePackParse parse = ParseMessagePack(bytes.data(), bytes.size());
  QMX_FUZZ_CHECK(parse.consumed <= size);
  Fuzz::CheckReaderResult(parse.result);
  if (!parse.result.Succeeded()) {
    QMX_FUZZ_CHECK(parse.result.Error().substr(0, 24) == "Invalid MessagePack data");
  }
  const bool looks = size > 0 && ((data[0] >= 0x80 && data[0] <= 0x9f) || (data[0] >= 0xdc && data[0] <= 0xdf));
  QMX_FUZZ_CHECK(LooksLikeMessagePack(bytes.data(), bytes.size()) == looks);
  return 0;
}
