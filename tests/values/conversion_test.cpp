// Conversions between generic values and native values: every rule's
// accepted inputs and exact refusal messages, whole records both ways, and
// round trips of every record type the system registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "values/value_text.h"
#include <unordered_map>
#include <vector>

#include "binding/binding_registry.h"
#include "binding/builtin_types.h"
#include "plugin/plugin_manager_types.h"
#include "remoting/remoting_registry.h"
#include "values/native_conversion.h"
#include "values/record_conversion.h"

namespace Zarn {
namespace {

// Mode has no enumerator 2, so the enum cases can show an in-range number being refused because it
// has no name; Auto is 3 to make that gap.
enum class Mode : int32_t { Off = 0, On = 1, Auto = 3 };
// A 64-bit underlying type, used to show that a stored enumeration keeps only the low 32 bits:
// (2^32)+5 renders as "enum 5".
enum class Wide : int64_t { Big = 5 };

// The non-zero defaults show which members a partial or refused record assignment writes, and
// which it leaves alone.
struct Sample {
  int32_t first = 10;
  int8_t second = 20;
  int32_t third = 30;
};
// One signed, one unsigned and one floating member, so the rendered record shows all three tags:
// s, u and f.
struct Scalars {
  int8_t a = 0;
  uint8_t b = 0;
  float c = 0;
};
// Both members are registered with kFieldOmitDefault, so a default-valued Flagged converts to an
// empty structure.
struct Flagged {
  int32_t number = 0;
  std::string text;
};
struct WithWide {
  Wide wide = Wide::Big;
};
// Never registered, so converting it on its own fails and leaves the output as it was.
struct Unregistered {
  int32_t x = 0;
};
// Registered itself, but its only member's type is not, so storing it fails on that member.
struct HoldsUnregistered {
  Unregistered inner;
};
// Its single field is registered as required, so an empty structure input is refused by name.
struct Required {
  int32_t need = 0;
};

}  // namespace
// Each test type gets a spelling through this macro, at Zarn namespace scope rather than inside
// the anonymous namespace that declares the types.
ZARN_TYPE_SPELLING(Mode, "enum Zarn::Mode");
ZARN_TYPE_SPELLING(Wide, "enum Zarn::Wide");
ZARN_TYPE_SPELLING(Sample, "struct Zarn::Sample");
ZARN_TYPE_SPELLING(Scalars, "struct Zarn::Scalars");
ZARN_TYPE_SPELLING(Flagged, "struct Zarn::Flagged");
ZARN_TYPE_SPELLING(WithWide, "struct Zarn::WithWide");
ZARN_TYPE_SPELLING(Unregistered, "struct Zarn::Unregistered");
ZARN_TYPE_SPELLING(HoldsUnregistered, "struct Zarn::HoldsUnregistered");
ZARN_TYPE_SPELLING(Required, "struct Zarn::Required");

namespace {

// ---- inputs ---------------------------------------------------------------------
BindingProperty Empty() { return BindingProperty(); }
// Each helper builds a property of exactly one kind, so a case's input kind is plain from its
// name.
BindingProperty Signed(int64_t v) {
  BindingProperty p;
  p.SetSigned(v);
  return p;
}
BindingProperty Unsigned(uint64_t v) {
  BindingProperty p;
  p.SetUnsigned(v);
  return p;
}
BindingProperty Float(double v) {
  BindingProperty p;
  p.SetFloat(v);
  return p;
}
BindingProperty Bool(bool v) {
  BindingProperty p;
  p.SetBool(v);
  return p;
}
BindingProperty Text(std::string_view v) {
  BindingProperty p;
  p.SetString(v);
  return p;
}
// The characters' bytes are passed as uint8_t with their count, so embedded NULs are kept.
BindingProperty Blob(std::string_view bytes) {
  BindingProperty p;
  p.SetBlob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return p;
}
// An empty structure, distinct from Empty(): targets report "required" for Empty() but an
// invalid-type message for this.
BindingProperty Structure() {
  BindingProperty p;
  p.MakeStructure();
  return p;
}
BindingProperty Collection() {
  BindingProperty p;
  p.MakeCollection();
  return p;
}


// Each test gets a fresh registry, filled by the constructor, so types registered in one test
// (such as the plugin types) do not leak into another.
class Conversions : public testing::Test {
 protected:
  Conversions() {
    // Enumerators 0, 1 and 3 only; the missing 2 and 7 are what the refusal cases rely on.
    registry.RegisterType<Mode>("Mode").AddEnumerator("Off", 0).AddEnumerator("On", 1).AddEnumerator("Auto", 3);
    registry.RegisterType<Wide>("Wide").AddEnumerator("Big", 5);
    // Fields are registered in declaration order, and the refusal test depends on this: first is
    // converted, second fails, third is never reached.
    registry.RegisterType<Sample>("Sample")
        .AddField("first", &Sample::first)
        .AddField("second", &Sample::second)
        .AddField("third", &Sample::third);
    registry.RegisterType<Scalars>("Scalars").AddField("a", &Scalars::a).AddField("b", &Scalars::b).AddField("c", &Scalars::c);
    // The empty string is the third AddField argument, and the trailing flag sets the omit-default
    // behaviour on each field.
    registry.RegisterType<Flagged>("Flagged")
        .AddField("number", &Flagged::number, "", kFieldOmitDefault)
        .AddField("text", &Flagged::text, "", kFieldOmitDefault);
    registry.RegisterType<WithWide>("WithWide").AddField("wide", &WithWide::wide);
    registry.RegisterType<HoldsUnregistered>("HoldsUnregistered").AddField("inner", &HoldsUnregistered::inner);
    // kFieldRequired makes an input structure without "need" a refusal, not a silent default.
    registry.RegisterType<Required>("Required").AddField("need", &Required::need, "", kFieldRequired);
  }

