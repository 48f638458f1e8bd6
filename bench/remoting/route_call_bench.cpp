// One route call through the route callback, against a hand-written floor
// that does the same observable work directly: take the identifier out of
// the path, parse it, call the handler, write the host value, release it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "remoting/remoting_registry.h"
#include "values/host_value.h"

namespace Zarn {
namespace {

class BenchPlugin {
 public:
  BenchPlugin() {
    AddRoute("/bench/v1/accounts/{accountId}", this, &BenchPlugin::GetAccount).PathArgument("accountId", "", {});
    block_ = registry_.PublishRoutes();
  }
  RemotingRegistry& registry() { return registry_; }
  const std::vector<std::string>& apiTags() const { return tags_; }
  const HostRouteRecord& route() const { return *static_cast<const HostRouteRecord*>(block_.functions); }

  RouteResult GetAccount(uint64_t accountId) {
    RouteResult result;
    result.value.Member("id").SetUnsigned(accountId);
    result.value.Member("score").SetSigned(3);
    result.value.Member("region").SetString("euw");
    return result;
  }

 private:
  RemotingRegistry registry_;
  std::vector<std::string> tags_{"Plugins", "Plugin bench"};
  HostApiDescriptionBlock block_{};
};

const char kPath[] = "/bench/v1/accounts/123456789";

// Empty when value is the account that GetAccount builds for kPath, else
// what differs: a call that went the wrong way (no route, a failed
// conversion) must not be timed as if it had done the work.
std::string AccountMismatch(const HostValue& value) {
  if (value.kind != static_cast<int32_t>(HostKind::Structure) || value.structure.count != 3) {
    return "not a structure of three members (kind " + std::to_string(value.kind) + ")";
  }
  const auto member = [&value](const char* key) -> const HostValue* {
    for (uint32_t index = 0; index < value.structure.count; ++index) {
      const HostMemberEntry& entry = value.structure.entries[index];
      if (entry.key != nullptr && std::strcmp(entry.key, key) == 0) return &entry.value;
    }
    return nullptr;
  };
  const HostValue* id = member("id");
  const HostValue* score = member("score");
  const HostValue* region = member("region");
  std::string mismatch;
  if (id == nullptr || id->kind != static_cast<int32_t>(HostKind::Unsigned) || id->unsignedValue != 123456789u) {
    mismatch += " id";
  }
  if (score == nullptr || score->kind != static_cast<int32_t>(HostKind::Signed) || score->signedValue != 3) {
    mismatch += " score";
  }
  if (region == nullptr ||
      (region->kind != static_cast<int32_t>(HostKind::String) &&
       region->kind != static_cast<int32_t>(HostKind::StringView)) ||
      std::strcmp(region->text.text, "euw") != 0) {
    mismatch += " region";
  }
  return mismatch;
}

void RouteCallThroughCallback(benchmark::State& state) {
  BenchPlugin plugin;
  HostRouteRequest request{};
  request.method = 2;
  request.path = kPath;
  request.userData = plugin.route().routeUserData;
  HostRouteResponse response{};
  plugin.route().callback(&response, &request);
  std::string mismatch = response.result.errorText != nullptr ? std::string("failed: ") + response.result.errorText
                                                                : AccountMismatch(response.result.value);
  response.release(&response);
  if (!mismatch.empty()) {
    state.SkipWithError(("wrong answer: " + mismatch).c_str());
    return;
  }
  for (auto _ : state) {
    plugin.route().callback(&response, &request);
    benchmark::DoNotOptimize(response.result.value.kind);
    response.release(&response);
  }
}
BENCHMARK(RouteCallThroughCallback);

void RouteCallFloor(benchmark::State& state) {
  BenchPlugin plugin;
  const BindingRegistry& registry = plugin.registry();
  constexpr std::string_view kPrefix = "/bench/v1/accounts/";
  // The call, as the loop makes it; false when a step failed.
  const auto call = [&plugin, &registry, kPrefix](HostValue& value) {
    const std::string_view path(kPath);
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const std::string digits(path.substr(kPrefix.size()));
    const uint64_t id = std::strtoull(digits.c_str(), nullptr, 0);
    RouteResult result = plugin.GetAccount(id);
    return ToHostValue(value, result.value, &registry);
  };
  HostValue checked{};
  const std::string mismatch = call(checked) ? AccountMismatch(checked) : "a step failed";
  ReleaseHostValue(checked);
  if (!mismatch.empty()) {
    state.SkipWithError(("wrong answer: " + mismatch).c_str());
    return;
  }
  for (auto _ : state) {
    HostValue value{};
    if (!call(value)) {
      state.SkipWithError("a step failed");
      break;
    }
    benchmark::DoNotOptimize(value.kind);
    ReleaseHostValue(value);
  }
}
BENCHMARK(RouteCallFloor);

}  // namespace
}  // namespace Zarn

BENCHMARK_MAIN();
