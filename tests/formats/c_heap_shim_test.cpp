// The readers take no memory from the C heap behind the tracked allocator's
// back. This program replaces malloc, calloc, realloc and free with
// forwarders to glibc's own that count every call made while a parse runs;
// the tracked allocator's hooks are wrapped so that the calls they make
// themselves (the counted ones) are told apart. A reader whose stack or
// buffers grow with the C heap directly shows up as a stray call.
//
// Its own program (glibc only, no sanitizer: those replace malloc too).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "formats/json_reader.h"
#include "formats/msgpack_reader.h"
#include "formats/yaml_reader.h"
#include "plugin/memory.h"
#include "values/slab_pool.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

// Plain globals: the parses under test run on the test's one thread.
bool armed = false;
bool inTrackedHook = false;
unsigned strayCalls = 0;
unsigned trackedCalls = 0;

void Note() {
  if (!armed) return;
  if (inTrackedHook) {
    ++trackedCalls;
  } else {
    ++strayCalls;
  }
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  Note();
  return __libc_realloc(block, size);
}
void free(void* block) {
  if (block != nullptr) Note();
  __libc_free(block);
}
}

namespace Zarn {
namespace {

Memory::AllocatorHooks counting;

struct InHook {
  InHook() { inTrackedHook = true; }
  ~InHook() { inTrackedHook = false; }
};

void* HookAllocate(size_t size, void*) {
  InHook in;
  return counting.allocate(size, counting.userData);
}
void HookFree(void* block, void*) {
  InHook in;
  counting.free(block, counting.userData);
}
void* HookReallocate(void* block, size_t size, void*) {
  InHook in;
  return counting.reallocate(block, size, counting.userData);
}
char* HookDuplicate(const char* text, void*) {
  InHook in;
  return counting.duplicate(text, counting.userData);
}
size_t HookBlockSize(void* block, void*) { return counting.blockSize(block, counting.userData); }

class CHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    Memory::Free(Memory::Allocate(1));  // the counting hooks are in from here
    SlabPageSource::Instance();         // its table is made once, on first use
    counting = Memory::InstallHooks({HookAllocate, HookFree, HookReallocate, HookDuplicate, HookBlockSize, nullptr});
  }
  void TearDown() override { Memory::InstallHooks(counting); }

  // Runs parse with the shim armed; the tracked allocator's counters must
  // also come back to where they were (the readers' stacks are given back).
  template <typename Parse>
  void ExpectOnlyTrackedHeapCalls(const char* label, Parse parse) {
    const Memory::Counters before = Memory::ReadCounters();
    strayCalls = 0;
    trackedCalls = 0;
    armed = true;
    const bool succeeded = parse();
    armed = false;
    const Memory::Counters after = Memory::ReadCounters();
    EXPECT_TRUE(succeeded) << label;
    EXPECT_EQ(strayCalls, 0u) << label << ": C heap calls outside the tracked allocator";
    EXPECT_GT(trackedCalls, 0u) << label;
    EXPECT_GT(after.allocations, before.allocations) << label;
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, after.bytesFreed - before.bytesFreed) << label;
    // Each block counted once each way: a reallocation of nothing would also
    // count a free of nothing.
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees) << label;
  }
};

TEST_F(CHeap, JsonReaderGrowsItsStackThroughTheTrackedAllocator) {
  // Strings far beyond the reader's initial 256-byte stack, with escapes,
  // and nesting that the stack must also hold.
  std::string text = "{\"long\":\"" + std::string(5000, 'x') + "\\n\\u00e9\\\"" + std::string(3000, 'y') + "\",";
  text += "\"" + std::string(700, 'k') + "\\t\":[";
  for (int i = 0; i < 200; ++i) text += "[\"a\\\\b" + std::to_string(i) + "\",1.5,-2,true,null],";
  text += "{}]}";
  ExpectOnlyTrackedHeapCalls("JSON", [&] { return ParseJson(text).Succeeded(); });
}

TEST_F(CHeap, YamlReaderTakesLibyamlsMemoryThroughTheTrackedAllocator) {
  std::string text = "anchor: &a {x: [1, 2.5, \"" + std::string(2000, 'q') + "\"]}\n";
  text += "copy: *a\nlist:\n";
  for (int i = 0; i < 100; ++i) text += "  - name: item" + std::to_string(i) + "\n    flag: yes\n";
  text += "block: |\n  " + std::string(3000, 'z') + "\n";
  ExpectOnlyTrackedHeapCalls("YAML", [&] { return ParseYaml(text).Succeeded(); });
}

TEST_F(CHeap, MessagePackReaderUsesOnlyTheTrackedAllocator) {
  std::string bytes("\x82\xa1" "a\xda\x10\x00", 6);
  bytes += std::string(0x1000, 'm') + std::string("\xa1" "b\xdc\x01\x00", 5);
  for (int i = 0; i < 256; ++i) bytes += "\x92\x01\xa2ok";
  ExpectOnlyTrackedHeapCalls("MessagePack", [&] { return ParseMessagePack(bytes).result.Succeeded(); });
}

}  // namespace
}  // namespace Zarn
