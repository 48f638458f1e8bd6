// The feature's load step in process, with the heap running out at every
// allocation in turn: each failed load must leave the load record exactly as
// the core sent it, give back every byte, and, above all, neither end the
// process nor crash while it tears down what it had built (the registries'
// destructors and a route half made).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plugin/abi.h"
#include "plugin/heap_budget.h"
#include "plugin/plugin_loader.h"
#include "toxicity/toxicity_plugin.h"

namespace Zarn {
namespace {

// Loads the feature with budget allocations allowed; the record as the load
// left it.
PluginLoadRecord LoadWithBudget(uint32_t budget) {
  PluginLoadRecord record{18, 0, 0, nullptr, nullptr, nullptr, nullptr};
  AllocationBudget allowed(budget);
  LoadPluginObject<ToxicityPlugin>(&record, kToxicityShortName);
  return record;
}

TEST(ToxicityLoad, RunningOutOfMemoryAnywhereInTheLoadLeavesNothing) {
  // A whole load and shutdown first: what the process makes once and keeps
  // (trace providers, the page source) is then made.
  PluginLoadRecord first = LoadWithBudget(UINT32_MAX);
  ASSERT_NE(first.context, nullptr);
  EntryShutdown(first.context);
  const uint64_t heapBefore = LiveHeapBytes();

  const PluginLoadRecord sent{18, 0, 0, nullptr, nullptr, nullptr, nullptr};
  uint32_t budget = 0;
  for (; budget < 20000; ++budget) {
    const PluginLoadRecord record = LoadWithBudget(budget);
    if (record.context != nullptr) {
      EntryShutdown(record.context);
      break;
    }
    ASSERT_EQ(std::memcmp(&record, &sent, sizeof record), 0) << "budget " << budget;
    ASSERT_EQ(LiveHeapBytes(), heapBefore) << "budget " << budget;
  }
  EXPECT_LT(budget, 20000u) << "the load never completed";
  EXPECT_GT(budget, 100u) << "the load should take more allocations than that";
  EXPECT_EQ(LiveHeapBytes(), heapBefore);
}

}  // namespace
}  // namespace Zarn
