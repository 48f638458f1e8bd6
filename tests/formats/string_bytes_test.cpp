// Strings keep every byte, NULs included, through the readers that carry
// lengths (MessagePack str, YAML scalars); JSON's strings and every reader's
// keys end at their first NUL. Two texts that differ only after a NUL are two
// interned entries, never one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/json_reader.h"
#include "formats/msgpack_reader.h"
#include "formats/yaml_reader.h"
#include "values/binding_property.h"
#include "values/property_arena.h"

namespace Zarn {
namespace {

using namespace std::string_literals;

// MessagePack: str8 of the text.
std::string MessagePackStr(std::string_view text) {
  return "\xd9"s + static_cast<char>(text.size()) + std::string(text);
}

// YAML: a double-quoted scalar, NULs written as \0.
std::string YamlQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '\0' ? "\\0"s : std::string(1, c);
  return quoted + "\"";
}

// JSON: a string, NULs written as \u0000.
std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '\0' ? "\\u0000"s : std::string(1, c);
  return quoted + "\"";
}

BindingResult ReadMessagePack(const std::string& bytes) { return std::move(ParseMessagePack(bytes).result); }

struct Reader {
  const char* name;
  std::string (*encode)(std::string_view);
  BindingResult (*read)(const std::string&);
  bool keepsNul;  // false: the string ends at its first NUL
  std::string (*array2)(const std::string&, const std::string&);
  std::string (*map1)(const std::string&, const std::string&);
};

const Reader kReaders[] = {
    {"MessagePack", MessagePackStr, ReadMessagePack, true,
     [](const std::string& a, const std::string& b) { return "\x92" + a + b; },
     [](const std::string& k, const std::string& v) { return "\x81" + k + v; }},
    {"YAML", YamlQuoted, [](const std::string& text) { return ParseYaml(text); }, true,
     [](const std::string& a, const std::string& b) { return "[" + a + ", " + b + "]"; },
     [](const std::string& k, const std::string& v) { return "{" + k + ": " + v + "}"; }},
    {"JSON", JsonQuoted, [](const std::string& text) { return ParseJson(text); }, false,
     [](const std::string& a, const std::string& b) { return "[" + a + "," + b + "]"; },
     [](const std::string& k, const std::string& v) { return "{" + k + ":" + v + "}"; }},
};

const std::string_view kTexts[] = {
    std::string_view("\0ab", 3),     // at the start
    std::string_view("a\0b", 3),     // in the middle
    std::string_view("ab\0", 3),     // at the end
    std::string_view("a\0\0b\0", 5),  // several
    std::string_view("sixteen-bytes-and-more\0tail", 27),
};

TEST(StringBytes, ReadersKeepOrCutNulsAsTheirFormatSays) {
  for (const Reader& reader : kReaders) {
    for (const std::string_view text : kTexts) {
      const std::string label = std::string(reader.name) + " " + JsonQuoted(text);
      const BindingResult result = reader.read(reader.encode(text));
      ASSERT_TRUE(result.Succeeded()) << label << ": " << result.Error();
      ASSERT_EQ(result.Kind(), PropertyKind::String) << label;
      const std::string_view expected = reader.keepsNul ? text : text.substr(0, text.find('\0'));
      EXPECT_EQ(result.GetString(), expected) << label;
      EXPECT_EQ(result.Size(), expected.size()) << label;
      EXPECT_EQ(result.GetString().data()[result.Size()], '\0') << label << ": NUL-terminated";
    }
  }
}

TEST(StringBytes, TextsThatDifferOnlyAfterANulAreTwoEntries) {
  const std::string first("id\0one", 6);
  const std::string second("id\0two", 6);
  for (const Reader& reader : kReaders) {
    const BindingResult result = reader.read(reader.array2(reader.encode(first), reader.encode(second)));
    ASSERT_TRUE(result.Succeeded()) << reader.name << ": " << result.Error();
    ASSERT_EQ(result.Size(), 2u) << reader.name;
    const std::string_view a = result.ElementAt(0).GetString();
    const std::string_view b = result.ElementAt(1).GetString();
    if (reader.keepsNul) {
      EXPECT_EQ(a, first) << reader.name;
      EXPECT_EQ(b, second) << reader.name;
      EXPECT_NE(a.data(), b.data()) << reader.name << ": one entry for two texts";
      EXPECT_EQ(result.Arena()->TextCount(), 2u) << reader.name;
    } else {
      EXPECT_EQ(a, "id") << reader.name;
      EXPECT_EQ(a.data(), b.data()) << reader.name << ": both cut to one text";
      EXPECT_EQ(result.Arena()->TextCount(), 1u) << reader.name;
    }
  }
}

// Keys end at their first NUL in every reader, and a key that equals a
// string value up to its NUL does not take the value's uncut entry.
TEST(StringBytes, KeysEndAtTheirFirstNul) {
  const std::string key("k\0x", 3);
  for (const Reader& reader : kReaders) {
    const std::string value = reader.encode(key);
    const BindingResult result =
        reader.read(reader.array2(value, reader.map1(reader.encode(key), reader.encode("v"))));
    ASSERT_TRUE(result.Succeeded()) << reader.name << ": " << result.Error();
    const BindingProperty& map = result.ElementAt(1);
    ASSERT_EQ(map.Kind(), PropertyKind::Structure) << reader.name;
    EXPECT_EQ(map.FindMember("k").GetString(), "v") << reader.name;
    EXPECT_EQ(result.ElementAt(0).Size(), reader.keepsNul ? 3u : 1u) << reader.name;
  }
}

}  // namespace
}  // namespace Zarn
