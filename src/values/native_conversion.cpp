// The conversion rules and their messages.
#include "values/native_conversion.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "binding/binding_registry.h"
#include "formats/base64.h"

namespace Zarn::Convert {
namespace {

// The text of each refusal; the call sites pass the values for %1, %2 and %3 in that order after
// the template, so kRequired takes the member name, kOutOfRange and kIncorrectFormat take the
// value, the name and the type name, and kInvalidType takes the name, the type name and the
// input's kind name.
const char kRequired[] = "A value for '%1' is required.";
const char kOutOfRange[] = "Value %1 for '%2' of type %3 is out of range";
const char kIncorrectFormat[] = "Value %1 for '%2' of type %3 is in an incorrect format";
const char kInvalidType[] = "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";

// The C locale's white space: the space and '\t' through '\r'. These are the characters strtoull
// skips before the sign, so AssignUnsigned uses this to find the sign the conversion saw.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The refusal of the numeric rules for bool, blob, collection and structure
// inputs (and any other kind code).
void RefuseKind(BindingResult& status, const BindingProperty& input, std::string_view name, const char* typeName) {
  // The message names the input's kind, as PropertyKindName gives it, beside the target's type
  // name.
  status.SetError(kInvalidType, name, typeName, PropertyKindName(input.Kind()));
}

// The text of a string node, NUL-terminated.
const char* TextOf(const BindingProperty& input) { return input.GetString().data(); }

// The text rule of the numeric targets: parse reads the string's text with
// the C library's conversion (strtoll or strtoull with automatic base, or
// strtod) after clearing the error indicator; a remainder, a NUL inside the
// string included, fails with the format message. overflow tells whether
// the conversion reported a range error. Returns the parsed value, or 0
// after a refusal.
template <typename Parse>
auto ParseWholeText(BindingResult& status, const BindingProperty& input, std::string_view name,
                    const char* typeName, bool& overflow, Parse parse) {
  // The parse has to stop exactly at the end of the view. " 12" passes because the C conversions
  // skip leading white space, while "12 " or "1x" leave a remainder and get the format message.
  // overflow is written even on that refusal, so callers test status before reading it.
  const std::string_view text = input.GetString();
  char* end = nullptr;
  // The C conversions set errno only on failure, so a stale ERANGE from an earlier call would
  // otherwise read as overflow here.
  errno = 0;
  const auto value = parse(text.data(), &end);
  overflow = errno == ERANGE;
  if (end != text.data() + text.size()) {
    status.SetError(kIncorrectFormat, text.data(), name, typeName);
    return decltype(value){0};
  }
  return value;
}

template <typename Signed>
int64_t ReadSigned(const void* bytes) {
  // memcpy reads the bytes at any alignment; returning through int64_t sign-extends, so an int8_t
  // holding -1 gives -1.
  Signed value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

// Every path leaves out at 0 unless the input is accepted. A status that has already failed is
// left alone, so the first refusal's message is the one kept.
void AssignSigned(BindingResult& status, int64_t& out, const BindingProperty& input, std::string_view name,
                  const SignedLimits& limits) {
  out = 0;
  if (!status.Succeeded()) return;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      status.SetError(kRequired, name);
      return;
    case PropertyKind::Signed: {
      const int64_t v = input.GetSigned();
      if (v < limits.lo || v > limits.hi) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = v;
      return;
    }
    case PropertyKind::Unsigned: {
      const uint64_t v = input.GetUnsigned();
      // A Signed input is checked against both bounds; an Unsigned one only against hi. For an
      // int8 target (-128 to 127), Unsigned 200 is refused here.
      if (v > static_cast<uint64_t>(limits.hi)) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = static_cast<int64_t>(v);
      return;
    }
    case PropertyKind::Float: {
      // An accepted value is truncated toward zero: 2.7 gives 2 and -2.7 gives -2. -128.5 with lo
      // -128 is refused, because -128 > -128.5 before any truncation.
      const double x = input.GetFloat();
      // 2^63 is the first double past every int64 (hi converted to double
      // rounds up to it), and NaN has no integer value.
      if (std::isnan(x) || static_cast<double>(limits.lo) > x || x > static_cast<double>(limits.hi) ||
          x >= 9223372036854775808.0) {
        return status.SetError(kOutOfRange, x, name, limits.typeName);
      }
      out = static_cast<int64_t>(x);
      return;
    }
    case PropertyKind::String: {
      bool overflow;
      // With base 0, strtoll reads "0x1F" as hex 31, "017" as octal 15 and anything else as
      // decimal. On overflow it clamps and sets ERANGE, and the message then quotes the original
      // text rather than the clamped number.
      const long long v = ParseWholeText(status, input, name, limits.typeName, overflow,
                                         [](const char* text, char** end) { return std::strtoll(text, end, 0); });
      // ParseWholeText has already recorded the format refusal.
      if (!status.Succeeded()) return;
      if (overflow || v < limits.lo || v > limits.hi) {
        return status.SetError(kOutOfRange, TextOf(input), name, limits.typeName);
      }
      out = v;
      return;
    }
    case PropertyKind::Enum: {
      const int32_t v = input.GetEnum().value;
      if (v < limits.lo || v > limits.hi) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = v;
      return;
    }
    case PropertyKind::Bool:
    case PropertyKind::Blob:
    case PropertyKind::Collection:
    case PropertyKind::Structure:
      break;
  }
  // The listed kinds break out of the switch to here, and so does any kind code that has no case,
  // because the switch has no default.
  RefuseKind(status, input, name, limits.typeName);
}

void AssignUnsigned(BindingResult& status, uint64_t& out, const BindingProperty& input, std::string_view name,
                    const UnsignedLimits& limits) {
  out = 0;
  if (!status.Succeeded()) return;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      status.SetError(kRequired, name);
      return;
    case PropertyKind::Signed: {
      const int64_t v = input.GetSigned();
      // A negative input is refused before the cast, which would otherwise turn -1 into
      // 18446744073709551615.
      if (v < 0 || static_cast<uint64_t>(v) > limits.hi) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = static_cast<uint64_t>(v);
      return;
    }
    case PropertyKind::Unsigned: {
      const uint64_t v = input.GetUnsigned();
      if (v > limits.hi) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = v;
      return;
    }
    case PropertyKind::Float: {
      const double x = input.GetFloat();
      // 2^64 is the first double past every uint64.
      if (std::isnan(x) || x < 0 || x > static_cast<double>(limits.hi) || x >= 18446744073709551616.0) {
        return status.SetError(kOutOfRange, x, name, limits.typeName);
      }
      out = static_cast<uint64_t>(x);
      return;
    }
    case PropertyKind::String: {
      bool overflow;
      const unsigned long long v = ParseWholeText(
          status, input, name, limits.typeName, overflow,
          [](const char* text, char** end) { return std::strtoull(text, end, 0); });
      if (!status.Succeeded()) return;
      // The C library negates a "-" number into a huge value, also after
      // leading white space.
      const char* first = TextOf(input);
      while (IsSpace(*first)) ++first;
      // For a uint64 target, "-1" parses to 18446744073709551615 without ERANGE and passes the hi
      // test, so only the sign test refuses it. "-0" and "  -5" are refused the same way.
      if (overflow || v > limits.hi || *first == '-') {
        return status.SetError(kOutOfRange, TextOf(input), name, limits.typeName);
      }
      out = v;
      return;
    }
    case PropertyKind::Enum: {
      const int32_t v = input.GetEnum().value;
      if (v < 0 || static_cast<uint64_t>(v) > limits.hi) return status.SetError(kOutOfRange, v, name, limits.typeName);
      out = static_cast<uint64_t>(v);
      return;
    }
    case PropertyKind::Bool:
    case PropertyKind::Blob:
    case PropertyKind::Collection:
    case PropertyKind::Structure:
      break;
  }
  RefuseKind(status, input, name, limits.typeName);
}

// The limits are doubles. A bound is compared against an integer input only when it lies within
// the int64 or uint64 range, because converting a double outside that range to an integer is
// undefined. A lo such as -3.4e38 therefore skips the test and lets every int64 through.
void AssignFloating(BindingResult& status, double& out, const BindingProperty& input, std::string_view name,
                    const FloatingLimits& limits) {
  out = 0.0;
  if (!status.Succeeded()) return;
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      status.SetError(kRequired, name);
      return;
    case PropertyKind::Signed:
    case PropertyKind::Enum: {
      const int64_t v = input.Kind() == PropertyKind::Signed ? input.GetSigned() : input.GetEnum().value;
      if ((limits.lo >= -kTwo63 && v < static_cast<int64_t>(limits.lo)) ||
          (limits.hi <= kTwo63 && v > static_cast<int64_t>(limits.hi))) {
        return status.SetError(kOutOfRange, v, name, limits.typeName);
      }
      // A large integer may round on conversion: 2^53 + 1 becomes 2^53.
      out = static_cast<double>(v);
      return;
    }
    case PropertyKind::Unsigned: {
      const uint64_t v = input.GetUnsigned();
      // A negative hi, or one beyond 2^64, skips the test, since the cast would be undefined.
      if (limits.hi <= kTwo64 && limits.hi >= 0 && v > static_cast<uint64_t>(limits.hi)) {
        return status.SetError(kOutOfRange, v, name, limits.typeName);
      }
      out = static_cast<double>(v);
      return;
    }
    case PropertyKind::Float: {
      const double x = input.GetFloat();
      // A NaN input makes both comparisons false, so it is stored as it is.
      if (limits.lo > x || limits.hi < x) return status.SetError(kOutOfRange, x, name, limits.typeName);
      out = x;
      return;
    }
    case PropertyKind::String: {
      bool overflow;
      // strtod also takes "inf", "nan" and hexadecimal floats. ERANGE marks overflow, and with
      // some C libraries underflow too, and either is reported as out of range.
      const double x = ParseWholeText(status, input, name, limits.typeName, overflow,
                                      [](const char* text, char** end) { return std::strtod(text, end); });
      if (!status.Succeeded()) return;
      if (overflow || limits.lo > x || limits.hi < x) {
        return status.SetError(kOutOfRange, TextOf(input), name, limits.typeName);
      }
      out = x;
      return;
    }
    case PropertyKind::Bool:
    case PropertyKind::Blob:
    case PropertyKind::Collection:
    case PropertyKind::Structure:
      break;
  }
  RefuseKind(status, input, name, limits.typeName);
}

