// Long random sequences of building, copying, moving, clearing and setting
// over several trees, checked after every step against a plain model made of
// std::map, std::vector and std::string: contents, key order, the arena each
// node uses, and the number of interned texts (which must drop as their last
// user goes). At the end every page and heap block must be back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "values/binding_property.h"
#include "values/property_arena.h"

namespace Zarn {
namespace {

// Mirror of one node. Only the fields of its kind matter. Every change of kind starts from
// Model{}, so no field left from an earlier kind can affect a comparison.
struct Model {
  PropertyKind kind = PropertyKind::Empty;
  bool boolValue = false;
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  double floatValue = 0;
  std::string text;
  std::vector<uint8_t> blob;
  std::vector<Model> elements;
  std::map<std::string, Model> members;  // std::string orders bytes as unsigned
};

// One hop down a path: an element index when isIndex is true, otherwise a member key.
struct Step {
  bool isIndex;
  size_t index;
  std::string key;
};
using Path = std::vector<Step>;

// These texts serve both as string values and as member keys. They include the empty text, letters
// in both cases, multibyte and 0x7F bytes for unsigned ordering, "a" and "ab" as a prefix pair,
// and one text long enough to need a spill block.
const char* const kTexts[] = {
    "",  "a", "b", "B", "key", "name", "\xC3\xA9t\xC3\xA9", "\x7F", "ab",
    "a text longer than the largest slab block, so that its entry comes from a spill block of the arena",
};

// The count includes the node itself, so an empty model counts as 1.
size_t CountNodes(const Model& model) {
  size_t count = 1;
  for (const Model& element : model.elements) count += CountNodes(element);
  for (const auto& [key, member] : model.members) count += CountNodes(member);
  return count;
}

// Gathers the distinct non-empty texts a tree must hold interned: string values and member keys.
// The set merges a key and a value with the same bytes into one entry, and the empty text is left
// out since an empty string needs no arena.
void CollectTexts(const Model& model, std::set<std::string>& texts) {
  if (model.kind == PropertyKind::String && !model.text.empty()) texts.insert(model.text);
  for (const Model& element : model.elements) CollectTexts(element, texts);
  for (const auto& [key, member] : model.members) {
    if (!key.empty()) texts.insert(key);
    CollectTexts(member, texts);
  }
}

// Compares node with model; returns the first difference, or "".
std::string Compare(const BindingProperty& node, const Model& model, const PropertyArena* arena,
                    const std::string& where) {
  if (node.Kind() != model.kind) {
    return where + ": kind " + PropertyKindName(node.Kind()) + " instead of " + PropertyKindName(model.kind);
  }
  // Every node below the root must use the root's arena without owning one; the root's own
  // ownership is checked by Check.
  if (where != "root" && (node.OwnsArena() || node.Arena() != arena)) return where + ": wrong arena";
  switch (model.kind) {
    case PropertyKind::Empty: return "";
    case PropertyKind::Bool: return node.GetBool() == model.boolValue ? "" : where + ": bool";
    case PropertyKind::Signed: return node.GetSigned() == model.signedValue ? "" : where + ": signed";
    case PropertyKind::Unsigned: return node.GetUnsigned() == model.unsignedValue ? "" : where + ": unsigned";
    case PropertyKind::Float: return node.GetFloat() == model.floatValue ? "" : where + ": float";
    case PropertyKind::String: return node.GetString() == model.text ? "" : where + ": text";
    case PropertyKind::Blob: return node.GetBlob() == model.blob ? "" : where + ": blob";
    // No step here sets an enum, so this case only has to exist.
    case PropertyKind::Enum: return "";
    case PropertyKind::Collection: {
      if (node.Size() != model.elements.size()) return where + ": element count";
      for (size_t i = 0; i < model.elements.size(); ++i) {
        std::string difference = Compare(node.ElementAt(i), model.elements[i], arena, where + "[" + std::to_string(i) + "]");
        if (!difference.empty()) return difference;
      }
      return "";
    }
    case PropertyKind::Structure: {
      if (node.Size() != model.members.size()) return where + ": member count";
      // Walks the node's members in iteration order beside the std::map's sorted order. A matching
      // count plus matching keys at each step proves the order. FindMember must also return the
      // very node the iteration yielded.
      auto expected = model.members.begin();
      for (const auto& member : node.Members()) {
        if (member.Key() != expected->first) return where + ": key order at " + expected->first;
        std::string difference = Compare(member.Value(), expected->second, arena, where + "." + expected->first);
        if (!difference.empty()) return difference;
        if (&node.FindMember(expected->first) != &member.Value()) return where + ": lookup of " + expected->first;
        ++expected;
      }
      return "";
    }
  }
  // Reached only for a kind value outside the enumerators handled above.
  return where + ": unknown kind";
}

class RandomTrees {
 public:
  static constexpr int kTrees = 4;
  // Caps each tree's node count so the per-step check stays cheap.
  static constexpr size_t kMaxNodes = 300;

