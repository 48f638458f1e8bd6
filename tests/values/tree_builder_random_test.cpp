// TreeBuilder against the plain operations it stands for, on random event
// programs: nested containers, repeated keys (merged or written over, by the
// mode), nulls, blobs, texts with NULs (kept whole, or cut as JSON's and keys
// are), long and repeated texts that go
// through the arena's cache of recent entries, programs cut off half way,
// and builds into a tree that already holds a value. The reference plays the
// same events with Append, At, Member, MakeCollection, MakeStructure and the
// setters. Both trees must be equal node for node (kinds, exact bits, bytes,
// key order), every node must use the root's arena as an element or member,
// the interned texts must be the same in number, and everything must be
// given back at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "util/format.h"
#include "values/binding_property.h"
#include "values/property_arena.h"
#include "values/slab_pool.h"
#include "values/tree_builder.h"

namespace Zarn {
namespace {

enum class EventType : uint8_t {
  Null,
  Bool,
  Signed,
  Unsigned,
  Float,
  String,
  Blob,
  StartStructure,
  StartCollection,
  Key,
  EndStructure,
  EndCollection
};

struct Event {
  explicit Event(EventType eventType, uint64_t eventBits = 0, std::string eventText = {})
      : type(eventType), bits(eventBits), text(std::move(eventText)) {}
  EventType type;
  uint64_t bits;
  std::string text;  // texts, keys and blob bytes
};

using Program = std::vector<Event>;

// Texts few enough to repeat and varied enough to reach every path: empty,
// short, past 16 bytes, cut at a NUL (to another text of the set, or to
// none), and one long enough to need a heap entry of its own.
const std::vector<std::string>& TextPool() {
  static const std::vector<std::string> pool = {
      "",
      "a",
      "b",
      "ab",
      "B",
      std::string("a\0tail", 6),
      std::string("\0hidden", 7),
      "sixteen-bytes-ok",
      "a key well past sixteen bytes",
      "a key well past sixteen bytez",
      std::string(1500, 'x'),
  };
  return pool;
}

class ProgramMaker {
 public:
  explicit ProgramMaker(uint32_t seed) : random_(seed) {}

  Program Make() {
    Program program;
    Value(program, 0);
    return program;
  }

 private:
  uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }
  const std::string& AnyText() { return TextPool()[Below(static_cast<uint32_t>(TextPool().size()))]; }

  void Value(Program& program, int depth) {
    const uint32_t choice = Below(depth >= 5 ? 7 : 10);
    switch (choice) {
      case 0: program.emplace_back(EventType::Null); return;
      case 1: program.emplace_back(EventType::Bool, Below(2)); return;
      case 2: program.emplace_back(EventType::Signed, static_cast<uint64_t>(-static_cast<int64_t>(Below(1000)))); return;
      case 3: program.emplace_back(EventType::Unsigned, uint64_t{Below(1000)} << Below(40)); return;
      case 4: {
        const double value = Below(2) ? 0.5 * Below(100) : -0.0;
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        program.emplace_back(EventType::Float, bits);
        return;
      }
      // bits: 1 for StringUpToNul, JSON's strings.
      case 5: program.emplace_back(EventType::String, Below(2), AnyText()); return;
      case 6: program.emplace_back(EventType::Blob, 0, std::string(Below(20), static_cast<char>(Below(256)))); return;
      case 7:
      case 8: {
        program.emplace_back(EventType::StartCollection);
        // Now and then longer than the builder's inline room.
        const uint32_t count = Below(8) == 0 ? 20 + Below(30) : Below(5);
        for (uint32_t i = 0; i < count; ++i) Value(program, depth + 1);
        program.emplace_back(EventType::EndCollection);
        return;
      }
      default: {
        program.emplace_back(EventType::StartStructure);
        // Now and then wider than one leaf of the member map, or than the
        // builder keeps waiting before it sorts.
        const bool isWide = Below(24) == 0;
        const uint32_t count = isWide ? 20 + Below(200) : Below(6);
        for (uint32_t i = 0; i < count; ++i) {
          program.emplace_back(EventType::Key, 0, isWide ? AnyText() + std::to_string(Below(300)) : AnyText());
          Value(program, depth + 1);
        }
        program.emplace_back(EventType::EndStructure);
        return;
      }
    }
  }

