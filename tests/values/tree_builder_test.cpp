// TreeBuilder: the trees it builds are those of the same events played as
// Append, Member and the setters; repeated keys merge (Repeats::Merge) or
// write over the earlier value (Repeats::Overwrite); blobs; texts are shared
// through its cache without leaving references behind; depth is counted and
// any depth is built without recursion; an unfinished build still leaves a
// whole tree that gives everything back.
#include "values/tree_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "value_text.h"
#include "values/property_arena.h"
#include "values/slab_pool.h"

namespace Zarn {
namespace {

uint32_t TextCount(const BindingProperty& root) {
  return root.Arena() == nullptr ? 0 : root.Arena()->TextCount();
}

class TreeBuilderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(mark_.HeldBlocks(), 0);
    EXPECT_EQ(mark_.HeldBytes(), 0);
  }

 private:
  const HeapMark mark_;  // made with the fixture, before the test
};

TEST_F(TreeBuilderTest, ScalarsAtTheRootNeedNoArena) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.Float(1.5);
  }
  EXPECT_EQ(RenderValue(root), "f1.5");
  EXPECT_EQ(root.Arena(), nullptr);
  {
    TreeBuilder builder(root);
    builder.String("");
  }
  EXPECT_EQ(RenderValue(root), "\"\"");
  EXPECT_EQ(root.Arena(), nullptr);
}

TEST_F(TreeBuilderTest, BuildsNestedContainers) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.StartStructure();
    builder.Key("list");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.Signed(-2);
    builder.StartCollection();
    builder.EndCollection();
    builder.StartCollection();
    builder.Bool(true);
    builder.Null();
    builder.EndCollection();
    builder.StartStructure();
    builder.Key("x");
    builder.String("y");
    builder.EndStructure();
    builder.Float(0.25);
    builder.EndCollection();
    builder.Key("b");
    builder.Bool(false);
    builder.Key("a");
    builder.String("x");
    EXPECT_EQ(builder.Depth(), 1u);
    builder.EndStructure();
    EXPECT_EQ(builder.Depth(), 0u);
  }
  EXPECT_EQ(RenderValue(root), "{a:\"x\",b:false,list:[u1,s-2,[],[true,null],{x:\"y\"},f0.25]}");
  // "x" serves as a key and as a value: one entry; and "y", "a", "b", "list".
  EXPECT_EQ(TextCount(root), 5u);
  // The element array holds exactly its elements.
  EXPECT_EQ(root.FindMember("list").Size(), 6u);
}

TEST_F(TreeBuilderTest, RepeatedKeysMergeAsMemberDoes) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.StartStructure();
    builder.Key("s");
    builder.String("first");
    builder.Key("s");
    builder.String("second");
    builder.Key("o");
    builder.StartStructure();
    builder.Key("x");
    builder.Unsigned(1);
    builder.EndStructure();
    builder.Key("o");
    builder.StartStructure();
    builder.Key("y");
    builder.Unsigned(2);
    builder.Key("x");
    builder.Unsigned(3);
    builder.EndStructure();
    builder.Key("l");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.EndCollection();
    builder.Key("l");
    builder.StartCollection();
    builder.Unsigned(2);
    builder.Unsigned(3);
    builder.EndCollection();
    builder.Key("n");
    builder.Unsigned(1);
    builder.Key("n");
    builder.StartCollection();
    builder.Unsigned(4);
    builder.EndCollection();
    builder.EndStructure();
  }
  EXPECT_EQ(RenderValue(root), "{l:[u1,u2,u3],n:[u4],o:{x:u3,y:u2},s:\"second\"}");
  // "first" went when it was replaced, once the builder let go of it.
  EXPECT_EQ(TextCount(root), 7u);
  EXPECT_EQ(root.Arena()->FindText("first", Fnv1aHash("first")), nullptr);
}

