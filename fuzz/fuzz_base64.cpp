// DecodeBase64 and the blob rule in front of it, on any text. The decoder
// is compared with a plain reading of its rules (groups of four, stop at the
// first "=" or other character outside the alphabet, a cut group gives one
// byte fewer than its characters); the rule lets only the alphabet and "="
// through, and then yields exactly the decoder's bytes.
#include <string>

#include "formats/base64.h"
#include "fuzz_common.h"
#include "values/native_conversion.h"

using namespace Zarn;

namespace {

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::vector<uint8_t> Reference(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t group = 0;
  int held = 0;
  for (const char c : text) {
    const int value = ValueOf(c);
    if (value < 0) break;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++held == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      held = 0;
    }
  }
  if (held > 0) {
    group <<= 6 * (4 - held);
    const uint8_t bytes[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                              static_cast<uint8_t>(group)};
    out.insert(out.end(), bytes, bytes + held - 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint8_t> decoded = DecodeBase64(text);
  QMX_FUZZ_CHECK(decoded == Reference(text));
  QMX_FUZZ_CHECK(decoded.size() <= 3 * ((size + 3) / 4));

  // A string value holds no NUL: the rule sees the text up to the first one.
  BindingProperty input;
  input.SetString(std::string_view(text));
  const std::string_view stored = input.GetString();
  BindingResult status;
  std::vector<uint8_t> blob{1, 2, 3};
  Convert::AssignBlob(status, blob, input, "bytes");
  bool valid = true;
  for (const char c : stored) valid = valid && (ValueOf(c) >= 0 || c == '=');
  if (valid) {
    QMX_FUZZ_CHECK(status.Succeeded());
    QMX_FUZZ_CHECK(blob == DecodeBase64(stored));
  } else {
    QMX_FUZZ_CHECK(status.Error() ==
                   "Couldn't assign string value to 'bytes' of type blob because the input has invalid base64 "
                   "characters.");
  }
  return 0;
}
