// Numbered-placeholder formatting: the pattern rules, type safety, limits,
// and agreement with the C library on the forms it delegates.
#include "util/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Zarn {
namespace {

// One table row. The Format call has already run when the array is built, so every row of a table
// is formatted before any comparison, and the label names the row that differs.
struct Case {
  const char* label;
  std::string actual;
  std::string expected;
};

// EXPECT_EQ does not stop the test, so every differing row is reported, not just the first.
void ExpectAll(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(c->actual, c->expected) << c->label;
}

TEST(Format, PatternRules) {
  // Each row traces one parsing rule through its expected text. "%1.5" gives "5.5" because a
  // numbered placeholder ends at its digits and ".5" stays literal. In "[%3]" with two arguments,
  // the 3 is read as a width and the ']' is consumed as the conversion, as 'q' is in "%1$5q", so
  // the output is "[  7" with no closing bracket. A placeholder whose argument is missing or
  // unusable ends the output there, as the "<" rows show.
  const Case cases[] = {
      {"double percent", Format("100%%"), "100%"},
      {"plain placeholders in order", Format("Error: %s at offset %u.", "disk full", 17u),
       "Error: disk full at offset 17."},
      {"numbered out of order", Format("%2 %1", "a", "b"), "b a"},
      {"numbered twice", Format("%1-%1", "x"), "x-x"},
      {"numbered ends after digits", Format("%1px", 5), "5px"},
      {"numbered then dot", Format("%1.5", 5), "5.5"},
      {"no arguments stops at placeholder", Format("abc %1 def"), "abc "},
      {"number above count is a width", Format("[%3]", 7, 8), "[  7"},
      {"lone percent at end takes next", Format("x=%", 5), "x=5"},
      {"lone percent at end without argument", Format("x=%"), "x="},
      {"string spec with integer", Format("%1$s", 42), "42"},
      {"integer spec with string", Format("%1$d", "text"), "text"},
      {"star width from argument", Format("%1$*2$d", 42, 5), "   42"},
      {"star width from a string stops", Format("<%1$*2$d>", 42, "x"), "<"},
      {"star width beyond count stops", Format("<%1$*2$d>", 42), "<"},
      {"star zero names no argument", Format("<%1$*0$d>", 42), "<"},
      {"sequential star width", Format("%*d|", 4, 7), "   7|"},
      {"sequential star precision", Format("%.*f", 2, 3.14159), "3.14"},
      {"dash after dot dropped", Format("%.-3d", 5), "005"},
      {"unknown conversion replaced", Format("%1$5q", 3), "    3"},
      {"%n is never passed on", Format("%n", 9), "9"},
      {"hex of an int", Format("%1$5x|%1$X", 255), "   ff|FF"},
      {"argument reused with specs", Format("%1$04d %1$-4d|", 7), "0007 7   |"},
      {"uint64 default", Format("%1", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"int64 default", Format("%1", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"int32 minimum", Format("%1", INT_MIN), "-2147483648"},
      {"double default is %g", Format("%1 %2 %3", 0.1, 1e20, 2.5), "0.1 1e+20 2.5"},
      {"char default", Format("%1%2", 'o', 'k'), "ok"},
      {"char as number", Format("%1$d", 'A'), "65"},
      {"char sign-extends", Format("%1$d", static_cast<char>(-1)), "-1"},
      {"int as char", Format("%1$c", 65), "A"},
      {"bool as int", Format("%1", true), "1"},
      {"std::string", Format("<%1>", std::string("abc")), "<abc>"},
      {"string_view", Format("<%1>", std::string_view("abcdef", 3)), "<abc>"},
      {"string with NUL byte", Format("%1", std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"null C string", Format("%1", static_cast<const char*>(nullptr)), "(null)"},
      {"string precision", Format("%.3s", "abcdef"), "abc"},
      {"string right aligned", Format("%6s|", "ab"), "    ab|"},
      {"string left aligned", Format("%-6s|", "ab"), "ab    |"},
      {"string star width", Format("%*s|", 4, "ab"), "  ab|"},
      {"string negative star width aligns left", Format("%*s|", -4, "ab"), "ab  |"},
  };
  ExpectAll(std::begin(cases), std::end(cases));
}

// The length modifier always follows the argument's own type: a pattern can
// not make the C library read 8 bytes for a 4-byte argument or the reverse.
TEST(Format, LengthModifiersFollowTheArgumentType) {
  // The narrowing rows follow C's modular wrap: 300 under %hhd is 300 − 256 = 44, and 70000 under
  // %hd is 70000 − 65536 = 4464. The %u row shows the other direction: the 64-bit value 2^40
  // prints as 1099511627776, not as its low 32 bits.
  const Case cases[] = {
      {"%lld with int32", Format("%lld", -5), "-5"},
      {"%ld with int32", Format("%ld", 12), "12"},
      {"%u with uint64 prints it whole", Format("%u", uint64_t{1} << 40), "1099511627776"},
      {"%x with int64", Format("%1$x", int64_t{0x1122334455667788}), "1122334455667788"},
      {"%hhd narrows as C does", Format("%hhd", 300), "44"},
      {"%hd narrows as C does", Format("%hd", 70000), "4464"},
      {"%Lf with double", Format("%.1Lf", 2.31), "2.3"},
      {"%ls with string", Format("%ls", "wide?"), "wide?"},
      {"%llc with int64", Format("%llc", int64_t{66}), "B"},
  };
  ExpectAll(std::begin(cases), std::end(cases));
}

TEST(Format, AgreesWithSnprintfOnDelegatedForms) {
  // Every spec here is applied to every value in ints, both 32-bit limits included, and Format's
  // result must match snprintf byte for byte.
  const char* const intSpecs[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%x", "%#x",
                                  "%X", "%o", "%#o", "%.3d", "%8.3d", "%u", "%i", "%c"};
  const int32_t ints[] = {0, 1, -1, 42, 65, INT_MIN, INT_MAX};
  for (const char* spec : intSpecs) {
    for (int32_t value : ints) {
      char expected[128];
      // The returned length is used because "%c" with 0 writes a NUL byte; building the string
      // from the bare char pointer would stop there and lose that byte.
      const int length = std::snprintf(expected, sizeof expected, spec, value);
      EXPECT_EQ(Format(spec, value), std::string(expected, length)) << spec << " " << value;
    }
  }
  const char* const int64Specs[] = {"%lld", "%20lld|", "%llx", "%llu", "%-22lld|", "%+lld"};
  const int64_t int64s[] = {0, -1, INT64_MIN, INT64_MAX, int64_t{1} << 33};
  for (const char* spec : int64Specs) {
    for (int64_t value : int64s) {
      char expected[128];
      // %lld needs a long long, which int64_t need not be, so the value is cast before it reaches
      // snprintf.
      std::snprintf(expected, sizeof expected, spec, static_cast<long long>(value));
      EXPECT_EQ(Format(spec, value), expected) << spec << " " << value;
    }
  }
  const char* const doubleSpecs[] = {"%g", "%f", "%.3f", "%e", "%E", "%G", "%10.4g|", "%-10.2e|",
                                     "%+f", "%.17g"};
  const double doubles[] = {0.0, -0.0, 1.0 / 3, 1e300, -2.5e-300, 123456789.125};
  for (const char* spec : doubleSpecs) {
    for (double value : doubles) {
      // The buffer is 512 bytes because "%f" of 1e300 writes 301 integer digits plus ".000000".
      char expected[512];
      std::snprintf(expected, sizeof expected, spec, value);
      EXPECT_EQ(Format(spec, value), expected) << spec << " " << value;
    }
  }
}

// The bare integer forms are written here, not by the C library: every
// digit count and every boundary of the 32-bit halves and of the eight-digit
// parts must print as printf prints them.
TEST(Format, BareIntegersAgreeWithPrintfAtEveryBoundary) {
  // 0xFFFFFFFF and 0x100000000 straddle the 32-bit halves; 99999999, 100000000 and 10^16 ± 1
  // straddle the eight-digit parts; 429496729600000000 is 2^32 × 10^8.
  std::vector<uint64_t> values = {0, 9, 10, 99, 100, 0xFFFFFFFFull, 0x100000000ull, 99999999ull, 100000000ull,
                                  9999999999999999ull, 10000000000000000ull, 429496729600000000ull,
                                  std::numeric_limits<uint64_t>::max()};
  // For each power p from 1 to 10^18, this adds 10p − 1, 10p and 10p + 1. That covers every digit
  // count from 1 through 20 (9, 10, 11, up to 10^19 ± 1). Stopping at 10^18 keeps 10p below 2^64.
  for (uint64_t power = 1; power <= 10000000000000000000ull / 10; power *= 10) {
    values.push_back(power * 10 - 1);
    values.push_back(power * 10);
    values.push_back(power * 10 + 1);
  }
  for (const uint64_t value : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(value));
    EXPECT_EQ(Format("%1", value), expected);
    EXPECT_EQ(Format("%u", value), expected);
    // 0 − value wraps modulo 2^64, so the cast yields the negation: 10 becomes −10, and the
    // largest uint64 becomes 1.
    const auto negative = static_cast<int64_t>(0 - value);
    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(negative));
    EXPECT_EQ(Format("%1", negative), expected) << value;
    // The 32-bit forms are checked only for values that fit in 32 bits.
    if (value <= 0xFFFFFFFFu) {
      std::snprintf(expected, sizeof expected, "%u", static_cast<unsigned>(value));
      EXPECT_EQ(Format("%1", static_cast<uint32_t>(value)), expected);
      // Reinterpreting as int32 turns values from 2^31 upward into negatives, so 0xFFFFFFFF must
      // print as -1 under "%d".
      std::snprintf(expected, sizeof expected, "%d", static_cast<int>(static_cast<uint32_t>(value)));
      EXPECT_EQ(Format("%d", static_cast<int32_t>(static_cast<uint32_t>(value))), expected);
    }
  }
}

TEST(Format, CutsLongExpansions) {
  const std::string longText(5000, 'a');
  const std::string cut(4095, 'a');
  // 5000 characters come back as the first 4095, whether they come from the pattern itself or from
  // an argument.
  EXPECT_EQ(Format(longText.c_str()), cut) << "literal text";
  EXPECT_EQ(Format("%1", longText), cut) << "one long string argument";
  EXPECT_EQ(Format("%1$5000d", 1).size(), 4095u) << "wide field";
  // Two 3000-character copies make 6000 characters; only 1095 of the second copy fit within 4095.
  EXPECT_EQ(Format("%1%1", std::string(3000, 'b')), std::string(4095, 'b')) << "second copy cut";
}

TEST(Format, PlaceholderLengthLimit) {
  // "%" plus the conversion text may hold 59 characters; the 60th fails.
  const std::string fits = "<%1$" + std::string(57, '-') + "d>";
  // The count leaves out the "1$": 1 + 57 + 1 = 59 fits, while 1 + 58 + 1 = 60 does not. The
  // failed placeholder ends the output after "<".
  const std::string tooLong = "<%1$" + std::string(58, '-') + "d>";
  EXPECT_EQ(Format(fits.c_str(), 7), "<7>");
  EXPECT_EQ(Format(tooLong.c_str(), 7), "<");
  EXPECT_EQ(Format(("<%1$" + std::string(60, '-') + "d>").c_str(), 7), "<");
}

TEST(FormatToBuffer, TruncatesToCapacity) {
  struct BufferCase {
    const char* label;
    size_t capacity;
    std::string expected;
  };
  const BufferCase cases[] = {
      {"room for all", 32, "hello world 123456"},
      {"cut inside literal", 4, "hel"},
      {"cut inside string argument", 9, "hello wo"},
      {"cut inside integer", 15, "hello world 12"},
      {"only the NUL", 1, ""},
  };
  // The full expansion "hello world 123456" is 18 characters. With capacity c, the buffer holds at
  // most c − 1 of them plus the NUL, so capacity 9 gives "hello wo".
  for (const BufferCase& c : cases) {
    char buffer[64];
    // Pre-filling with 'X' makes any write at or past the capacity visible. The 64 bytes exceed
    // every capacity in the table, so buffer[c.capacity] is in range.
    std::memset(buffer, 'X', sizeof buffer);
    const size_t length = FormatInto(buffer, c.capacity, "hello %1 %2", "world", 123456);
    EXPECT_EQ(std::string(buffer, length), c.expected) << c.label;
    EXPECT_EQ(buffer[length], '\0') << c.label;
    EXPECT_EQ(buffer[c.capacity], 'X') << c.label << ": wrote past the capacity";
  }
}

}  // namespace
}  // namespace Zarn
