// The accounts route through the library's export, as the core calls it:
// the library loaded and initialized by a core whose send function hands back
// the same 200-byte JSON record (static, with a release function that does
// nothing) and whose other host functions answer 0 and keep nothing. Shared
// by the threaded benchmark and the stand-alone timing program that also
// runs the DLL under Wine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "binding/host_description.h"
#include "platform/dynlib.h"
#include "plugin/abi.h"
#include "plugin/silent_host_api.h"
#include "remoting/host_routes.h"
#include "values/host_value.h"

namespace Zarn::BenchRoute {


// What the demo's upstream answers for account 42.
inline constexpr char kBody[] =
    R"({"accountId":42,"categories":[{"count":1,"name":"verbal"},{"count":2,"name":"gameplay"}],)"
    R"("level":"low","reports":3,"restricted":false,"score":30.7,"updated":"2026-01-15T12:00:00Z"})";
inline constexpr char kPath[] = "/arx-vyk-toxicity/v1/accounts/1234567890";
inline constexpr char kRouteName[] = "GetArxVykToxicityV1AccountsByAccountId";

inline uint32_t PLUGIN_CALL Send(HostApi*, HostHttpResponse* response, const HostHttpRequest*) {
  response->error = 0;
  response->status = 200;
  response->headers = nullptr;
  response->headerCount = 0;
  response->body = kBody;
  response->bodyLength = sizeof kBody - 1;
  response->release = [](HostHttpResponse*) {};
  return 0;
}

// A core that answers every other host function with 0 and keeps nothing.
inline HostApi MakeCore() {
  HostApi api = SilentHostApi();
  api.SendHttpRequest = &Send;
  return api;
}

// The library, loaded once for the program and initialized as the core
// does; null members when any step failed (the benchmarks then report it).
struct Library {
  using Load = void(PLUGIN_CALL*)(void* record);
  HostApi core = MakeCore();
  PluginLoadRecord record{};
  HostContext host{&core, 1};
  const HostRouteRecord* route = nullptr;
  decltype(PluginEntryTable::GetMemoryStatistics) statistics = nullptr;
  std::string failure;

  explicit Library(const char* path) {
    void* library = Platform::OpenLibrary(path);
    const auto load = library != nullptr ? reinterpret_cast<Load>(Platform::LibrarySymbol(library, "load_arx_vyk_toxicity"))
                                         : nullptr;
    if (load == nullptr) {
      failure = std::string("cannot load ") + path + ": " + Platform::LastLibraryError();
      return;
    }
    record.major = 18;
    load(&record);
    const auto* entries = static_cast<const PluginEntryTable*>(record.entryTable);
    if (record.context == nullptr || entries == nullptr || entries->Initialize(record.context, &host) != 1) {
      failure = "the plugin did not initialize";
      return;
    }
    statistics = entries->GetMemoryStatistics;
    const auto* block = static_cast<const HostApiDescriptionBlock*>(record.description);
    for (auto* entry = static_cast<const HostRouteRecord*>(block->functions); entry != nullptr; entry = entry->next) {
      if (entry->name != nullptr && std::strcmp(entry->name, kRouteName) == 0) route = entry;
    }
    if (route == nullptr) failure = std::string("no route ") + kRouteName;
  }

  MemoryStatistics Counters() const {
    MemoryStatistics counters{};
    statistics(nullptr, &counters);
    return counters;
  }
};


// Whether value is the account the upstream record describes.
inline bool IsAccount(const HostValue& value) {
  if (value.kind != static_cast<int32_t>(HostKind::Structure) || value.structure.count != 7) return false;
  const HostMemberEntry& first = value.structure.entries[0];
  return std::strcmp(first.key, "accountId") == 0 && first.value.kind == static_cast<int32_t>(HostKind::Unsigned) &&
         first.value.unsignedValue == 42;
}

}  // namespace Zarn::BenchRoute
