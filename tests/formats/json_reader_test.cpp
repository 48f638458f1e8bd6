// The JSON reader: how events build the tree, number classification, error
// texts and offsets, duplicate members and the nesting limit; its own fast
// paths for white space and plain string bytes against the library's
// generic reader, at every alignment and at the end of a page.
#include "formats/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/memory.h"
#include "rapidjson/reader.h"
#include "values/tree_builder.h"
#include "values/value_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Zarn {
namespace {


std::string Parsed(const std::string& text) {
  const BindingResult result = ParseJson(text);
  return result.Succeeded() ? RenderValue(result) : "error: " + std::string(result.Error());
}

std::string Parsed(const char* text) {
  const BindingResult result = ParseJson(text);
  return result.Succeeded() ? RenderValue(result) : "error: " + std::string(result.Error());
}

// The counted form: length bytes at data, read in place.
std::string Parsed(const char* data, size_t length) {
  const BindingResult result = ParseJson(data, length);
  return result.Succeeded() ? RenderValue(result) : "error: " + std::string(result.Error());
}

TEST(ParseJson, Values) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", "null"},
      {" \t\r\n ", "null"},
      {"null", "null"},
      {"[1, -1, 4294967296, -4294967296, 1.5, 1e2]", "[u1,s-1,u4294967296,s-4294967296,f1.5,f100]"},
      {"-2147483648", "s-2147483648"},
      {"4294967295", "u4294967295"},
      {"-0", "s0"},
      {"0", "u0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "f1.8446744073709552e+19"},
      {"-9223372036854775809", "f-9.223372036854776e+18"},
      {"{\"a\":1,\"a\":2}", "{a:u2}"},
      {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{a:{x:u1,y:u2}}"},
      {"{\"a\":[1],\"a\":[2]}", "{a:[u1,u2]}"},
      {"{\"a\":1,\"a\":[2]}", "{a:[u2]}"},
      {"[[1],[2,3]]", "[[u1],[u2,u3]]"},
      {"\"ab\\u0000cd\"", "\"ab\""},
      {"{\"k\\u0000ey\":true}", "{k:true}"},
      {"\"\\u00e9\\ud83d\\ude00\\n\"", "\"\xc3\xa9\xf0\x9f\x98\x80\n\""},
      {"{\"b\":false,\"a\":null}", "{a:null,b:false}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.expected) << c.text;
}

TEST(ParseJson, Errors) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"0123", "Error: The document root must not follow by other values. at offset 1."},
      {"{} x", "Error: The document root must not follow by other values. at offset 3."},
      {"0e400", "Error: Number too big to be stored in double. at offset 0."},
      {"[1,]", "Error: Invalid value. at offset 3."},
      {"// c\n1", "Error: Invalid value. at offset 0."},
      {"{'a':1}", "Error: Missing a name for object member. at offset 1."},
      {"NaN", "Error: Invalid value. at offset 0."},
      {"Infinity", "Error: Invalid value. at offset 0."},
      {"\xEF\xBB\xBF{}", "Error: Invalid value. at offset 0."},
      {"{\"a\" 1}", "Error: Missing a colon after a name of object member. at offset 5."},
      {"{\"a\":1 \"b\"}", "Error: Missing a comma or '}' after an object member. at offset 7."},
      {"[1 2]", "Error: Missing a comma or ']' after an array element. at offset 3."},
      {"\"\\u12G4\"", "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
      {"\"\\ud800x\"", "Error: The surrogate pair in string is invalid. at offset 1."},
      {"\"a\x01\"", "Error: Invalid escape character in string. at offset 2."},
      {"\"abc", "Error: Missing a closing quotation mark in string. at offset 4."},
      {"1.", "Error: Miss fraction part in number. at offset 2."},
      {"1e", "Error: Miss exponent in number. at offset 2."},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), std::string("error: ") + c.expected) << c.text;
}

TEST(ParseJson, NestingLimit) {
  const std::string atLimit = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  EXPECT_TRUE(ParseJson(atLimit).Succeeded());
  const std::string past = std::string(kMaxNestingDepth + 1, '[') + std::string(kMaxNestingDepth + 1, ']');
  EXPECT_EQ(Parsed(past), "error: Error: Nesting deeper than 512 levels at offset 513.");
  // Far deeper than any stack would allow if the reader descended freely.
  // (A run of '{' would stop at the second one, which is no member name.)
  const std::string huge = std::string(1000000, '[');
  EXPECT_EQ(Parsed(huge), "error: Error: Nesting deeper than 512 levels at offset 513.");
  // Objects and arrays count alike: 300 + 1 + 212 containers, the last at
  // offset 300 + 5 + 211.
  const std::string mixed = std::string(300, '[') + "{\"a\":" + std::string(300, '[');
  EXPECT_EQ(Parsed(mixed), "error: Error: Nesting deeper than 512 levels at offset 517.");
}