// Only the exact texts "1", "true", "0" and "false" are accepted, so "TRUE" or " true" are
// refused. Numeric kinds fall to the invalid-type message.
void AssignBool(BindingResult& status, bool& out, const BindingProperty& input, std::string_view name) {
  out = false;
  if (!status.Succeeded()) return;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      return status.SetError(kRequired, name);
    case PropertyKind::Bool:
      out = input.GetBool();
      return;
    case PropertyKind::String: {
      const std::string_view text = input.GetString();
      if (text == "1" || text == "true") {
        out = true;
      } else if (!(text == "0" || text == "false")) {
        status.SetError(
            "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", \"0\".",
            TextOf(input), name);
      }
      return;
    }
    default:
      return status.SetError("Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.",
                             name, PropertyKindName(input.Kind()));
  }
}

// An enum input becomes its enumerator's name from the registry. A value with no name is refused
// with that value quoted.
void AssignString(BindingResult& status, std::string& out, const BindingProperty& input, std::string_view name,
                  const BindingRegistry& registry) {
  out.clear();
  if (!status.Succeeded()) return;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      return status.SetError(kRequired, name);
    case PropertyKind::String:
      // The view is copied byte for byte, so any NUL inside it is kept.
      out.assign(input.GetString());
      return;
    case PropertyKind::Enum: {
      const EnumValue value = input.GetEnum();
      if (const char* enumerator = registry.EnumeratorName(value.type, value.value)) {
        out = enumerator;
      } else {
        status.SetError("%1 is not a valid enumeration value for '%2'.", value.value, name);
      }
      return;
    }
    default:
      return status.SetError("Couldn't assign value to '%1' because the input is not a string.", name);
  }
}

