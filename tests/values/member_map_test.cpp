// A structure's member map against std::map on random sequences of inserts
// (Member), lookups (FindMember), walks in key order and clears: small maps
// that are one leaf, and maps large enough to split leaves and branches over
// several levels, with keys inserted in ascending, descending and random
// order. Keys that differ only after a NUL are one key. A member's value
// stays at its address while others are added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "values/binding_property.h"
#include "values/slab_pool.h"

namespace Zarn {
namespace {

class MemberMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Memory::Free(Memory::Allocate(1));
    SlabPageSource::Instance();  // its table is made once, on first use
    heapBefore_ = LiveHeapBytes();
  }
  void TearDown() override { EXPECT_EQ(LiveHeapBytes(), heapBefore_) << "the maps gave back what they took"; }

 private:
  uint64_t heapBefore_ = 0;
};

// Keys of every length class the comparison treats apart (in line, past 8
// bytes, past 16), with shared prefixes and bytes above 0x7f.
std::vector<std::string> KeyPool(size_t count, std::mt19937& random) {
  std::vector<std::string> keys;
  const std::string stems[] = {"", "a", "ab", "id", "name_", "abcdefgh", "abcdefghi", "a key past sixteen bytes", "\xc3\xa9t\xc3\xa9"};
  for (size_t index = 0; keys.size() < count; ++index) {
    std::string key = stems[index % (sizeof stems / sizeof stems[0])];
    if (index >= sizeof stems / sizeof stems[0]) key += std::to_string(random() % (count * 4));
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The map's members in key order, as key=value.
std::vector<std::string> Walk(const BindingProperty& node) {
  std::vector<std::string> members;
  for (const auto& member : node.Members()) {
    members.push_back(std::string(member.Key()) + "=" + std::to_string(member.Value().GetSigned()));
  }
  return members;
}
std::vector<std::string> Walk(const std::map<std::string, int64_t>& model) {
  std::vector<std::string> members;
  for (const auto& [key, value] : model) members.push_back(key + "=" + std::to_string(value));
  return members;
}

TEST_F(MemberMapTest, AgreesWithStdMapAtEverySize) {
  enum class Order { Ascending, Descending, Random };
  struct Run {
    const char* label;
    size_t keyCount;
    Order order;
  };
  const Run runs[] = {
      {"one leaf, random", 20, Order::Random},
      {"leaf growth, ascending", 40, Order::Ascending},
      {"two levels, random", 900, Order::Random},
      {"two levels, descending", 900, Order::Descending},
      {"three levels, ascending", 40000, Order::Ascending},
      {"three levels, random", 40000, Order::Random},
  };
  std::mt19937 random(20261213);
  for (const Run& run : runs) {
    std::vector<std::string> keys = KeyPool(run.keyCount, random);
    if (run.order == Order::Descending) std::reverse(keys.begin(), keys.end());
    if (run.order == Order::Random) std::shuffle(keys.begin(), keys.end(), random);

    BindingProperty node;
    node.MakeStructure();
    std::map<std::string, int64_t> model;
    std::map<std::string, const BindingProperty*> addresses;
    int64_t next = 0;
    for (const std::string& key : keys) {
      // Now and then a key already present: found, not inserted again.
      const std::string& chosen = (!model.empty() && random() % 4 == 0) ? model.begin()->first : key;
      BindingProperty& value = node.Member(chosen);
      if (model.count(chosen) != 0) {
        EXPECT_EQ(&value, addresses[chosen]) << run.label << ": an existing member is found where it was";
      } else {
        addresses[chosen] = &value;
      }
      value.SetSigned(++next);
      model[chosen] = next;
      if (random() % 64 == 0) {
        const std::string& probe = keys[random() % keys.size()];
        const auto found = model.find(probe);
        const BindingProperty& got = node.FindMember(probe);
        if (found == model.end()) {
          EXPECT_EQ(&got, &BindingProperty::Empty()) << run.label << ": " << probe;
        } else {
          EXPECT_EQ(got.GetSigned(), found->second) << run.label << ": " << probe;
        }
      }
    }
    ASSERT_EQ(node.Size(), model.size()) << run.label;
    EXPECT_EQ(Walk(node), Walk(model)) << run.label;
    for (const auto& [key, address] : addresses) {
      ASSERT_EQ(&node.FindMember(key), address) << run.label << ": members stay at their address: " << key;
    }
    // Depth stays logarithmic: every node but the last at least half full.
    uint32_t bound = 1;
    for (size_t reach = 16; reach < model.size(); reach *= 16) ++bound;
    EXPECT_LE(detail::MemberTreeHeight(node), bound + 1) << run.label << ": " << model.size() << " members";
    if (model.size() > 5000) {
      EXPECT_GE(detail::MemberTreeHeight(node), 3u) << run.label << ": branches split too";
    }

    // A copy walks the same; clearing gives everything back and the map
    // starts again.
    BindingProperty copy = node;
    EXPECT_EQ(Walk(copy), Walk(model)) << run.label;
    node.Clear();
    EXPECT_EQ(node.Size(), 0u);
    node.Member("again").SetSigned(1);
    EXPECT_EQ(Walk(node), std::vector<std::string>{"again=1"});
  }
}

TEST_F(MemberMapTest, KeysEqualUpToANulAreOneKey) {
  BindingProperty node;
  BindingProperty& first = node.Member(std::string_view("k\0a", 3));
  first.SetSigned(1);
  BindingProperty& second = node.Member(std::string_view("k\0b", 3));
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(node.Size(), 1u);
  node.Member(std::string_view("k", 1)).SetSigned(2);
  node.Member(std::string_view("k\x01", 2)).SetSigned(3);
  EXPECT_EQ(Walk(node), (std::vector<std::string>{"k=2", "k\x01=3"}));
  EXPECT_EQ(node.FindMember(std::string_view("k\0zzz", 5)).GetSigned(), 2);
}

// Member and FindMember agree with the walk on keys that share long
// prefixes, where the comparison runs past its in-line bytes.
TEST_F(MemberMapTest, LongSharedPrefixes) {
  BindingProperty node;
  std::map<std::string, int64_t> model;
  const std::string prefix(40, 'p');
  for (int index = 0; index < 300; ++index) {
    const std::string key = prefix + std::to_string((index * 7919) % 300);
    node.Member(key).SetSigned(index);
    model[key] = index;
  }
  EXPECT_EQ(Walk(node), Walk(model));
  for (const auto& [key, value] : model) EXPECT_EQ(node.FindMember(key).GetSigned(), value) << key;
  EXPECT_EQ(&node.FindMember(prefix), &BindingProperty::Empty());
}

}  // namespace
}  // namespace Zarn