  // The seed fixes the whole sequence, so a failure reported by seed and step can be replayed.
  explicit RandomTrees(uint32_t seed) : random_(seed) {}

  // Each step picks a tree and a path that exists in its model, and therefore in the tree, then
  // applies the same change to node and model. Of the 14 outcomes, scalars, appends and members
  // get two each. Strings, blobs, At, container making, clearing, copying, taking and whole-root
  // moves or copies get one each.
  void RunStep() {
    const int tree = Pick(kTrees);
    const Path path = RandomPath(tree);
    // Node and ModelAt are taken before the switch. Because the path comes from the model, At and
    // Member inside Node land on existing entries and add nothing.
    BindingProperty& node = Node(tree, path);
    Model& model = ModelAt(tree, path);
    switch (Pick(14)) {
      case 0: case 1: SetScalar(node, model); break;
      case 2: {
        const char* text = kTexts[Pick(std::size(kTexts))];
        node.SetString(text);
        model = Model{};
        model.kind = PropertyKind::String;
        model.text = text;
        break;
      }
      case 3: {
        // The model copies the bytes before the vector may be moved into the node, so this order
        // must stay.
        std::vector<uint8_t> bytes(Pick(5));
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(Pick(256));
        model = Model{};
        model.kind = PropertyKind::Blob;
        model.blob = bytes;
        if (Pick(2) == 0) {
          node.SetBlob(std::move(bytes));
        } else {
          node.SetBlob(bytes.data(), bytes.size());
        }
        break;
      }
      case 4: case 5: {
        // Append turns any other kind into a collection while keeping an existing collection's
        // elements. MakeCollection does the same on the model before the new element is added.
        BindingProperty& element = node.Append();
        MakeCollection(model);
        model.elements.emplace_back();
        SetScalarOrText(element, model.elements.back());
        break;
      }
      case 6: {
        const size_t index = Pick(6);
        // At pads the collection with empty elements up to index + 1, which resize mirrors with
        // Model{} entries. Half the time the element is left as it was.
        BindingProperty& element = node.At(index);
        MakeCollection(model);
        if (model.elements.size() <= index) model.elements.resize(index + 1);
        if (Pick(2) == 0) SetScalarOrText(element, model.elements[index]);
        break;
      }
      case 7: case 8: {
        const std::string key = kTexts[Pick(std::size(kTexts))];
        // Member makes the node a structure, keeping its members if it already was one;
        // members[key] in the model likewise finds or inserts.
        BindingProperty& member = node.Member(key);
        if (model.kind != PropertyKind::Structure) {
          model = Model{};
          model.kind = PropertyKind::Structure;
        }
        SetScalarOrText(member, model.members[key]);
        break;
      }
      case 9:
        if (Pick(2) == 0) {
          // Both make calls keep the contents when the node already has that kind, as the model
          // branches do.
          node.MakeCollection();
          MakeCollection(model);
        } else {
          node.MakeStructure();
          if (model.kind != PropertyKind::Structure) {
            model = Model{};
            model.kind = PropertyKind::Structure;
          }
        }
        break;
      case 10:
        node.Clear();
        model = Model{};
        break;
      case 11: {
        const int sourceTree = Pick(kTrees);
        const Path sourcePath = RandomPath(sourceTree);
        // The value is copied out before CopyFrom and assigned after it, since target and source
        // may lie inside each other. Assigning straight from ModelAt would read from a part of the
        // model that the assignment itself overwrites when the source is inside the target.
        const Model value = ModelAt(sourceTree, sourcePath);
        node.CopyFrom(Node(sourceTree, sourcePath));
        model = value;
        break;
      }
      case 12: {
        const int sourceTree = Pick(kTrees);
        const Path sourcePath = RandomPath(sourceTree);
        Take(tree, path, sourceTree, sourcePath);
        break;
      }
      case 13: {
        const int other = Pick(kTrees);
        if (Pick(2) == 0) {
          // A root moved onto itself must keep its value, so the models move only between
          // different trees. A moved-from root must read as empty, which Model{} records.
          roots_[tree] = std::move(roots_[other]);
          if (other != tree) {
            models_[tree] = models_[other];
            models_[other] = Model{};
          }
        } else {
          // Copy-assignment, self-assignment included, leaves both roots equal.
          roots_[tree] = roots_[other];
          models_[tree] = models_[other];
        }
        break;
      }
    }
    for (int t = 0; t < kTrees; ++t) {
      // Trees over the cap are cleared in tree and model alike.
      if (CountNodes(models_[t]) > kMaxNodes) {
        roots_[t].Clear();
        models_[t] = Model{};
      }
    }
  }