  std::mt19937 random_;
};

void Play(TreeBuilder& builder, const Event& event) {
  switch (event.type) {
    case EventType::Null: builder.Null(); return;
    case EventType::Bool: builder.Bool(event.bits != 0); return;
    case EventType::Signed: builder.Signed(static_cast<int64_t>(event.bits)); return;
    case EventType::Unsigned: builder.Unsigned(event.bits); return;
    case EventType::Float: {
      double value;
      std::memcpy(&value, &event.bits, sizeof value);
      builder.Float(value);
      return;
    }
    case EventType::String:
      if (event.bits != 0) {
        builder.StringUpToNul(event.text);
      } else {
        builder.String(event.text);
      }
      return;
    case EventType::Blob:
      builder.Blob(reinterpret_cast<const uint8_t*>(event.text.data()), event.text.size());
      return;
    case EventType::StartStructure: builder.StartStructure(); return;
    case EventType::StartCollection: builder.StartCollection(); return;
    case EventType::Key: builder.Key(event.text); return;
    case EventType::EndStructure: builder.EndStructure(); return;
    case EventType::EndCollection: builder.EndCollection(); return;
  }
}

std::string_view UpToNul(const std::string& text) { return std::string_view(text.c_str()); }

// The same events as the plain operations of a tree.
class Reference {
 public:
  Reference(BindingProperty& root, TreeBuilder::Repeats repeats) : root_(&root), repeats_(repeats) {}

  void Play(const Event& event) {
    switch (event.type) {
      case EventType::Key:
        member_ = &open_.back().node->Member(UpToNul(event.text));
        return;
      case EventType::EndStructure:
      case EventType::EndCollection:
        open_.pop_back();
        return;
      default:
        break;
    }
    BindingProperty& node = Next();
    switch (event.type) {
      case EventType::Null:
        // Merge keeps what a repeated node holds; Overwrite empties it.
        if (repeats_ == TreeBuilder::Repeats::Overwrite) node.Clear();
        return;
      case EventType::Bool: node.SetBool(event.bits != 0); return;
      case EventType::Signed: node.SetSigned(static_cast<int64_t>(event.bits)); return;
      case EventType::Unsigned: node.SetUnsigned(event.bits); return;
      case EventType::Float: {
        double value;
        std::memcpy(&value, &event.bits, sizeof value);
        node.SetFloat(value);
        return;
      }
      case EventType::String:
        node.SetString(event.bits != 0 ? UpToNul(event.text) : std::string_view(event.text));
        return;
      case EventType::Blob:
        node.SetBlob(reinterpret_cast<const uint8_t*>(event.text.data()), event.text.size());
        return;
      case EventType::StartStructure:
        node.MakeStructure();
        open_.push_back({&node, false, 0, 0});
        return;
      case EventType::StartCollection: {
        const bool existed = node.Kind() == PropertyKind::Collection;
        node.MakeCollection();
        const size_t old = existed && repeats_ == TreeBuilder::Repeats::Overwrite ? node.Size() : 0;
        open_.push_back({&node, true, 0, old});
        return;
      }
      default:
        return;
    }
  }

 private:
  struct Open {
    BindingProperty* node;
    bool isCollection;
    size_t next;     // Overwrite: the next old element written over
    size_t oldSize;  // Overwrite: old elements of a re-opened collection
  };

  BindingProperty& Next() {
    if (open_.empty()) return *root_;
    Open& top = open_.back();
    if (!top.isCollection) return *member_;
    if (top.next < top.oldSize) return top.node->At(top.next++);
    return top.node->Append();
  }

