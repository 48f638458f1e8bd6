// Heap queries on the Windows C runtime.
#include "platform/heap.h"

#include <malloc.h>
#include <string.h>

// libstdc++'s release of its emergency exception buffer; exported by the
// runtime but declared in none of its headers.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace Zarn::Platform {

size_t HeapBlockSize(void* block) noexcept { return block ? _msize(block) : 0; }

char* HeapStrDup(const char* text) noexcept { return _strdup(text); }

void ReleaseRuntimeReserve() noexcept { __gnu_cxx::__freeres(); }

}  // namespace Zarn::Platform