  // Converts input into a T named 'x' and renders the outcome: the value,
  // or "error: " and the message.
  template <typename T>
  std::string Into(const BindingProperty& input, const char* typeName = nullptr) {
    // value starts zero-initialised, which is what a refused scalar is left holding.
    BindingResult status;
    T value{};
    // A registered type is looked up only when a name is given; the enum cases pass "Mode" so
    // names can be resolved.
    const BindingType* type = typeName != nullptr ? registry.FindType(typeName) : nullptr;
    // "x" is the member name that every error message quotes.
    NativeConversion<T>::Assign(status, value, input, "x", type, registry, nullptr);
    if (!status.Succeeded()) return "error: " + std::string(status.Error());
    BindingResult back;
    // Storing the converted value back renders what the native value really holds; for example,
    // Float(3.9) into int32 comes back as "s3", not the input.
    NativeConversion<T>::Store(back, value, type, registry);
    return RenderValue(back);
  }

  RemotingRegistry registry;
};

// Signed integer targets accept signed, unsigned, float and text inputs. Text uses C-style bases
// ("0x10" gives 16, "010" gives 8), allows leading but not trailing blanks, and treats "" as 0.
TEST_F(Conversions, SignedTargets) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  // Each Into call runs while the array is built, so every case is converted before any
  // comparison.
  const Case cases[] = {
      {Into<int8_t>(Signed(127)), "s127"},
      {Into<int8_t>(Signed(128)), "error: Value 128 for 'x' of type int8 is out of range"},
      {Into<int8_t>(Signed(-129)), "error: Value -129 for 'x' of type int8 is out of range"},
      {Into<int16_t>(Unsigned(40000)), "error: Value 40000 for 'x' of type int16 is out of range"},
      {Into<int64_t>(Unsigned(UINT64_MAX)), "error: Value 18446744073709551615 for 'x' of type int64 is out of range"},
      {Into<int32_t>(Text("0x10")), "s16"},
      {Into<int32_t>(Text("010")), "s8"},
      {Into<int32_t>(Text(" 7")), "s7"},
      {Into<int32_t>(Text("-7")), "s-7"},
      {Into<int32_t>(Text("7 ")), "error: Value 7  for 'x' of type int32 is in an incorrect format"},
      {Into<int32_t>(Text("abc")), "error: Value abc for 'x' of type int32 is in an incorrect format"},
      // A NUL inside the string is a remainder like any other character.
      {Into<int32_t>(Text(std::string_view("12\0x", 4))),
       "error: Value 12 for 'x' of type int32 is in an incorrect format"},
      {Into<int32_t>(Text(std::string_view("12\0", 3))), "error: Value 12 for 'x' of type int32 is in an incorrect format"},
      {Into<int32_t>(Text("")), "s0"},
      {Into<int32_t>(Text("2147483648")), "error: Value 2147483648 for 'x' of type int32 is out of range"},
      {Into<int64_t>(Text("9223372036854775808")),
       "error: Value 9223372036854775808 for 'x' of type int64 is out of range"},
      {Into<int32_t>(Float(3.9)), "s3"},
      {Into<int32_t>(Float(-3.9)), "s-3"},
      {Into<int8_t>(Float(127.5)), "error: Value 127.5 for 'x' of type int8 is out of range"},
      {Into<int64_t>(Float(9.3e18)), "error: Value 9.3e+18 for 'x' of type int64 is out of range"},
      {Into<int32_t>(Float(std::nan(""))), "error: Value nan for 'x' of type int32 is out of range"},
      {Into<int32_t>(Bool(true)),
       "error: Couldn't assign value to 'x' of type int32 because the input is of an invalid type bool."},
      {Into<int32_t>(Structure()),
       "error: Couldn't assign value to 'x' of type int32 because the input is of an invalid type structure."},
      {Into<int32_t>(Empty()), "error: A value for 'x' is required."},
  };
  // Comparing in a loop lets one failing case report without stopping the rest.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Negative inputs are refused as out of range, even as " -1" text or -0.5, where truncation alone
// would give 0.
TEST_F(Conversions, UnsignedTargets) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {Into<uint8_t>(Text("-1")), "error: Value -1 for 'x' of type uint8 is out of range"},
      {Into<uint64_t>(Text(" -1")), "error: Value  -1 for 'x' of type uint64 is out of range"},
      {Into<uint64_t>(Signed(-1)), "error: Value -1 for 'x' of type uint64 is out of range"},
      {Into<uint8_t>(Unsigned(300)), "error: Value 300 for 'x' of type uint8 is out of range"},
      {Into<uint64_t>(Unsigned(UINT64_MAX)), "u18446744073709551615"},
      {Into<uint64_t>(Text("18446744073709551615")), "u18446744073709551615"},
      {Into<uint64_t>(Text("18446744073709551616")),
       "error: Value 18446744073709551616 for 'x' of type uint64 is out of range"},
      {Into<uint64_t>(Text("0x2A")), "u42"},
      {Into<uint64_t>(Text("052")), "u42"},
      {Into<uint32_t>(Text("42x")), "error: Value 42x for 'x' of type uint32 is in an incorrect format"},
      {Into<uint32_t>(Text(std::string_view("42\0", 3))),
       "error: Value 42 for 'x' of type uint32 is in an incorrect format"},
      {Into<uint32_t>(Float(-0.5)), "error: Value -0.5 for 'x' of type uint32 is out of range"},
      {Into<uint32_t>(Float(7.9)), "u7"},
      {Into<uint64_t>(Float(1.8446744073709552e19)),
       "error: Value 1.84467e+19 for 'x' of type uint64 is out of range"},
      {Into<uint16_t>(Blob("ab")),
       "error: Couldn't assign value to 'x' of type uint16 because the input is of an invalid type blob."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Range checks apply per target: 1e300 fits a double but not a float, and 1e999 overflows even a
// double. Integers of any size convert to floating point, with rounding.
TEST_F(Conversions, FloatingTargets) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {Into<double>(Text("1e3")), "f1000"},
      {Into<double>(Text("abc")), "error: Value abc for 'x' of type double is in an incorrect format"},
      {Into<double>(Text(std::string_view("1.5\0" "1", 5))),
       "error: Value 1.5 for 'x' of type double is in an incorrect format"},
      {Into<double>(Text("1e999")), "error: Value 1e999 for 'x' of type double is out of range"},
      {Into<float>(Float(1e300)), "error: Value 1e+300 for 'x' of type float is out of range"},
      {Into<float>(Text("1e39")), "error: Value 1e39 for 'x' of type float is out of range"},
      {Into<float>(Float(0.5)), "f0.5"},
      {Into<double>(Signed(INT64_MIN)), "f-9.223372036854776e+18"},
      {Into<float>(Unsigned(UINT64_MAX)), "f1.8446744073709552e+19"},
      {Into<double>(Collection()),
       "error: Couldn't assign value to 'x' of type double because the input is of an invalid type collection."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// bool takes only the four exact spellings. A string target takes text, or an enum via its
// enumerator name. A blob target takes raw bytes, or base64 text.
TEST_F(Conversions, BoolStringBlobObjectTargets) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  BindingProperty enumInput;
  // Tagged with Mode's hash code, so value 3 resolves to the name "Auto".
  enumInput.SetEnum(3, StaticType::HashCode<Mode>());
  BindingProperty unnamedEnum;
  // Nine is no Mode enumerator, so a string target cannot name it and refuses.
  unnamedEnum.SetEnum(9, StaticType::HashCode<Mode>());
  // A one-member structure, to show that a BindingProperty target takes any tree as is.
  BindingProperty tree = Structure();
  tree.Member("k").SetSigned(1);
  const Case cases[] = {
      {Into<bool>(Text("true")), "true"},
      {Into<bool>(Text("0")), "false"},
      {Into<bool>(Text("TRUE")),
       "error: Value TRUE for 'x' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", "
       "\"0\"."},
      {Into<bool>(Signed(1)),
       "error: Couldn't assign value to 'x' of type bool because the input is of an invalid type signed."},
      {Into<bool>(Empty()), "error: A value for 'x' is required."},
      {Into<std::string>(Text("abc")), "\"abc\""},
      {Into<std::string>(enumInput), "\"Auto\""},
      {Into<std::string>(unnamedEnum), "error: 9 is not a valid enumeration value for 'x'."},
      {Into<std::string>(Signed(5)), "error: Couldn't assign value to 'x' because the input is not a string."},
      {Into<std::string>(Structure()), "error: Couldn't assign value to 'x' because the input is not a string."},
      {Into<std::vector<uint8_t>>(Text("aGk=")), "blob(2)"},
      {Into<std::vector<uint8_t>>(Text("")), "blob(0)"},
      {Into<std::vector<uint8_t>>(Text("a-b=")),
       "error: Couldn't assign string value to 'x' of type blob because the input has invalid base64 characters."},
      {Into<std::vector<uint8_t>>(Blob("xyz")), "blob(3)"},
      {Into<std::vector<uint8_t>>(Signed(1)),
       "error: Couldn't assign value to 'x' of type blob because the input is not a blob."},
      {Into<BindingProperty>(tree), "{k:s1}"},
      {Into<BindingProperty>(Empty()), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  // The rendering shows only a blob's length, so this checks the decoded bytes themselves: "aGk="
  // gives "hi".
  BindingResult status;
  std::vector<uint8_t> bytes;
  NativeConversion<std::vector<uint8_t>>::Assign(status, bytes, Text("aGk="), "x", nullptr, registry, nullptr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hi");
}

// Enum targets resolve text by exact, case-sensitive name or by number, and accept a signed
// number. Every number must match a registered enumerator, so Unsigned(2) and "7" are refused.
TEST_F(Conversions, EnumTargets) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  BindingProperty otherEnum;
  // An enumeration tagged as Wide still converts into Mode by its value, here 1, since 1 names On.
  otherEnum.SetEnum(1, StaticType::HashCode<Wide>());
  const Case cases[] = {
      {Into<Mode>(Text("Auto"), "Mode"), "enum 3"},
      {Into<Mode>(Text("3"), "Mode"), "enum 3"},
      {Into<Mode>(Text("7"), "Mode"), "error: 7 is not a valid Mode enumeration value for 'x'."},
      {Into<Mode>(Text("auto"), "Mode"), "error: auto is not a valid Mode enumeration value for 'x'."},
      {Into<Mode>(Signed(1), "Mode"), "enum 1"},
      {Into<Mode>(Unsigned(2), "Mode"), "error: 2 is not a valid Mode enumeration value for 'x'."},
      {Into<Mode>(otherEnum, "Mode"), "enum 1"},
      {Into<Mode>(Bool(true), "Mode"),
       "error: Couldn't assign value to 'x' of enum type because the input is of an invalid type bool."},
      {Into<Mode>(Empty(), "Mode"), "error: A value for 'x' is required."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(Conversions, VectorsAndMaps) {
  // Setting index 2 grows the collection to three, leaving index 1 empty; an int32 target reads
  // that hole as 0, giving [s1,s0,s3].
  BindingProperty list = Collection();
  list.At(0).SetSigned(1);
  list.At(2).SetSigned(3);  // element 1 stays empty
  BindingProperty members = Structure();
  members.Member("a").SetSigned(1);
  // Member "b" exists but is empty; the map result lists only a, so empty members are not carried
  // into the map.
  members.Member("b");  // empty
  struct Case {
    std::string actual;
    const char* expected;
  };
  // An empty input is a type error for vector<int32_t> but a "required" error for vector<bool>, so
  // the two element types take different paths.
  const Case cases[] = {
      {Into<std::vector<int32_t>>(list), "[s1,s0,s3]"},
      {Into<std::vector<int32_t>>(Empty()),
       "error: Couldn't assign value to 'x' of type vector because the input not a collection."},
      {Into<std::vector<bool>>(Empty()), "error: A value for 'x' is required."},
      {Into<std::vector<int8_t>>(list), "[s1,s0,s3]"},
      {Into<std::unordered_map<std::string, int32_t>>(members), "{a:s1}"},
      {Into<std::unordered_map<std::string, int32_t>>(list),
       "error: Couldn't assign value to 'x' of type map because the input not a structure."},
      {Into<std::vector<std::string>>(list), "error: Couldn't assign value to 'x' because the input is not a string."},
      {Into<std::vector<int32_t>>(Collection()), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Record members are converted in registration order and conversion stops at the first refusal;
// input members with no matching field are skipped.
TEST_F(Conversions, RecordsInto) {
  Sample sample;
  BindingProperty input = Structure();
  input.Member("first").SetSigned(1);
  input.Member("second").SetSigned(999);  // out of range for int8
  input.Member("third").SetSigned(3);
  input.Member("unknown").SetString("ignored");
  BindingResult status;
  // The refusal message names the member "second", not the record name "sample" given here.
  AssignRecord(status, sample, input, "sample", registry);
  EXPECT_EQ(status.Error(), "Value 999 for 'second' of type int8 is out of range");
  EXPECT_EQ(sample.first, 1) << "converted before the refusal";
  EXPECT_EQ(sample.second, 0) << "a refused scalar is written with 0";
  EXPECT_EQ(sample.third, 30) << "untouched after the refusal";

  // Only third is given, as hex text "0x7"; the other members keep their constructor defaults.
  Sample partial;
  BindingProperty onlyThird = Structure();
  onlyThird.Member("third").SetString("0x7");
  BindingResult ok;
  AssignRecord(ok, partial, onlyThird, "sample", registry);
  EXPECT_TRUE(ok.Succeeded());
  EXPECT_EQ(partial.first, 10) << "absent members keep their value";
  EXPECT_EQ(partial.third, 7);

  // This overload takes a pointer and an explicit type, so a null type and an unregistered
  // structure can be tested; every case expects a refusal.
  struct Case {
    const char* label;
    BindingProperty input;
    const BindingType* type;
    const char* expected;
  };
  Case cases[] = {
      {"empty input", Empty(), registry.FindType("Sample"), "A value for 'rec' is required."},
      {"not a structure", Signed(1), registry.FindType("Sample"),
       "Couldn't assign value to 'rec' of type Sample because the input not a structure."},
      {"unregistered", Structure(), nullptr,
       "Couldn't assign value to 'rec' because the input is an unregistered structure or not a structure at all."},
      {"required field", Structure(), registry.FindType("Required"),
       "Couldn't assign value to 'rec' of type Required because the input structure doesn't have required field "
       "'need'."},
  };
  for (Case& c : cases) {
    BindingResult result;
    Required native;
    AssignRecord(result, &native, c.input, "rec", c.type, registry);
    EXPECT_EQ(result.Error(), c.expected) << c.label;
  }

  // The plugin types are registered only now, so this record type converts only after that
  // registration; its data member stays a generic tree.
  BindingProperty resource = Structure();
  resource.Member("uri").SetString("/a");
  resource.Member("eventType").SetString("Update");
  resource.Member("data").Member("n").SetSigned(4);
  RegisterPluginManagerTypes(registry);
  Client::PluginResourceEvent event;
  BindingResult converted;
  AssignRecord(converted, event, resource, "<result>", registry);
  EXPECT_TRUE(converted.Succeeded()) << converted.Error();
  EXPECT_EQ(event.uri, "/a");
  EXPECT_EQ(event.eventType, Client::Update);
  EXPECT_EQ(RenderValue(event.data), "{n:s4}");
}

// An enumeration's value is its native integer read with the enumeration's
// size, sign-extended, then cut to its low 32 bits, whatever the declared
// underlying type's signedness.
enum class U8 : uint8_t {};
enum class S8 : int8_t {};
enum class U16 : uint16_t {};
enum class S16 : int16_t {};
enum class U32 : uint32_t {};
enum class S32 : int32_t {};
// U64 and S64 values above 32 bits show the cut: 2^32+5 keeps 5, and all ones keeps -1.
enum class U64 : uint64_t {};
enum class S64 : int64_t {};

// The cast to E truncates raw to E's width. Store runs with a null type and must produce an Enum
// property, whose 32-bit value is returned. For example, U8 200 is byte 0xC8, which sign-extends
// to -56.
template <typename E>
int32_t StoredEnumValue(const BindingRegistry& registry, uint64_t raw) {
  BindingResult out;
  NativeConversion<E>::Store(out, static_cast<E>(raw), nullptr, registry);
  EXPECT_TRUE(out.Succeeded());
  EXPECT_EQ(out.Kind(), PropertyKind::Enum);
  return out.GetEnum().value;
}

TEST_F(Conversions, EnumsFromAreReadWithTheirSizeSignExtendedAndCut) {
  struct Case {
    const char* label;
    int32_t got;
    int32_t expected;
  };
  // U16 40000 is above 32767, so sign extension gives 40000 - 65536 = -25536.
  const Case cases[] = {
      {"u8 200", StoredEnumValue<U8>(registry, 200), -56},
      {"u8 127", StoredEnumValue<U8>(registry, 127), 127},
      {"s8 -1", StoredEnumValue<S8>(registry, static_cast<uint8_t>(-1)), -1},
      {"u16 40000", StoredEnumValue<U16>(registry, 40000), 40000 - 65536},
      {"u16 300", StoredEnumValue<U16>(registry, 300), 300},
      {"s16 -300", StoredEnumValue<S16>(registry, static_cast<uint16_t>(-300)), -300},
      {"u32 0xFFFFFFFE", StoredEnumValue<U32>(registry, 0xFFFFFFFEu), -2},
      {"s32 min", StoredEnumValue<S32>(registry, 0x80000000u), INT32_MIN},
      {"u64 2^32+5", StoredEnumValue<U64>(registry, (uint64_t{1} << 32) + 5), 5},
      {"u64 all ones", StoredEnumValue<U64>(registry, ~uint64_t{0}), -1},
      {"s64 -(2^32)+7", StoredEnumValue<S64>(registry, static_cast<uint64_t>(-(int64_t{1} << 32) + 7)), 7},
      {"s64 2^31", StoredEnumValue<S64>(registry, uint64_t{1} << 31), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
}

// Record conversion tags each member by its native kind: int8 -1 becomes s-1, uint8 255 becomes
// u255, and the float becomes f0.5.
TEST_F(Conversions, RecordsFrom) {
  Scalars scalars{-1, 255, 0.5f};
  BindingProperty out;
  ASSERT_TRUE(ConvertToProperty(registry, out, scalars));
  EXPECT_EQ(RenderValue(out), "{a:s-1,b:u255,c:f0.5}");

  // The 64-bit enumerator keeps only its low 32 bits (5), and the property records Wide's hash
  // code as its type.
  WithWide wide{static_cast<Wide>((int64_t{1} << 32) + 5)};
  ASSERT_TRUE(ConvertToProperty(registry, out, wide));
  EXPECT_EQ(RenderValue(out), "{wide:enum 5}");
  EXPECT_EQ(out.FindMember("wide").GetEnum().type, StaticType::HashCode<Wide>());

  Flagged flagged;
  ASSERT_TRUE(ConvertToProperty(registry, out, flagged));
  EXPECT_EQ(RenderValue(out), "{}") << "default members with the omit flag are left out";
  flagged.number = 2;
  // The string holds three bytes, but the stored text ends at the NUL and renders as "a".
  flagged.text = std::string("a\0b", 3);
  ASSERT_TRUE(ConvertToProperty(registry, out, flagged));
  EXPECT_EQ(RenderValue(out), "{number:s2,text:\"a\"}") << "text up to its NUL";

  // A failed conversion returns false and leaves the existing output, s77, untouched.
  BindingProperty untouched = Signed(77);
  Unregistered unregistered;
  EXPECT_FALSE(ConvertToProperty(registry, untouched, unregistered));
  EXPECT_EQ(RenderValue(untouched), "s77");

  HoldsUnregistered holds;
  BindingResult result;
  // The registered outer type fails because of its member's unregistered type, through both
  // StoreRecord and ConvertToProperty.
  StoreRecord(result, &holds, registry.FindType("HoldsUnregistered"), registry);
  EXPECT_EQ(result.Error(), "Couldn't convert native value because it's an unregistered structure.");
  EXPECT_FALSE(ConvertToProperty(registry, untouched, holds));

  // A default-constructed vector stores as a Collection of size zero, not an empty property.
  BindingResult list;
  NativeConversion<std::vector<int32_t>>::Store(list, {}, nullptr, registry);
  EXPECT_EQ(list.Kind(), PropertyKind::Collection) << "an empty vector is an empty collection";
  EXPECT_EQ(list.Size(), 0u);
}

// Every registered record type: native -> generic -> native -> generic gives
// the same tree, so no member is lost or altered on the way.
TEST_F(Conversions, RoundTripsOfEveryRegisteredRecord) {
  using namespace BindingHelpProvider;
  using namespace Client;
  using namespace Client::AppModule;
  // The plugin types are added on top of the fixture's registry so their records can be checked
  // here. data gets a list whose index 0 is a hole, to test holes surviving the trip.
  RegisterPluginManagerTypes(registry);
  BindingProperty data = Structure();
  data.Member("list").At(1).SetFloat(2.5);
  data.Member("flag").SetBool(true);

  // native becomes first, first is assigned into a default-constructed copy, and the copy becomes
  // second. Equal renderings show nothing was lost, and mustContain confirms that a chosen member
  // actually appeared.
  auto check = [&](const auto& native, const char* label, const char* mustContain) {
    using T = std::decay_t<decltype(native)>;
    BindingProperty first;
    ASSERT_TRUE(ConvertToProperty(registry, first, native)) << label;
    T copy{};
    BindingResult status;
    AssignRecord(status, copy, first, "<result>", registry);
    ASSERT_TRUE(status.Succeeded()) << label << ": " << status.Error();
    BindingProperty second;
    ASSERT_TRUE(ConvertToProperty(registry, second, copy)) << label;
    EXPECT_EQ(RenderValue(second), RenderValue(first)) << label;
    EXPECT_NE(RenderValue(first).find(mustContain), std::string::npos) << label << ": " << RenderValue(first);
  };

  // The help records nest: id sits inside argument, field and function, and api holds the
  // function, type and event records, so nested records and lists go through the trip too.
  FullTypeIdentifier id{"vector", "int32"};
  FullArgumentHelp argument{"arg", "an argument", id, true};
  FullFieldHelp field{"f", "a field", 12, id, true};
  FullEnumValueHelp value{"V", "a value", -4};
  FullFunctionHelp function{"Fn", "ns", {argument, argument}, id, "d", "h", true, "R", {"t1", "t2"}};
  FullTypeHelp type{"T", "ns", 40, "d", {"x"}, {field}, {value}};
  FullEventHelp event{"E", "ns", id, "d", {"y"}};
  FullApiHelp api{{function}, {type}, {event}};
  check(id, "FullTypeIdentifier", "elementType:\"int32\"");
  check(argument, "FullArgumentHelp", "optional:true");
  check(field, "FullFieldHelp", "offset:u12");
  check(value, "FullEnumValueHelp", "value:s-4");
  check(function, "FullFunctionHelp", "tags:[\"t1\",\"t2\"]");
  // The expected text lists description before name, though the value was built with the name
  // first, so members are not rendered in construction order.
  check(type, "FullTypeHelp", "values:[{description:\"a value\",name:\"V\",value:s-4}]");
  check(event, "FullEventHelp", "nameSpace:\"ns\"");
  check(api, "FullApiHelp", "functions:[{arguments:[{");

  // The event records carry the generic data tree, so holes, floats and bools inside a member must
  // survive assignment back.
  check(BindingGenericEvent{data}, "BindingGenericEvent", "flag:true");
  check(BindingCallbackEvent{7, {data, data}}, "BindingCallbackEvent", "id:u7");
  check(BindingGenericAsyncEvent{9, data}, "BindingGenericAsyncEvent", "asyncToken:u9");
  check(BindingAsyncFailureEvent{3, "boom"}, "BindingAsyncFailureEvent", "error:\"boom\"");
  check(BindingAsyncCancelEvent{4}, "BindingAsyncCancelEvent", "asyncToken:u4");

  // Enum members render by number; the expected strings give PluginsInitialized as 1 and Delete as
  // 2.
  check(PluginManagerResource{PluginsInitialized}, "PluginManagerResource", "state:enum 1");
  check(PluginResourceEvent{"/x", Delete, data}, "PluginResourceEvent", "eventType:enum 2");
  check(PluginLcdsEvent{"c", "s", "t", data}, "PluginLcdsEvent", "subtopic:\"s\"");
  check(PluginLcdsResponse{"t", data}, "PluginLcdsResponse", "body:{");
  check(PluginServiceProxyResponse{"u", "svc", "m", "p", "200", "e"}, "PluginServiceProxyResponse",
        "serviceName:\"svc\"");
}

}  // namespace
}  // namespace Zarn
