// ParseYaml on any bytes: a value or an error, never both, within the
// nesting and alias limits; the value's tree reads back and crosses to the
// core unchanged.
#include <string>

#include "formats/yaml_reader.h"
#include "fuzz_common.h"

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  const std::vector<char> bytes(data, data + size);
  const BindingResult result = ParseYaml(size ? bytes.data() : nullptr, size);
  Fuzz::CheckReaderResult(result);
  if (result.Succeeded()) {
    size_t nodes = 0;
    (void)Fuzz::TreeText(result, &nodes);
    // Alias copies add at most the limit; the text itself adds at most one
    // node per byte or so.
    QMX_FUZZ_CHECK(nodes <= kMaxAliasCopyNodes + 2 * size + 2);
  }
  return 0;
}