void AssignBlob(BindingResult& status, std::vector<uint8_t>& out, const BindingProperty& input,
                std::string_view name) {
  out.clear();
  if (!status.Succeeded()) return;
  switch (input.Kind()) {
    case PropertyKind::Empty:
      return status.SetError(kRequired, name);
    case PropertyKind::Blob:
      out = input.GetBlob();
      return;
    case PropertyKind::String: {
      const std::string_view text = input.GetString();
      // The test is made character by character over the alphabet, '+', '/' and '='. White space
      // or the URL-safe '-' and '_' is refused before any decoding. An empty string passes
      // straight to DecodeBase64.
      for (const char c : text) {
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
        if (!valid) {
          return status.SetError(
              "Couldn't assign string value to '%1' of type blob because the input has invalid base64 characters.",
              name);
        }
      }
      out = DecodeBase64(text);
      return;
    }
    default:
      return status.SetError("Couldn't assign value to '%1' of type blob because the input is not a blob.", name);
  }
}

void AssignObject(BindingResult& status, BindingProperty& out, const BindingProperty& input) {
  // out is cleared even when status has already failed, so a failure leaves it empty.
  out.Clear();
  if (status.Succeeded()) out.CopyFrom(input);
}

// Returns the value rather than writing an out parameter, and returns 0 on every refusal. With a
// null type, has is always false and typeName is empty, so every input is refused.
int32_t AssignEnum(BindingResult& status, const BindingProperty& input, std::string_view name,
                   const BindingType* type) {
  if (!status.Succeeded()) return 0;
  const char* typeName = type != nullptr ? type->name.c_str() : "";
  auto has = [&](int32_t value) { return type != nullptr && BindingRegistry::HasEnumerator(*type, value); };
  const char kNotValid[] = "%1 is not a valid %2 enumeration value for '%3'.";
  switch (input.Kind()) {
    case PropertyKind::Empty:
      status.SetError(kRequired, name);
      return 0;
    case PropertyKind::Signed: {
      const int64_t v = input.GetSigned();
      if (has(static_cast<int32_t>(v))) return static_cast<int32_t>(v);
      status.SetError(kNotValid, v, typeName, name);
      return 0;
    }
    case PropertyKind::Unsigned: {
      const uint64_t v = input.GetUnsigned();
      if (has(static_cast<int32_t>(v))) return static_cast<int32_t>(v);
      status.SetError(kNotValid, v, typeName, name);
      return 0;
    }
    case PropertyKind::String: {
      if (type != nullptr) {
        if (const BindingEnumerator* found = BindingRegistry::FindEnumerator(*type, input.GetString())) {
          return found->value;
        }
      }
      // A name match comes first. Only then is the text read as a number, for example "0x10" as
      // 16, through a separate result, so that a parse refusal never reaches status. Any failure
      // gives the single kNotValid message quoting the text.
      BindingResult number;
      int64_t value = 0;
      AssignSigned(number, value, input, name, {INT32_MIN, INT32_MAX, typeName});
      if (number.Succeeded() && has(static_cast<int32_t>(value))) return static_cast<int32_t>(value);
      status.SetError(kNotValid, TextOf(input), typeName, name);
      return 0;
    }
    case PropertyKind::Enum: {
      const int32_t v = input.GetEnum().value;
      if (has(v)) return v;
      status.SetError(kNotValid, v, typeName, name);
      return 0;
    }
    default:
      status.SetError("Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.", name,
                      PropertyKindName(input.Kind()));
      return 0;
  }
}