// The string form reads the same text as the pointer form: up to the first
// NUL, even where a run of spaces or string bytes, read 16 at a time, goes on
// past it to the string's end.
TEST(ParseJson, TextEndsAtItsFirstNul) {
  const std::string run(20, 'a');
  const std::string spaces(20, ' ');
  const std::string nul(1, '\0');
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"[1]" + nul + "garbage", "[u1]"},
      {"[1]" + spaces + nul + spaces + "x", "[u1]"},
      {spaces + nul + spaces + "{}", "null"},
      {"[\"" + run + nul + run + "\"]", "error: Error: Missing a closing quotation mark in string. at offset 22."},
      {"{\"" + run + nul + "\":1}", "error: Error: Missing a closing quotation mark in string. at offset 22."},
      {"[" + spaces + nul + "1]", "error: Error: Invalid value. at offset 21."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.text), c.expected) << c.text;
    EXPECT_EQ(Parsed(c.text.c_str()), c.expected) << c.text;
    EXPECT_EQ(Parsed(c.text.data(), c.text.size()), c.expected) << c.text;
  }
}

// Collects the strings of one array as RenderValue shows them.
struct StringsOfAnArray : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StringsOfAnArray> {
  std::string rendered = "[";
  bool String(const char* text, rapidjson::SizeType, bool) {
    if (rendered.size() > 1) rendered += ",";
    rendered += "\"" + std::string(text) + "\"";  // up to a NUL, as the value model keeps it
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return rendered += "]", true; }
};

// What RapidJSON's own reader, over its generic stream and with its default
// flags, makes of a text that holds one array of strings: the strings as
// RenderValue shows them, or where and why it fails.
std::string LibraryView(const char* text) {
  rapidjson::Reader reader;
  StringsOfAnArray handler;
  rapidjson::StringStream stream(text);
  const rapidjson::ParseResult outcome = reader.Parse(stream, handler);
  if (outcome.IsError()) {
    return Format("error: Error:  at offset %1.#%2", static_cast<uint32_t>(outcome.Offset()),
                  static_cast<int>(outcome.Code()));
  }
  return handler.rendered;
}

// ParseJson's outcome in the same form: the message's offset with the error
// text left out, and the library's code, found from the text.
std::string OurView(const BindingResult& result);
std::string OurView(const char* text) { return OurView(ParseJson(text)); }
std::string OurView(const char* data, size_t length) { return OurView(ParseJson(data, length)); }
std::string OurView(const BindingResult& result) {
  if (result.Succeeded()) return RenderValue(result);
  const std::string message(result.Error());
  const size_t at = message.rfind(" at offset ");
  const std::string reason = message.substr(7, at - 7);
  static const char* const kReasons[] = {
      "No error.", "The document is empty.", "The document root must not follow by other values.",
      "Invalid value.", "Missing a name for object member.", "Missing a colon after a name of object member.",
      "Missing a comma or '}' after an object member.", "Missing a comma or ']' after an array element.",
      "Incorrect hex digit after \\u escape in string.", "The surrogate pair in string is invalid.",
      "Invalid escape character in string.", "Missing a closing quotation mark in string.",
      "Invalid encoding in string.", "Number too big to be stored in double.", "Miss fraction part in number.",
      "Miss exponent in number.", "Terminate parsing due to Handler error.", "Unspecific syntax error."};
  int code = -1;
  for (int index = 0; index < 18; ++index) {
    if (reason == kReasons[index]) code = index;
  }
  return "error: Error:  at offset " + message.substr(at + 11, message.size() - at - 12) + ".#" + std::to_string(code);
}