  BindingProperty* root_;
  TreeBuilder::Repeats repeats_;
  std::vector<Open> open_;
  BindingProperty* member_ = nullptr;
};

// Exact: float bits, blob bytes, text lengths; and each node below the root
// must share the root's arena without owning it.
std::string Exact(const BindingProperty& node, const PropertyArena* arena, bool isRoot = true) {
  std::string text;
  if (!isRoot && (node.Arena() != arena || node.OwnsArena())) text += "<foreign arena>";
  switch (node.Kind()) {
    case PropertyKind::Empty: return text + "null";
    case PropertyKind::Bool: return text + (node.GetBool() ? "true" : "false");
    case PropertyKind::Signed: return text + "s" + std::to_string(node.GetSigned());
    case PropertyKind::Unsigned: return text + "u" + std::to_string(node.GetUnsigned());
    case PropertyKind::Float: {
      const double value = node.GetFloat();
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      return text + "f" + std::to_string(bits);
    }
    case PropertyKind::String: {
      const std::string_view value = node.GetString();
      return text + "\"" + std::to_string(value.size()) + ":" + std::string(value) + "\"";
    }
    case PropertyKind::Blob: {
      text += "blob(";
      for (const uint8_t byte : node.GetBlob()) text += Format("%1 ", static_cast<uint32_t>(byte));
      return text + ")";
    }
    case PropertyKind::Collection: {
      text += "[";
      for (size_t i = 0; i < node.Size(); ++i) text += (i ? "," : "") + Exact(node.ElementAt(i), arena, false);
      return text + "]";
    }
    case PropertyKind::Structure: {
      text += "{";
      bool first = true;
      for (const auto& member : node.Members()) {
        text += (first ? "" : ",") + std::string(member.Key()) + ":" + Exact(member.Value(), arena, false);
        first = false;
      }
      return text + "}";
    }
    default: return text + "?";
  }
}

uint32_t TextCount(const BindingProperty& root) {
  return root.Arena() == nullptr ? 0 : root.Arena()->TextCount();
}

TEST(TreeBuilderRandom, BuildsWhatThePlainOperationsBuild) {
  TextPool();  // the test's own texts, made once and kept
  const HeapMark mark;
  for (const TreeBuilder::Repeats repeats : {TreeBuilder::Repeats::Merge, TreeBuilder::Repeats::Overwrite}) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
      SCOPED_TRACE(Format("mode %1, seed %2", repeats == TreeBuilder::Repeats::Merge ? "merge" : "overwrite", seed));
      ProgramMaker maker(seed);
      // Every third build goes into a tree that already holds a value.
      BindingProperty before;
      if (seed % 3 == 0) {
        Reference earlier(before, repeats);
        for (const Event& event : maker.Make()) earlier.Play(event);
      }
      const Program program = maker.Make();
      // Every fourth program stops part way; the builder closes what is open.
      size_t length = program.size();
      if (seed % 4 == 0) {
        std::mt19937 cut(seed);
        length = std::uniform_int_distribution<size_t>(0, program.size())(cut);
      }

      BindingProperty expected;
      expected.CopyFrom(before);
      {
        Reference reference(expected, repeats);
        for (size_t i = 0; i < length; ++i) reference.Play(program[i]);
      }
      BindingProperty built;
      built.CopyFrom(before);
      {
        TreeBuilder builder(built, repeats);
        for (size_t i = 0; i < length; ++i) Play(builder, program[i]);
      }
      ASSERT_EQ(Exact(built, built.Arena()), Exact(expected, expected.Arena()));
      ASSERT_EQ(TextCount(built), TextCount(expected));
    }
  }
  EXPECT_EQ(mark.HeldBlocks(), 0);
  EXPECT_EQ(mark.HeldBytes(), 0);
}

}  // namespace
}  // namespace Zarn