TEST_F(TreeBuilderTest, AddsToAnExistingTree) {
  BindingProperty root;
  root.Member("kept").SetUnsigned(7);
  root.Member("list").Append().SetString("old");
  {
    TreeBuilder builder(root);
    builder.StartStructure();
    builder.Key("list");
    builder.StartCollection();
    builder.String("old");
    builder.String("new");
    builder.EndCollection();
    builder.EndStructure();
  }
  EXPECT_EQ(RenderValue(root), "{kept:u7,list:[\"old\",\"old\",\"new\"]}");
  EXPECT_EQ(TextCount(root), 4u);
  // A scalar at a root that held a tree replaces it.
  {
    TreeBuilder builder(root);
    builder.Signed(-1);
  }
  EXPECT_EQ(RenderValue(root), "s-1");
}

// String keeps every byte; StringUpToNul (JSON's strings) and keys end at
// their first NUL.
TEST_F(TreeBuilderTest, StringsKeepTheirNulsKeysEndAtTheFirst) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.StartCollection();
    builder.String("ab");
    builder.String(std::string_view("ab\0cd", 5));
    builder.String(std::string_view("\0x", 2));
    builder.StringUpToNul(std::string_view("ab\0cd", 5));
    builder.StringUpToNul(std::string_view("\0x", 2));
    builder.StartStructure();
    builder.Key(std::string_view("k\0ey", 4));
    builder.Unsigned(1);
    builder.Key("k");
    builder.Unsigned(2);
    builder.EndStructure();
    builder.EndCollection();
  }
  ASSERT_EQ(root.Size(), 6u);
  EXPECT_EQ(root.ElementAt(1).GetString(), std::string_view("ab\0cd", 5));
  EXPECT_EQ(root.ElementAt(2).GetString(), std::string_view("\0x", 2));
  EXPECT_EQ(root.ElementAt(3).GetString().data(), root.ElementAt(0).GetString().data());
  EXPECT_EQ(root.ElementAt(4).GetString(), "");
  EXPECT_EQ(RenderValue(root.ElementAt(5)), "{k:u2}");
  // "ab", "ab\0cd", "\0x" and the key "k".
  EXPECT_EQ(TextCount(root), 4u);
}

TEST_F(TreeBuilderTest, ManyTextsShareEntriesAndLeaveExactCounts) {
  BindingProperty root;
  BindingProperty expected;
  {
    TreeBuilder builder(root);
    builder.StartCollection();
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3000; ++i) {
        const std::string text = "text number " + std::to_string(i);
        builder.StartStructure();
        builder.Key(text);
        builder.String(text);
        builder.Key("id");
        builder.Unsigned(static_cast<uint64_t>(i));
        builder.EndStructure();
        BindingProperty& record = expected.Append();
        record.Member(text).SetString(text);
        record.Member("id").SetUnsigned(static_cast<uint64_t>(i));
      }
    }
    builder.EndCollection();
  }
  EXPECT_EQ(RenderValue(root), RenderValue(expected));
  EXPECT_EQ(TextCount(root), 3001u);
  // Every reference the builder held is gone: clearing all users empties the
  // table.
  for (size_t i = 0; i < root.Size(); ++i) root.At(i).Clear();
  EXPECT_EQ(TextCount(root), 0u);
}

TEST_F(TreeBuilderTest, UnfinishedBuildLeavesAWholeTree) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.StartStructure();
    builder.Key("a");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.StartCollection();
    builder.String("deep");
    builder.StartStructure();
    builder.Key("b");
    // The input stops here.
  }
  EXPECT_EQ(RenderValue(root), "{a:[u1,[\"deep\",{b:null}]]}");
  BindingProperty copy = root;
  EXPECT_EQ(RenderValue(copy), RenderValue(root));
}

TEST_F(TreeBuilderTest, LongCollectionsAndDeepNesting) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    for (int level = 0; level < 100; ++level) builder.StartCollection();
    for (int i = 0; i < 5000; ++i) builder.Unsigned(static_cast<uint64_t>(i));
    EXPECT_EQ(builder.Depth(), 100u);
    for (int level = 0; level < 100; ++level) builder.EndCollection();
  }
  const BindingProperty* node = &root;
  for (int level = 0; level < 99; ++level) {
    ASSERT_EQ(node->Size(), 1u);
    node = &node->ElementAt(0);
  }
  ASSERT_EQ(node->Size(), 5000u);
  EXPECT_EQ(node->ElementAt(4999).GetUnsigned(), 4999u);
}

