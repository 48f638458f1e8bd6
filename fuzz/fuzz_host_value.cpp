// FromHostValue on host trees built from the input, as a core might send
// them: every kind code (unknown ones included), borrowed and owned texts
// and bytes, null pointers with counts, null and repeated keys, nesting. A
// tree without an unknown code converts, reads back and crosses back to the
// core unchanged; one with an unknown code fails with the message, and the
// failed record gives back what it owns.
#include <memory>
#include <string>
#include <vector>

#include "host_tree.h"

using namespace Zarn;

using Fuzz::HostTree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  Fuzz::Input input(data, size);
  HostTree tree;
  const HostValue root = tree.Build(input, 0);

  HostResult result{};
  BindingProperty output;
  const bool converted = FromHostValue(result, output, root, "fuzz");
  QMX_FUZZ_CHECK(converted == !tree.hasUnknownKind);
  if (converted) {
    QMX_FUZZ_CHECK(result.failed == 0 && result.errorText == nullptr);
    Fuzz::CheckHostRoundTrip(output);
  } else {
    QMX_FUZZ_CHECK(result.failed == 1 && result.errorText != nullptr);
    QMX_FUZZ_CHECK(std::string_view(result.errorText).substr(0, 31) == "Couldn't assign value to 'fuzz'");
    QMX_FUZZ_CHECK(result.value.kind == 0);
    // What converted before the refusal still reads back.
    (void)Fuzz::TreeText(output);
  }
  ReleaseHostValue(result.value);
  Memory::Free(result.errorText);
  return 0;
}
