// The library's memory counters across a whole plugin lifetime with many
// lookups, through the export: live bytes do not grow from lookup to
// lookup, and Shutdown gives back everything but the process-lifetime state,
// which a second lifetime reuses rather than adds to. Through the counters
// that state is one block: the bucket array of the slab page source's block
// records, reserved for 1024 blocks when the first tree is built (1031
// buckets of one pointer: 4,124 bytes in the 32-bit build, 8,248 in the
// 64-bit one). Outside the counters the library keeps the C++ runtime's
// emergency exception buffer; no fully free 64 KiB block stays mapped. All
// of it goes back when the library is unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/fake_core.h"
#include "remoting/route_fixture.h"
#include "threaded_test.h"

namespace Zarn {
namespace {

using AbiTest::Counters;
using AbiTest::FakeCore;
using AbiTest::HostContextBytes;
using AbiTest::LoadedPlugin;
using testing_routes::Call;
using testing_routes::CallRoute;
using testing_routes::FindRouteRecord;

// The upstream answers in turn with success, a 404 with JSON, a 503 with
// text, an empty 204 and a transport failure; every answer is static, so
// the core allocates nothing per exchange.
struct Outcome {
  int32_t error;
  int32_t status;
  const char* body;
};
constexpr Outcome kOutcomes[] = {
    {0, 200, R"({"score":3,"reports":[{"kind":"chat","count":2}]})"},
    {0, 404, R"({"message":"unknown player"})"},
    {0, 503, "Service down"},
    {0, 204, ""},
    {1, 0, "connection refused"},
};
std::atomic<int> gExchanges{0};
std::atomic<int> gReleases{0};

uint32_t PLUGIN_CALL Send(HostApi*, HostHttpResponse* response, const HostHttpRequest*) {
  const Outcome& outcome = kOutcomes[gExchanges++ % (sizeof kOutcomes / sizeof kOutcomes[0])];
  response->error = outcome.error;
  response->status = outcome.status;
  response->headers = nullptr;
  response->headerCount = 0;
  response->body = outcome.body;
  response->bodyLength = static_cast<uint32_t>(std::strlen(outcome.body));
  response->release = [](HostHttpResponse*) { ++gReleases; };
  return 0;
}

// The library's counters, read through a plugin's statistics entry.
Counters Read(AbiTest::StatisticsFunction statistics) {
  unsigned char bytes[56];
  std::memset(bytes, 0xCD, sizeof bytes);
  statistics(nullptr, bytes);
  Counters counters;
  std::memcpy(&counters, bytes, sizeof counters);
  return counters;
}

// The library's live bytes, read through a plugin's statistics entry.
uint64_t Live(const LoadedPlugin& plugin) { return AbiTest::ReadCounters(plugin).live(); }

// One plugin lifetime: load, initialize, lookups, shutdown. Returns the
// live bytes after Shutdown; fills the live bytes after `early` and after
// all `lookups` lookups.
uint64_t Lifetime(int lookups, int early, uint64_t* liveEarly, uint64_t* liveLate) {
  FakeCore core;
  core.isRecording = false;  // the core's own bookkeeping stays out of the way
  core.api.SendHttpRequest = &Send;
  LoadedPlugin plugin(18, 0, 0);
  HostContextBytes host(core, 5);
  if (plugin.context() == nullptr || plugin.Initialize(host) != 1) {
    ADD_FAILURE() << "the plugin did not load";
    return 0;
  }
  // The statistics entry is a function of the library, not of the object:
  // kept to read the counters once the object is gone.
  const auto statistics = plugin.Entry<AbiTest::StatisticsFunction>(2);
  const auto* block = ReadAt<const HostApiDescriptionBlock*>(plugin.record, AbiTest::kDescriptionOffset);
  const HostRouteRecord* accounts = FindRouteRecord(*block, "GetArxVykToxicityV1AccountsByAccountId");
  const HostRouteRecord* summoners = FindRouteRecord(*block, "GetArxVykToxicityV1SummonersBySummonerId");
  if (accounts == nullptr || summoners == nullptr) {
    ADD_FAILURE() << "routes missing";
    return 0;
  }
  Call call;
  for (int i = 1; i <= lookups; ++i) {
    const bool account = (i % 2) == 0;
    call.path = std::string(account ? "/arx-vyk-toxicity/v1/accounts/" : "/arx-vyk-toxicity/v1/summoners/") +
                std::to_string(1000000 + i);
    (void)CallRoute(account ? *accounts : *summoners, call);
    if (i == early && liveEarly != nullptr) *liveEarly = Live(plugin);
  }
  if (liveLate != nullptr) *liveLate = Live(plugin);
  plugin.Shutdown();
  return Read(statistics).live();
}

TEST(ToxicityMemory, NoGrowthPerLookupAndNothingLeftAfterShutdown) {
  // A first lifetime builds whatever the process keeps for good.
  const uint64_t residentAfterFirst = Lifetime(10, 10, nullptr, nullptr);
  const int exchangesBefore = gExchanges;
  uint64_t liveAt1000 = 0;
  uint64_t liveAt10000 = 0;
  const uint64_t residentAfterSecond = Lifetime(10000, 1000, &liveAt1000, &liveAt10000);
  EXPECT_EQ(gExchanges - exchangesBefore, 10000);
  EXPECT_EQ(gReleases, gExchanges) << "every upstream answer released once";
  // Per lookup nothing stays: the nine thousand lookups between the two
  // readings leave the live bytes exactly where they were.
  EXPECT_EQ(liveAt10000, liveAt1000);
  // A whole lifetime leaves nothing beyond the process-lifetime state.
  EXPECT_EQ(residentAfterSecond, residentAfterFirst);
  RecordProperty("residentBytesAfterShutdown", std::to_string(residentAfterSecond));
  RecordProperty("liveBytesDuringLookups", std::to_string(liveAt10000));
}

// The core may read the statistics at any time from any thread: while
// lookups allocate and free on other threads, every snapshot is sane (bytes
// freed never ahead of bytes allocated, so live bytes never wrap) and no
// cumulative counter goes back. (The peak may: its update is not one
// transaction. The frees may pass the allocations: reallocating a null block
// counts a free of 0 bytes.)
QMX_THREADED_TEST(ToxicityMemory, ConcurrentStatisticsDuringLookups) {
  FakeCore core;
  core.isRecording = false;
  core.api.SendHttpRequest = &Send;
  LoadedPlugin plugin(18, 0, 0);
  HostContextBytes host(core, 5);
  ASSERT_NE(plugin.context(), nullptr);
  ASSERT_EQ(plugin.Initialize(host), 1);
  const auto statistics = plugin.Entry<AbiTest::StatisticsFunction>(2);
  const auto* block = ReadAt<const HostApiDescriptionBlock*>(plugin.record, AbiTest::kDescriptionOffset);
  const HostRouteRecord* accounts = FindRouteRecord(*block, "GetArxVykToxicityV1AccountsByAccountId");
  ASSERT_NE(accounts, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> insane{0};
  std::thread reader([&] {
    Counters previous = Read(statistics);
    do {
      const Counters now = Read(statistics);
      if (now.bytesFreed > now.bytesAllocated) ++insane;
      if (now.bytesAllocated < previous.bytesAllocated || now.allocations < previous.allocations ||
          now.bytesFreed < previous.bytesFreed || now.frees < previous.frees) {
        ++insane;
      }
      previous = now;
    } while (!done.load());
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      Call call;
      for (int i = 0; i < 300; ++i) {
        call.path = "/arx-vyk-toxicity/v1/accounts/" + std::to_string(t * 1000 + i);
        (void)CallRoute(*accounts, call);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  done = true;
  reader.join();
  EXPECT_EQ(insane.load(), 0);
  plugin.Shutdown();
}

}  // namespace
}  // namespace Zarn
