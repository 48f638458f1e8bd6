// ParseJson on any text: a value or an error with its offset, never both;
// the value's tree reads back and crosses to the core unchanged.
#include <string>

#include "formats/json_reader.h"
#include "fuzz_common.h"

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const BindingResult result = ParseJson(text);
  Fuzz::CheckReaderResult(result);
  if (!result.Succeeded()) {
    // "Error: <text> at offset <n>.", the offset inside the text the reader saw.
    const std::string_view error = result.Error();
    QMX_FUZZ_CHECK(error.substr(0, 7) == "Error: " && error.back() == '.');
    const size_t at = error.rfind(" at offset ");
    QMX_FUZZ_CHECK(at != std::string_view::npos);
    const unsigned long offset = std::strtoul(std::string(error.substr(at + 11)).c_str(), nullptr, 10);
    QMX_FUZZ_CHECK(offset <= std::strlen(text.c_str()));
  }
  // Both overloads read up to the first NUL.
  QMX_FUZZ_CHECK(Fuzz::TreeText(ParseJson(text.c_str())) == Fuzz::TreeText(result));
  (void)LooksLikeJson(text.c_str());
  return 0;
}
