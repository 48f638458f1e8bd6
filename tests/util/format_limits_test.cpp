// Widths and precisions far beyond the 4096-character buffer: the output is
// what the buffer would hold of the full expansion, whether the number comes
// from the pattern or from a '*' argument, for strings and for the forms the
// C library renders.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "util/format.h"

namespace Zarn {
namespace {

template <typename... Args>
std::string FormatCut(size_t capacity, const char* pattern, const Args&... args) {
  std::string buffer(capacity, '\x7f');
  const size_t length = FormatInto(buffer.data(), capacity, pattern, args...);
  EXPECT_EQ(buffer[length], '\0') << pattern;
  return buffer.substr(0, length);
}

TEST(FormatLimits, HugeWidthsAndPrecisionsFillTheBuffer) {
  const struct {
    const char* label;
    std::string actual;
    std::string expected;
  } cases[] = {
      // The digits of a width once overflowed a 64-bit count.
      {"string, width of 20 digits", FormatCut(8, "%99999999999999999999s", "x"), std::string(7, ' ')},
      {"string, left-aligned width of 20 digits", FormatCut(8, "%-99999999999999999999s", "x"),
       "x" + std::string(6, ' ')},
      {"string, precision of 20 digits", FormatCut(8, "%.99999999999999999999s", "abcdefghij"), "abcdefg"},
      {"string, numbered with huge width", Format("%1$40000s|", "ab").substr(4090), "     "},
      // The C library would first render two billion digits.
      {"double, precision from an argument", FormatCut(16, "%.*f", 2000000000, 1.5), "1.5000000000000"},
      {"double, precision in the pattern", FormatCut(12, "%.999999999f", 0.25), "0.250000000"},
      {"double, exact digits past the limit", FormatCut(4096, "%.5000f", 0.1).substr(0, 21), "0.1000000000000000055"},
      {"integer, width from an argument", FormatCut(6, "%*d", 2000000000, 5), "     "},
      {"integer, most negative width", FormatCut(6, "%*d|", INT_MIN, 5), "5    "},
      {"integer, precision in the pattern", FormatCut(6, "%.99999d", 7), "00000"},
      {"below the limit unchanged", Format("[%5.2f][%-4d][%.3s]", 3.14159, 7, "abcdef"), "[ 3.14][7   ][abc]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

}  // namespace
}  // namespace Zarn