  // Returns the first difference across all trees, or "" when all of these hold: each tree matches
  // its model, each root owns its arena, and the arena holds exactly as many interned texts as
  // CollectTexts finds in use.
  std::string Check() const {
    for (int t = 0; t < kTrees; ++t) {
      const std::string where = "tree " + std::to_string(t);
      std::string difference = Compare(roots_[t], models_[t], roots_[t].Arena(), "root");
      if (!difference.empty()) return where + " " + difference;
      if (!roots_[t].OwnsArena()) return where + ": a root must own its arena";
      std::set<std::string> texts;
      CollectTexts(models_[t], texts);
      // A root that never needed an arena counts zero texts.
      const uint32_t interned = roots_[t].Arena() == nullptr ? 0 : roots_[t].Arena()->TextCount();
      if (interned != texts.size()) {
        return where + ": " + std::to_string(interned) + " interned texts, " + std::to_string(texts.size()) + " in use";
      }
    }
    return "";
  }

 private:
  // Uniform in [0, count − 1]. count must be at least 1, which each caller ensures; element and
  // member picks only run on non-empty containers.
  size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  // Each loop turn continues with probability 2/3 and descends into a random existing element or
  // member. The walk stops early at a scalar or an empty container, so the root itself is picked
  // at least a third of the time.
  Path RandomPath(int tree) {
    Path path;
    const Model* model = &models_[tree];
    while (Pick(3) != 0) {
      if (model->kind == PropertyKind::Collection && !model->elements.empty()) {
        const size_t index = Pick(model->elements.size());
        path.push_back({true, index, {}});
        model = &model->elements[index];
      } else if (model->kind == PropertyKind::Structure && !model->members.empty()) {
        auto member = model->members.begin();
        // std::advance is needed because map iterators only step one at a time.
        std::advance(member, Pick(model->members.size()));
        path.push_back({false, 0, member->first});
        model = &member->second;
      } else {
        break;
      }
    }
    return path;
  }

  BindingProperty& Node(int tree, const Path& path) {
    BindingProperty* node = &roots_[tree];
    for (const Step& step : path) node = step.isIndex ? &node->At(step.index) : &node->Member(step.key);
    return *node;
  }

  Model& ModelAt(int tree, const Path& path) {
    Model* model = &models_[tree];
    for (const Step& step : path) model = step.isIndex ? &model->elements[step.index] : &model->members[step.key];
    return *model;
  }

  // Steps match only if kind, index and key all agree.
  static bool IsPrefix(const Path& prefix, const Path& path) {
    if (prefix.size() > path.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i].isIndex != path[i].isIndex || prefix[i].index != path[i].index || prefix[i].key != path[i].key) {
        return false;
      }
    }
    return true;
  }