TEST_F(TreeBuilderTest, MergeKeepsTheValueThatANullRepeats) {
  BindingProperty root;
  {
    TreeBuilder builder(root);
    builder.StartStructure();
    builder.Key("a");
    builder.Unsigned(1);
    builder.Key("a");
    builder.Null();
    builder.Key("b");
    builder.Null();
    builder.EndStructure();
  }
  EXPECT_EQ(RenderValue(root), "{a:u1,b:null}");
}

// The same events in Overwrite mode, and the same operations played on
// BindingProperty as the MessagePack Part describes them: At for elements,
// Member for keys, Clear for nil.
TEST_F(TreeBuilderTest, OverwriteWritesRepeatedValuesOverTheEarlierOnes) {
  BindingProperty root;
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Overwrite);
    builder.StartStructure();
    // A scalar replaces, nil empties.
    builder.Key("s");
    builder.String("first");
    builder.Key("s");
    builder.Signed(-5);
    builder.Key("n");
    builder.Unsigned(1);
    builder.Key("n");
    builder.Null();
    // A map merges into the earlier structure, member by member.
    builder.Key("o");
    builder.StartStructure();
    builder.Key("x");
    builder.Unsigned(1);
    builder.Key("keep");
    builder.Bool(true);
    builder.EndStructure();
    builder.Key("o");
    builder.StartStructure();
    builder.Key("x");
    builder.Unsigned(9);
    builder.Key("y");
    builder.Unsigned(2);
    builder.EndStructure();
    // An array writes over the earlier elements from index 0 on and keeps
    // the further ones.
    builder.Key("l");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.Unsigned(2);
    builder.Unsigned(3);
    builder.EndCollection();
    builder.Key("l");
    builder.StartCollection();
    builder.String("one");
    builder.EndCollection();
    // Longer than before: the old elements first, then new ones.
    builder.Key("m");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.EndCollection();
    builder.Key("m");
    builder.StartCollection();
    builder.Unsigned(7);
    builder.Unsigned(8);
    builder.Unsigned(9);
    builder.EndCollection();
    // Each old element takes the new one as a repeated value in turn.
    builder.Key("nested");
    builder.StartCollection();
    builder.StartCollection();
    builder.Unsigned(1);
    builder.Unsigned(2);
    builder.EndCollection();
    builder.StartStructure();
    builder.Key("k");
    builder.Unsigned(1);
    builder.EndStructure();
    builder.Unsigned(3);
    builder.EndCollection();
    builder.Key("nested");
    builder.StartCollection();
    builder.StartCollection();
    builder.Unsigned(5);
    builder.EndCollection();
    builder.StartStructure();
    builder.Key("j");
    builder.Unsigned(2);
    builder.EndStructure();
    builder.Null();
    builder.StartCollection();
    builder.EndCollection();
    builder.EndCollection();
    // An array over a scalar, a map over an array: the old value goes.
    builder.Key("t");
    builder.Unsigned(1);
    builder.Key("t");
    builder.StartCollection();
    builder.Unsigned(4);
    builder.EndCollection();
    builder.Key("u");
    builder.StartCollection();
    builder.Unsigned(1);
    builder.EndCollection();
    builder.Key("u");
    builder.StartStructure();
    builder.Key("z");
    builder.Null();
    builder.EndStructure();
    builder.EndStructure();
  }
  BindingProperty expected;
  expected.Member("s").SetString("first");
  expected.Member("s").SetSigned(-5);
  expected.Member("n").SetUnsigned(1);
  expected.Member("n").Clear();
  BindingProperty& o = expected.Member("o");
  o.Member("x").SetUnsigned(1);
  o.Member("keep").SetBool(true);
  o.Member("x").SetUnsigned(9);
  o.Member("y").SetUnsigned(2);
  BindingProperty& l = expected.Member("l");
  for (uint64_t i = 0; i < 3; ++i) l.At(i).SetUnsigned(i + 1);
  l.At(0).SetString("one");
  BindingProperty& m = expected.Member("m");
  m.At(0).SetUnsigned(1);
  for (uint64_t i = 0; i < 3; ++i) m.At(i).SetUnsigned(7 + i);
  BindingProperty& nested = expected.Member("nested");
  nested.At(0).At(0).SetUnsigned(1);
  nested.At(0).At(1).SetUnsigned(2);
  nested.At(1).Member("k").SetUnsigned(1);
  nested.At(2).SetUnsigned(3);
  nested.At(0).At(0).SetUnsigned(5);
  nested.At(1).Member("j").SetUnsigned(2);
  nested.At(2).Clear();
  nested.At(3).MakeCollection();
  expected.Member("t").SetUnsigned(1);
  expected.Member("t").At(0).SetUnsigned(4);
  expected.Member("u").At(0).SetUnsigned(1);
  expected.Member("u").Member("z");
  EXPECT_EQ(RenderValue(root), RenderValue(expected));
  EXPECT_EQ(RenderValue(root),
            "{l:[\"one\",u2,u3],m:[u7,u8,u9],n:null,nested:[[u5,u2],{j:u2,k:u1},null,[]],o:{keep:true,x:u9,y:u2},"
            "s:s-5,t:[u4],u:{z:null}}");
  // "first" went when it was replaced.
  EXPECT_EQ(root.Arena()->FindText("first", Fnv1aHash("first")), nullptr);
}

