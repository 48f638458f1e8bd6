// A host function table whose every function answers 0 and keeps nothing:
// where a program that drives the library without a real core (devcore, the
// benchmarks, the fuzz targets) starts, putting its own functions over the
// ones it serves.
#pragma once

#include "plugin/abi.h"

namespace Zarn {

inline HostApi SilentHostApi() noexcept {
  HostApi api{};
  api.CallApi = [](HostApi*, HostApiResponse*, const HostApiRequest*) -> uint32_t { return 0; };
  api.SendHttpRequest = [](HostApi*, HostHttpResponse*, const HostHttpRequest*) -> uint32_t { return 0; };
  api.Entry2 = [](HostApi*, uint32_t) -> uint32_t { return 0; };
  api.Subscribe = [](HostApi*, const char*, uint32_t, HostEventCallback, void*, uint32_t) -> uint32_t { return 0; };
  api.Unsubscribe = [](HostApi*, const char*, uint32_t) -> uint32_t { return 0; };
  api.Entry5 = [](HostApi*, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) -> uint32_t { return 0; };
  api.Entry6 = [](HostApi*) -> uint32_t { return 0; };
  api.Entry7 = [](HostApi*, const char*, uint32_t) -> uint32_t { return 0; };
  api.Entry8 = [](HostApi*) -> uint32_t { return 0; };
  api.Log = [](HostApi*, int32_t, const char*) {};
  return api;
}

}  // namespace Zarn
