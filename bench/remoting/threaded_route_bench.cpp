// The accounts route as the core calls it: the library loaded through its
// export, its route record's callback called with a request record, the
// upstream exchange answered by a core whose send function hands back the
// same 200-byte JSON record (static, with a release function that does
// nothing), and the response released through the release function stored
// in it. One shared plugin; 1, 2 and 4 threads calling at once, in real
// time, so calls per second show how the calls slow each other down.
//
// Beside the time: the library's own counters per call (allocations and
// bytes allocated), read through its statistics entry around one call made
// before the timed loop. The floor does the same observable work by hand in
// this program (the framework linked in): read the identifier out of the
// path, format the URL, exchange, read the body as JSON, convert it into a
// host value and release it. The Document parse of the same body is the
// yardstick of the call's time.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/json_reader.h"
#include "plugin/memory.h"
#include "remoting/export_route.h"
#include "util/format.h"
#include "values/host_value.h"

#ifndef QMX_PLUGIN_PATH
#error "the build defines QMX_PLUGIN_PATH"
#endif

namespace Zarn {
namespace {

using BenchRoute::IsAccount;
using BenchRoute::kBody;
using BenchRoute::kPath;
using BenchRoute::Library;
using BenchRoute::Send;

const Library& TheLibrary() {
  static const Library library(QMX_PLUGIN_PATH);
  return library;
}

// Allocations and bytes of one call of call(), read through counters().
template <typename Counters, typename Call>
void CountOneCall(benchmark::State& state, Counters counters, Call call) {
  const auto before = counters();
  call();
  const auto after = counters();
  state.counters["allocs/call"] = static_cast<double>(after.allocations - before.allocations);
  state.counters["bytes/call"] = static_cast<double>(after.bytesAllocated - before.bytesAllocated);
}

void RouteCallThroughExport(benchmark::State& state) {
  const Library& library = TheLibrary();
  if (!library.failure.empty()) {
    state.SkipWithError(library.failure.c_str());
    return;
  }
  HostRouteRequest request{};
  request.method = 2;
  request.path = kPath;
  request.userData = library.route->routeUserData;
  HostRouteResponse response{};
  if (state.thread_index() == 0) {
    library.route->callback(&response, &request);
    const bool right = response.result.failed == 0 && IsAccount(response.result.value);
    response.release(&response);
    if (!right) {
      state.SkipWithError("the call did not answer with the account");
      return;
    }
    CountOneCall(state, [&library] { return library.Counters(); }, [&] {
      library.route->callback(&response, &request);
      response.release(&response);
    });
  }
  for (auto _ : state) {
    library.route->callback(&response, &request);
    benchmark::DoNotOptimize(response.result.value.kind);
    response.release(&response);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouteCallThroughExport)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The floor: the same work by hand, in this program.
bool CallByHand(HostValue& value) {
  constexpr std::string_view kPrefix = "/arx-vyk-toxicity/v1/accounts/";
  const uint64_t id = std::strtoull(kPath + kPrefix.size(), nullptr, 10);
  const std::string url = Format("%1/api/v1/accounts/%2", "https://behaviour.example", id);
  HostHttpRequest raw{};
  raw.url = url.c_str();
  HostHttpResponse answer{};
  Send(nullptr, &answer, &raw);
  BindingResult body = ParseJson(answer.body, answer.bodyLength);
  answer.release(&answer);
  return body.Succeeded() && ToHostValueBlock(value, body, nullptr);
}

void RouteCallByHand(benchmark::State& state) {
  if (state.thread_index() == 0) {
    HostValue checked{};
    const bool right = CallByHand(checked) && IsAccount(checked);
    ReleaseHostValueBlock(checked);
    if (!right) {
      state.SkipWithError("the floor did not build the account");
      return;
    }
    CountOneCall(state, [] { return Memory::ReadCounters(); }, [] {
      HostValue value{};
      CallByHand(value);
      ReleaseHostValueBlock(value);
    });
  }
  for (auto _ : state) {
    HostValue value{};
    CallByHand(value);
    benchmark::DoNotOptimize(value.kind);
    ReleaseHostValueBlock(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouteCallByHand)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The yardstick: RapidJSON's Document (its default pool allocator) over the
// body.
void DocumentParseOfBody(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(kBody, sizeof kBody - 1);
    benchmark::DoNotOptimize(document.IsObject());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DocumentParseOfBody)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace Zarn
