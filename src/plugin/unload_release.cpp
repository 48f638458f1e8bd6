// What a plugin library keeps for the life of the process goes back when the
// host unloads it. Linked into each plugin's shared library (never into the
// static framework library or a program), whose unload runs the destructor
// below; in a program that never unloads it, the process's exit does.
#include "platform/heap.h"
#include "values/slab_pool.h"

namespace {

// The page source's table, when no tree is alive any more, and the C++
// runtime's exception reserve (the library carries its
// own runtime). A core that loads and unloads the library repeatedly would
// otherwise lose them each time.
struct UnloadRelease {
  UnloadRelease() = default;
  UnloadRelease(const UnloadRelease&) = delete;
  UnloadRelease& operator=(const UnloadRelease&) = delete;
  ~UnloadRelease() {
    Zarn::SlabPageSource::ReleaseIdleState();
    Zarn::Platform::ReleaseRuntimeReserve();
  }
} unloadRelease;

}  // namespace