TEST_F(TreeBuilderTest, OverwriteAtTheRootAndOnAnExistingTree) {
  BindingProperty root;
  root.At(0).SetString("old");
  root.At(1).Member("a").SetUnsigned(1);
  root.At(2).SetUnsigned(3);
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Overwrite);
    builder.StartCollection();
    builder.Null();
    builder.StartStructure();
    builder.Key("b");
    builder.Unsigned(2);
    builder.EndStructure();
    // The input stops here: the third old element stays.
  }
  EXPECT_EQ(RenderValue(root), "[null,{a:u1,b:u2},u3]");
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Merge);
    builder.StartCollection();
    builder.Null();
    builder.EndCollection();
  }
  EXPECT_EQ(RenderValue(root), "[null,{a:u1,b:u2},u3,null]");
  // A scalar root replaces the tree in either mode.
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Overwrite);
    builder.Null();
  }
  EXPECT_EQ(RenderValue(root), "null");
}

TEST_F(TreeBuilderTest, Blobs) {
  const uint8_t bytes[] = {0x00, 0x80, 0xff, 0x07};
  BindingProperty root;
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Overwrite);
    builder.StartStructure();
    builder.Key("list");
    builder.StartCollection();
    builder.Blob(bytes, 4);
    builder.Blob(bytes, 0);
    builder.Unsigned(1);
    builder.EndCollection();
    builder.Key("b");
    builder.Blob(bytes + 1, 2);
    // A repeated key: a blob replaces a blob, a string replaces a blob.
    builder.Key("b");
    builder.Blob(bytes, 3);
    builder.Key("c");
    builder.Blob(bytes, 1);
    builder.Key("c");
    builder.String("text");
    // Written over, as an old element.
    builder.Key("list");
    builder.StartCollection();
    builder.Unsigned(5);
    builder.Blob(bytes + 3, 1);
    builder.EndCollection();
    builder.EndStructure();
  }
  EXPECT_EQ(RenderValue(root), "{b:blob(3),c:\"text\",list:[u5,blob(1),u1]}");
  EXPECT_EQ(root.FindMember("b").GetBlob(), (std::vector<uint8_t>{0x00, 0x80, 0xff}));
  EXPECT_EQ(root.FindMember("list").ElementAt(1).GetBlob(), (std::vector<uint8_t>{0x07}));
  // A copy holds its own bytes; clearing gives every byte back (TearDown).
  BindingProperty copy = root;
  EXPECT_EQ(RenderValue(copy), RenderValue(root));
  {
    BindingProperty atRoot;
    TreeBuilder builder(atRoot);
    builder.Blob(bytes, 2);
  }
}