TEST(ParseJson, FastPathsAgreeWithTheLibraryAtEveryAlignment) {
  // Pieces that stop a run of plain bytes, or do not: escapes, the bytes
  // 0x1a to 0x1f (which RapidJSON's own SSE2 scan lets through), bytes
  // from 0x80, a lone backslash, the end of the text.
  const std::string pieces[] = {"",     "\\n",  "\\\"", "\\\\", "\\u00e9", "\\u0000", "\x01", "\x1a",
                                "\x1f", "\x7f", "\xc3\xa9", "\xff", "\\q", " ",        "\t"};
  // Where a piece falls in a 16-byte step of the wide loads, which before
  // sweeps, and where the text begins in memory, which shift sweeps: the
  // text is parsed in place, 0 to 15 bytes past a 16-byte boundary.
  constexpr size_t kLead = 3;  // leading white space of the first form
  std::vector<char> buffer;
  size_t checked = 0;
  for (size_t before = 0; before < 34; before += (before < 18 ? 1 : 5)) {
    for (const std::string& piece : pieces) {
      const std::string plain(before, 'a');
      const std::string space(kLead + before % 20, " \n\t\r"[before % 4]);
      const std::string texts[] = {
          std::string(kLead, ' ') + "[\"" + plain + piece + plain + "\"" + space + "]",
          "[" + space + "\"" + plain + piece + "\"," + space + "\"" + piece + plain + "\"]",
          "[" + space + "\"" + plain + piece,  // the text ends inside the string
          "[" + space + "\"" + plain + "\"" + space,  // or after white space
      };
      for (const std::string& text : texts) {
        buffer.assign(text.size() + 32, 'x');
        const uintptr_t address = reinterpret_cast<uintptr_t>(buffer.data());
        char* const boundary = buffer.data() + ((16 - address % 16) % 16);
        for (size_t shift = 0; shift < 16; ++shift) {
          char* const at = boundary + shift;
          std::memcpy(at, text.c_str(), text.size() + 1);
          const std::string library = LibraryView(at);
          EXPECT_EQ(OurView(at), library) << "shift " << shift << ": " << text;
          // Counted, with bytes after the text that are no part of it: a
          // quote, a digit, a space and a letter in turn where the NUL was.
          at[text.size()] = "\"1 x"[shift % 4];
          EXPECT_EQ(OurView(at, text.size()), library) << "counted, shift " << shift << ": " << text;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 16000u);
}

// A text whose last byte is the last of a readable page, the next page not
// readable: the fast paths must not read past the text's end into it.
class PageEnd {
 public:
  PageEnd() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    if (base_ != nullptr) VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    if (base_ != nullptr) mprotect(base_ + page_, page_, PROT_NONE);
#endif
  }
  ~PageEnd() {
#if defined(_WIN32)
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_ != nullptr) munmap(base_, 2 * page_);
#endif
  }
  bool Ready() const { return base_ != nullptr; }
  // The text, NUL included, placed against the unreadable page.
  const char* Place(const std::string& text) {
    char* at = base_ + page_ - text.size() - 1;
    std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }
  // The text without a NUL, its last byte the page's last.
  const char* PlaceCounted(const std::string& text) {
    char* at = base_ + page_ - text.size();
    std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST(ParseJson, NeverReadsPastTheText) {
  PageEnd page;
  ASSERT_TRUE(page.Ready());
  for (size_t length = 0; length < 40; ++length) {
    const std::string plain(length, 'a');
    const std::string spaces(length, ' ');
    EXPECT_EQ(Parsed(page.Place("\"" + plain)),
              Format("error: Error: Missing a closing quotation mark in string. at offset %1.",
                     static_cast<uint32_t>(length + 1)));
    EXPECT_EQ(Parsed(page.Place("[\"" + plain + "\"" + spaces)),
              Format("error: Error: Missing a comma or ']' after an array element. at offset %1.",
                     static_cast<uint32_t>(length * 2 + 3)));
    EXPECT_EQ(Parsed(page.Place(spaces + "\"" + plain + "\"" + spaces)), "\"" + plain + "\"");
    EXPECT_EQ(Parsed(page.Place(spaces)), "null");
    // A counted text has no NUL at all: its end is the page's.
    for (const std::string& text :
         {"\"" + plain, "[\"" + plain + "\"" + spaces, spaces + "\"" + plain + "\"" + spaces, spaces,
          "[" + spaces + "1" + plain.substr(0, length % 3), "{\"" + plain + "\":tru"}) {
      EXPECT_EQ(Parsed(page.PlaceCounted(text), text.size()), Parsed(text)) << text;
    }
  }
}

// The same inside a heap block of exactly the text's size: the sanitizer
// build catches any byte read past the NUL, even within the page (a short
// text once read 16 bytes at a time past its end).
TEST(ParseJson, NeverReadsPastTheTextsBlock) {
  for (size_t length = 0; length < 40; ++length) {
    const std::string plain(length, 'a');
    const std::string spaces(length, ' ');
    for (const std::string& text : {std::string("{\"a\":1,}"), "[\"" + plain + "\"" + spaces + "]", spaces + "\"" + plain,
                                    "{" + spaces + "\"" + plain + "\":" + spaces + "\"" + plain + "\"}"}) {
      const std::unique_ptr<char[]> block(new char[text.size() + 1]);
      std::memcpy(block.get(), text.c_str(), text.size() + 1);
      EXPECT_EQ(Parsed(block.get()), Parsed(text)) << text;
      // Counted: a block of exactly the text, no NUL after it.
      const std::unique_ptr<char[]> counted(new char[text.size() + 1]);
      std::memcpy(counted.get(), text.data(), text.size());
      EXPECT_EQ(Parsed(counted.get(), text.size()), Parsed(text)) << text;
    }
  }
  EXPECT_EQ(Parsed(nullptr, 0), "null");
}

// The reader keeps each string's decoded bytes on a stack whose first 256
// bytes lie in the parse call: a text whose strings and keys are all
// shorter costs exactly what its tree costs, a longer one one block more.
// The tree's own cost is that of the same events given to a TreeBuilder
// over a root sized for the text, as the reader sizes it.
TEST(ParseJson, ShortStringsCostTheReaderNoBlock) {
  const auto allocations = [](const auto& work) {
    const uint64_t before = Memory::ReadCounters().allocations;
    work();
    return Memory::ReadCounters().allocations - before;
  };
  Memory::Free(Memory::Allocate(1));
  for (const size_t length : {0, 1, 200, 254}) {
    const std::string key(length, 'k');
    const std::string value(length, 'v');
    const std::string text = "{\"" + key + "\":[\"" + value + "\",1]}";
    const uint64_t parsed = allocations([&] { ASSERT_TRUE(ParseJson(text.data(), text.size()).Succeeded()); });
    const uint64_t built = allocations([&] {
      BindingResult root;
      root.PrepareArena(text.size());  // as the reader sizes its tree
      TreeBuilder builder(root);
      builder.StartStructure();
      builder.Key(key);
      builder.StartCollection();
      builder.StringUpToNul(value);
      builder.Unsigned(1);
      builder.EndCollection();
      builder.EndStructure();
    });
    EXPECT_EQ(parsed, built) << length << "-byte strings";
  }
  const std::string value(300, 'v');
  const std::string text = "[\"" + value + "\"]";
  const uint64_t parsed = allocations([&] { ASSERT_TRUE(ParseJson(text).Succeeded()); });
  const uint64_t built = allocations([&] {
    BindingResult root;
    root.PrepareArena(text.size());
    TreeBuilder builder(root);
    builder.StartCollection();
    builder.StringUpToNul(value);
    builder.EndCollection();
  });
  EXPECT_EQ(parsed, built + 1) << "a 300-byte string";
}

// A small document takes one heap block, its tree's arena with room for the
// whole tree: the reader's stack starts on the call's own stack, and the
// text table and first slabs come from the arena. A string too long for
// that stack moves it to the heap; nothing stays after the tree goes.
TEST(ParseJson, SmallDocumentTakesOneBlock) {
  const std::string longText(2000, 'x');
  struct Case {
    const char* label;
    std::string text;
    int allocations;  // -1: not counted
  };
  const Case cases[] = {
      {"account record",
       R"({"accountId":42,"categories":[{"count":1,"name":"verbal"},{"count":2,"name":"gameplay"}],)"
       R"("level":"low","reports":3,"restricted":false,"score":30.7,"updated":"2026-01-15T12:00:00Z"})",
       1},
      {"scalar", "7", 0},
      {"string", "\"abc\"", 1},
      {"long string", "[\"" + longText + "\"]", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Memory::Counters before = Memory::ReadCounters();
    {
      const BindingResult result = ParseJson(c.text);
      const uint64_t allocations = Memory::ReadCounters().allocations - before.allocations;
      ASSERT_TRUE(result.Succeeded()) << result.Error();
      if (c.allocations >= 0) {
        EXPECT_EQ(allocations, static_cast<uint64_t>(c.allocations));
      }
    }
    const Memory::Counters after = Memory::ReadCounters();
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, after.bytesFreed - before.bytesFreed);
  }
}

TEST(LooksLikeJson, FirstNonSpaceCharacter) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {{"   {", true}, {"[1]", true}, {"\t{", false}, {"\n{", false}, {"42", false},
                        {"\"s\"", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeJson(c.text), c.expected) << c.text;
    EXPECT_EQ(LooksLikeJson(std::string_view(c.text)), c.expected) << c.text;
  }
  // A counted text ends at its length, or at a NUL before it.
  EXPECT_FALSE(LooksLikeJson(std::string_view("   {", 3)));
  EXPECT_FALSE(LooksLikeJson(std::string_view(" \0{", 3)));
  EXPECT_TRUE(LooksLikeJson(std::string_view(" [x", 2)));
}

}  // namespace
}  // namespace Zarn