void AssignRecordFields(BindingResult& status, void* record, const BindingProperty& input, std::string_view name,
                        const BindingType* type, const BindingRegistry& registry, void* context) {
  // This refusal is set whether or not status has already failed; the kind test below runs only on
  // a success.
  if (type == nullptr) {
    status.SetError(
        "Couldn't assign value to '%1' because the input is an unregistered structure or not a structure at all.",
        name);
    return;
  }
  if (status.Succeeded() && input.Kind() != PropertyKind::Structure) {
    status.SetError("Couldn't assign value to '%1' of type %2 because the input not a structure.", name, type->name);
    return;
  }
  unsigned char* base = static_cast<unsigned char*>(record);
  // Each field is written at its byte offset from record, and the loop stops at the first failure.
  // An absent optional field leaves the record's bytes untouched, and a field without an accessor
  // is skipped.
  for (const BindingField& field : type->fields) {
    if (!status.Succeeded()) break;
    const BindingProperty& member = input.FindMember(field.name);
    if (member.Kind() != PropertyKind::Empty) {
      if (field.accessor != nullptr) {
        field.accessor->AssignFrom(status, base + field.offset, member, field.name, field.type.type, registry,
                                   context);
      }
    } else if ((field.flags & kFieldRequired) != 0) {
      status.SetError(
          "Couldn't assign value to '%1' of type %2 because the input structure doesn't have required field '%3'.",
          name, type->name, field.name);
    }
  }
}