  // The tree is changed first, then the model is brought to the state TakeFrom leaves. A node
  // taking from itself stays unchanged. A source that is an ancestor of the target is emptied,
  // taking the target with it. Otherwise the source's value moves to the target and the source is
  // emptied.
  void Take(int tree, const Path& path, int sourceTree, const Path& sourcePath) {
    BindingProperty& target = Node(tree, path);
    BindingProperty& source = Node(sourceTree, sourcePath);
    const bool sameTree = tree == sourceTree;
    target.TakeFrom(source);
    if (sameTree && sourcePath.size() == path.size() && IsPrefix(sourcePath, path)) return;  // itself
    if (sameTree && IsPrefix(sourcePath, path)) {
      ModelAt(sourceTree, sourcePath) = Model{};  // the target went with its ancestor
      return;
    }
    // Copying the value before clearing the source matters when the target contains the source:
    // clearing first would lose the value. The saved copy then overwrites the whole target.
    const Model value = ModelAt(sourceTree, sourcePath);
    ModelAt(sourceTree, sourcePath) = Model{};
    ModelAt(tree, path) = value;
  }

  static void MakeCollection(Model& model) {
    if (model.kind == PropertyKind::Collection) return;
    model = Model{};
    model.kind = PropertyKind::Collection;
  }

  void SetScalar(BindingProperty& node, Model& model) {
    model = Model{};
    switch (Pick(4)) {
      case 0:
        model.kind = PropertyKind::Bool;
        model.boolValue = Pick(2) == 1;
        node.SetBool(model.boolValue);
        break;
      case 1:
        model.kind = PropertyKind::Signed;
        // random_() gives 32 bits; subtracting 2^31 spreads the result over the whole int32 range,
        // negatives included.
        model.signedValue = static_cast<int64_t>(random_()) - 0x80000000ll;
        node.SetSigned(model.signedValue);
        break;
      case 2:
        model.kind = PropertyKind::Unsigned;
        // Two 32-bit draws fill all 64 bits.
        model.unsignedValue = (uint64_t{random_()} << 32) | random_();
        node.SetUnsigned(model.unsignedValue);
        break;
      default:
        model.kind = PropertyKind::Float;
        // Dividing by 7 gives non-integers unless the draw is a multiple of 7.
        model.floatValue = static_cast<double>(random_()) / 7.0;
        node.SetFloat(model.floatValue);
        break;
    }
  }

  void SetScalarOrText(BindingProperty& node, Model& model) {
    if (Pick(2) == 0) {
      SetScalar(node, model);
      return;
    }
    const char* text = kTexts[Pick(std::size(kTexts))];
    node.SetString(text);
    model = Model{};
    model.kind = PropertyKind::String;
    model.text = text;
  }

  std::mt19937 random_;
  // roots_[t] and models_[t] describe the same tree at every check.
  BindingProperty roots_[kTrees];
  Model models_[kTrees];
};

TEST(BindingPropertyRandom, AgreesWithPlainModel) {
  // The mark is taken before any tree exists, so the final checks see whatever the three seeds
  // left behind.
  const HeapMark mark;
  constexpr uint32_t kSeeds[] = {1, 2, 3};
  constexpr int kSteps = 1500;
  for (const uint32_t seed : kSeeds) {
    // Each seed gets fresh trees. The unique_ptr frees them at the end of its loop turn, so all
    // are gone before the heap checks.
    auto trees = std::make_unique<RandomTrees>(seed);
    for (int step = 0; step < kSteps; ++step) {
      trees->RunStep();
      const std::string difference = trees->Check();
      // ASSERT ends the test at the first difference, since later steps would build on a broken
      // state.
      ASSERT_EQ(difference, "") << "seed " << seed << ", step " << step;
    }
  }
  EXPECT_EQ(mark.HeldBlocks(), 0);
  EXPECT_EQ(mark.HeldBytes(), 0);
}

}  // namespace
}  // namespace Zarn