// Structures the builder makes sort their members when they end; wide ones
// go into their map before that. Running out of memory at any allocation,
// in either, leaves a whole tree that gives back everything.
void BuildWideAndNested(TreeBuilder& builder) {
  builder.StartCollection();
  for (const int width : {3, 40, 300}) {
    builder.StartStructure();
    for (int index = 0; index < width; ++index) {
      builder.Key("k" + std::to_string((index * 37) % width));
      if (index % 50 == 7) {
        builder.StartStructure();
        builder.Key("inner");
        builder.String("a text past the small sizes");
        builder.EndStructure();
      } else {
        builder.Signed(index);
      }
    }
    builder.Key("k1");  // a repeat: the earlier member takes the value
    builder.Unsigned(99);
    builder.EndStructure();
  }
  builder.EndCollection();
}

TEST_F(TreeBuilderTest, WideStructuresAndRunningOutOfMemoryAnywhere) {
  BindingProperty whole;
  {
    TreeBuilder builder(whole);
    BuildWideAndNested(builder);
  }
  ASSERT_EQ(whole.Size(), 3u);
  EXPECT_EQ(whole.ElementAt(0).Size(), 3u);
  EXPECT_EQ(whole.ElementAt(1).Size(), 40u);
  EXPECT_EQ(whole.ElementAt(2).Size(), 300u);
  EXPECT_EQ(whole.ElementAt(2).FindMember("k1").GetUnsigned(), 99u);
  EXPECT_EQ(whole.ElementAt(2).FindMember("k257").GetSigned(), 161);  // 161 * 37 % 300 is 257
  std::string previous;
  for (const auto& member : whole.ElementAt(2).Members()) {
    EXPECT_LT(previous, std::string(member.Key()));
    previous = std::string(member.Key());
  }
  const std::string expected = RenderValue(whole);

  for (uint32_t budget = 0;; ++budget) {
    const uint64_t before = LiveHeapBytes();
    bool finished = false;
    {
      BindingProperty root;
      try {
        AllocationBudget allowed(budget);
        TreeBuilder builder(root);
        BuildWideAndNested(builder);
        finished = true;
      } catch (const std::bad_alloc&) {
      }
      if (finished) {
        EXPECT_EQ(RenderValue(root), expected);
      }
    }
    ASSERT_EQ(LiveHeapBytes(), before) << "budget " << budget;
    if (finished) break;
  }
}

TEST_F(TreeBuilderTest, DepthCountsOpenContainersToTheReadersLimit) {
  // The readers stop at kMaxNestingDepth (512) by asking Depth() before
  // every start event; the builder itself builds and releases any depth
  // without recursion, structures and collections mixed.
  constexpr size_t kReaderLimit = 512;
  BindingProperty root;
  {
    TreeBuilder builder(root, TreeBuilder::Repeats::Overwrite);
    for (size_t level = 0; level < kReaderLimit; ++level) {
      EXPECT_EQ(builder.Depth(), level);
      if (level % 2 == 0) {
        builder.StartCollection();
      } else {
        builder.StartStructure();
        builder.Key("k");
      }
    }
    EXPECT_EQ(builder.Depth(), kReaderLimit);
    builder.Unsigned(1);
    for (size_t level = kReaderLimit; level-- > 0;) {
      if (level % 2 == 0) {
        builder.EndCollection();
      } else {
        builder.EndStructure();
      }
      EXPECT_EQ(builder.Depth(), level);
    }
  }
  const BindingProperty* node = &root;
  for (size_t level = 0; level < kReaderLimit; ++level) {
    ASSERT_EQ(node->Size(), 1u) << level;
    node = level % 2 == 0 ? &node->ElementAt(0) : &node->FindMember("k");
  }
  EXPECT_EQ(node->GetUnsigned(), 1u);

  // Far deeper, left unfinished: the builder closes it all, and the tree
  // is copied and released level by level.
  BindingProperty deep;
  {
    TreeBuilder builder(deep);
    for (int level = 0; level < 20000; ++level) {
      builder.StartCollection();
      builder.StartStructure();
      builder.Key("x");
    }
    EXPECT_EQ(builder.Depth(), 40000u);
  }
  BindingProperty copy = deep;
  EXPECT_EQ(copy.Size(), 1u);
}

}  // namespace
}  // namespace Zarn