bool CheckVectorInput(BindingResult& status, const BindingProperty& input, std::string_view name, bool isBool) {
  if (input.Kind() == PropertyKind::Collection) return true;
  // An Empty input gets the required message only when isBool is set; any other non-collection
  // gets the type message.
  if (isBool && input.Kind() == PropertyKind::Empty) {
    status.SetError(kRequired, name);
  } else {
    status.SetError("Couldn't assign value to '%1' of type vector because the input not a collection.", name);
  }
  return false;
}

bool CheckMapInput(BindingResult& status, const BindingProperty& input, std::string_view name) {
  if (input.Kind() == PropertyKind::Structure) return true;
  status.SetError("Couldn't assign value to '%1' of type map because the input not a structure.", name);
  return false;
}

// ---- from native values -------------------------------------------------------------

void Succeed(BindingResult& output) { output = BindingProperty::Empty(); }

// Sizes 1, 2, 4 and 8 are read sign-extended; any other size gives 0.
int64_t EnumBits(const void* value, size_t size) {
  switch (size) {
    case 1: return ReadSigned<int8_t>(value);
    case 2: return ReadSigned<int16_t>(value);
    case 4: return ReadSigned<int32_t>(value);
    case 8: return ReadSigned<int64_t>(value);
    default: return 0;
  }
}

void StoreEnum(BindingResult& output, int64_t value, const StaticTypeId* type) {
  Succeed(output);
  // The casts keep the low 32 bits: 0x100000005 stores 5, and -1 stays -1.
  output.SetEnum(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))), type);
}

void StoreRecordFields(BindingResult& output, const void* record, const BindingType* type,
                       const BindingRegistry& registry) {
  if (type == nullptr) {
    output.SetError(std::string_view("Couldn't convert native value because it's an unregistered structure."));
    return;
  }
  Succeed(output);
  output.MakeStructure();
  const unsigned char* base = static_cast<const unsigned char*>(record);
  for (const BindingField& field : type->fields) {
    if (!output.Succeeded()) break;
    if (field.accessor == nullptr) continue;
    // Each field converts into its own result first. An error is copied into output, which ends
    // the loop at the next test. Otherwise the value is moved in, unless kFieldOmitDefault is set
    // and the value is the default.
    BindingResult member;
    field.accessor->StoreTo(member, base + field.offset, field.type.type, registry);
    if (!member.Succeeded()) {
      output.SetError(member.Error());
    } else if ((field.flags & kFieldOmitDefault) == 0 || !member.IsDefault()) {
      output.Member(field.name).TakeFrom(member);
    }
  }
}

}  // namespace Zarn::Convert

namespace Zarn::detail {
// type must not be null; it is dereferenced without a test.
const StaticTypeId* RegisteredTypeId(const BindingType* type) { return type->typeId; }
}  // namespace Zarn::detail
