// What one accounts lookup allocates, counted by the library's allocator:
// the feature loaded in process through the library's export, its published
// route called through the route record's callback with a request record
// and a response record, as the core calls it. (In process, so that the
// trees' own cost can be measured beside it with the same allocator.)
//
// A call needs its trees (the path argument's text, the upstream answer)
// and the answer's host value; their cost is measured here by building the
// same trees and value directly, so the pin holds whatever they cost. Beyond
// them a call allocates only the upstream URL: matching, binding, the
// argument pack, the request's headers, the answer's bytes and the
// request's description for messages all stay off the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/json_reader.h"
#include "plugin/abi.h"
#include "plugin/fake_core.h"
#include "plugin/heap_budget.h"
#include "plugin/plugin_loader.h"
#include "remoting/route_fixture.h"
#include "toxicity/toxicity_plugin.h"
#include "values/host_value.h"

extern "C" void PLUGIN_CALL load_arx_vyk_toxicity(Zarn::PluginLoadRecord* record) noexcept;

namespace Zarn {
namespace {

// The upstream's one answer; static, so the core side allocates nothing.
const char* gAnswer = "";
uint32_t PLUGIN_CALL AnswerStatically(HostApi*, HostHttpResponse* response, const HostHttpRequest*) {
  response->error = 0;
  response->status = 200;
  response->body = gAnswer;
  response->bodyLength = static_cast<uint32_t>(std::strlen(gAnswer));
  response->release = nullptr;
  return 0;
}

struct Allocations {
  uint64_t allocations;
  uint64_t frees;
  uint64_t bytes;
};
template <typename Work>
Allocations Count(const Work& work) {
  const Memory::Counters before = Memory::ReadCounters();
  work();
  const Memory::Counters after = Memory::ReadCounters();
  return {after.allocations - before.allocations, after.frees - before.frees,
          after.bytesAllocated - before.bytesAllocated};
}

TEST(ToxicityCallMemory, AnAccountsCallAllocatesItsTreesAndTheUrlOnly) {
  // The allocations of a call beyond its trees and host value: the URL.
  constexpr uint64_t kOwnAllocations = 1;
  constexpr char kId[] = "123456789";
  const std::string path = std::string("/arx-vyk-toxicity/v1/accounts/") + kId;
  // And in absolute terms, with a little room: the path argument's tree,
  // the answer's tree, its host value and the URL, about 2.3 KB in the
  // 32-bit build (where pointers take eight bytes, the trees take about
  // twice as much).
  const struct {
    const char* label;
    const char* answer;
    uint64_t mostAllocations;
    uint64_t mostBytes;  // 32-bit builds; 64-bit ones get 2.5 times as many
  } cases[] = {
      {"a scalar", "7", 3, 1024},
      {"a 200-byte record",
       R"({"accountId":123456789,"categories":[{"count":1,"name":"verbal"},{"count":2,"name":"gameplay"}],)"
       R"("level":"low","reports":3,"restricted":false,"score":30.7,"updated":"2026-01-15T12:00:00Z"})",
       5, 3072},
  };

  SettleProcessState();
  AbiTest::FakeCore core;
  core.isRecording = false;
  core.api.SendHttpRequest = &AnswerStatically;
  PluginLoadRecord record{18, 0, 0, nullptr, nullptr, nullptr, nullptr};
  load_arx_vyk_toxicity(&record);
  ASSERT_NE(record.context, nullptr);
  HostContext host{&core.api, 5};
  ASSERT_EQ(EntryInitialize(record.context, &host), 1);
  const auto& block = *static_cast<const HostApiDescriptionBlock*>(record.description);
  const HostRouteRecord* accounts = testing_routes::FindRouteRecord(block, "GetArxVykToxicityV1AccountsByAccountId");
  ASSERT_NE(accounts, nullptr);
  const BindingRegistry& registry = static_cast<ToxicityPlugin*>(record.context)->registry();

  for (const auto& c : cases) {
    gAnswer = c.answer;
    HostRouteRequest request{};
    request.method = 2;
    request.path = path.c_str();
    request.userData = accounts->routeUserData;
    HostRouteResponse response{};
    const auto call = [&] {
      accounts->callback(&response, &request);
      response.release(&response);
    };
    call();  // whatever a first call makes once
    accounts->callback(&response, &request);
    ASSERT_EQ(response.result.failed, 0) << c.label << ": " << response.result.errorText;
    response.release(&response);

    const Allocations trees = Count([&] {
      BindingProperty argument;
      argument.SetString(kId);
      const BindingResult answer = ParseJson(c.answer);
      HostValue value{};
      ASSERT_TRUE(ToHostValueBlock(value, answer, &registry));
      ReleaseHostValueBlock(value);
    });
    const Allocations made = Count(call);
    EXPECT_EQ(made.frees, made.allocations) << c.label << ": the call and its release give back every block";
    EXPECT_LE(made.allocations, trees.allocations + kOwnAllocations) << c.label;
    // A call that allocated less than its trees would mean the measure is
    // off, not that the call got cheaper.
    EXPECT_GE(made.allocations, trees.allocations) << c.label;
    EXPECT_LE(made.allocations, c.mostAllocations) << c.label;
    EXPECT_LE(made.bytes, sizeof(void*) == 4 ? c.mostBytes : c.mostBytes * 5 / 2) << c.label;
    RecordProperty(std::string("allocationsPerCall ") + c.label, std::to_string(made.allocations));
  }
  EntryShutdown(record.context);
}

}  // namespace
}  // namespace Zarn
