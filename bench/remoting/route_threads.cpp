// Calls per second of the accounts route through the library's export, on
// 1, 2 and 4 threads calling one plugin at once, and the library's own
// allocations per call. A plain program, without the benchmark library, so
// that the same measurement runs the DLL under Wine:
//
//   route_threads [library] [seconds per thread count]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "plugin/memory.h"
#include "remoting/export_route.h"

namespace {

using Zarn::BenchRoute::Library;

void Call(const Library& library) {
  Zarn::HostRouteRequest request{};
  request.method = 2;
  request.path = Zarn::BenchRoute::kPath;
  request.userData = library.route->routeUserData;
  Zarn::HostRouteResponse response{};
  library.route->callback(&response, &request);
  response.release(&response);
}

// The counting hooks alone, as many allocations and frees as one call
// makes, in this program's own copy of the tracked allocator.
void HooksAlone(uint64_t allocations) {
  void* blocks[64];
  const uint64_t count = allocations < 64 ? allocations : 64;
  for (uint64_t i = 0; i < count; ++i) blocks[i] = Zarn::Memory::Allocate(64 + 16 * (i % 8));
  for (uint64_t i = 0; i < count; ++i) Zarn::Memory::Free(blocks[i]);
}

// The heap alone, without the counters: the same blocks through malloc and
// free.
void HeapAlone(uint64_t allocations) {
  void* blocks[64];
  const uint64_t count = allocations < 64 ? allocations : 64;
  for (uint64_t i = 0; i < count; ++i) blocks[i] = std::malloc(64 + 16 * (i % 8));
  for (uint64_t i = 0; i < count; ++i) std::free(blocks[i]);
}

// Calls made by threads threads in seconds, all calling until told to stop.
template <typename Work>
double CallsPerSecond(const Work& work, int threads, double seconds) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      uint64_t made = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        work();
        ++made;
      }
      calls += made;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& caller : callers) caller.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(calls.load()) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 && argv[1][0] != '\0' ? argv[1] : QMX_PLUGIN_PATH;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const Library library(path);
  if (!library.failure.empty()) {
    std::fprintf(stderr, "%s\n", library.failure.c_str());
    return 1;
  }
  Call(library);  // whatever a first call makes for good
  const Zarn::MemoryStatistics before = library.Counters();
  Call(library);
  const Zarn::MemoryStatistics after = library.Counters();
  std::printf("one call: %llu allocations, %llu bytes\n",
              static_cast<unsigned long long>(after.allocations - before.allocations),
              static_cast<unsigned long long>(after.bytesAllocated - before.bytesAllocated));
  const uint64_t allocations = after.allocations - before.allocations;
  const auto measure = [seconds](const char* title, const auto& work) {
    std::printf("%s\n", title);
    double one = 0;
    for (const int threads : {1, 2, 4}) {
      const double rate = CallsPerSecond(work, threads, seconds);
      if (threads == 1) one = rate;
      std::printf("  %d thread%s: %10.0f calls/s  %.2fx one thread\n", threads, threads == 1 ? " " : "s", rate,
                  rate / one);
    }
  };
  measure("route calls through the export:", [&library] { Call(library); });
  measure("the counting hooks alone, as many allocations and frees as a call makes:",
          [allocations] { HooksAlone(allocations); });
  measure("the heap alone (malloc and free, nothing counted), as many blocks as a call takes:",
          [allocations] { HeapAlone(allocations); });
  return 0;
}
