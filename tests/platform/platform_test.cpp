// The platform layer's facilities on the platform the tests run on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/etw.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/vmem.h"
#include "threaded_test.h"

namespace Zarn::Platform {
namespace {

// Each block is filled with 0xA5 only after its zero checks, so a later block that reused an
// earlier one's first or last byte would read 0xA5 instead of 0.
TEST(VirtualMemory, BlocksAreAlignedZeroedAndWritable) {
  void* blocks[4];
  for (void*& block : blocks) {
    block = ReserveBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kVirtualBlockSize, 0u);
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[kVirtualBlockSize - 1], 0);
    std::memset(block, 0xA5, kVirtualBlockSize);
  }
  for (void* block : blocks) ReleaseBlock(block);
  // Releasing null is accepted: the test only requires that it returns without crashing.
  ReleaseBlock(nullptr);
}

// A block taken right after one was given back (a tree built and dropped in
// a loop) is a fresh one: aligned and zeroed, whatever the old one held.
TEST(VirtualMemory, ABlockTakenAgainIsFresh) {
  // Counts are compared with this baseline rather than zero, so blocks held by other code in the
  // process do not affect the result.
  const size_t heldBefore = HeldBlockCount();
  for (int round = 0; round < 8; ++round) {
    void* block = ReserveBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kVirtualBlockSize, 0u) << round;
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0) << round;
    EXPECT_EQ(bytes[kVirtualBlockSize / 2], 0) << round;
    EXPECT_EQ(bytes[kVirtualBlockSize - 1], 0) << round;
    EXPECT_EQ(HeldBlockCount(), heldBefore + 1);
    // Dirtying the block before its release means a recycled block that was not zeroed again fails
    // the byte checks in the next round.
    std::memset(block, 0x5A, kVirtualBlockSize);
    ReleaseBlock(block);
  }
  EXPECT_EQ(HeldBlockCount(), heldBefore);
}

TEST(Clock, ReadingsArePlausible) {
  const LocalTimeFields now = LocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);

  const int64_t first = PerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t elapsed = PerformanceCounter() - first;
  EXPECT_GT(PerformanceFrequency(), 0);
  // Counter ticks become milliseconds here: at a frequency of 10,000,000, an elapsed 200,000 ticks
  // gives 20. The floor of 15 leaves room for coarse counters.
  EXPECT_GE(elapsed * 1000 / PerformanceFrequency(), 15) << "20 ms slept";

  const uint64_t ticks = SystemTimeTicks100ns();
  const uint64_t seconds = static_cast<uint64_t>(std::time(nullptr));
  // Dividing by 10,000,000 turns 100 ns ticks into seconds. The five-second tolerance assumes the
  // ticks share time()'s epoch.
  EXPECT_NEAR(static_cast<double>(ticks / 10000000u), static_cast<double>(seconds), 5.0);
}

QMX_THREADED_TEST(Thread, IdentifiersDifferBetweenThreadsAndStay) {
  const uint32_t main = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), main);
  uint32_t other = main;
  // The join orders the other thread's write before the read that follows.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, main);
  EXPECT_NE(main, 0u);
}

TEST(Process, ExecutablePathNamesThisProgram) {
  char path[1024];
  const size_t length = ExecutablePath(path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strlen(path), length);
  EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos) << path;
  // Eight bytes forces truncation, and the result must still be terminated within the buffer.
  char small[8];
  const size_t cut = ExecutablePath(small, sizeof small);
  EXPECT_LT(cut, sizeof small);
  EXPECT_EQ(small[cut], '\0');
}

TEST(Heap, BlockSizeAndDuplication) {
  void* block = std::malloc(100);
  EXPECT_GE(HeapBlockSize(block), 100u);
  std::free(block);
  // A null block reports size 0.
  EXPECT_EQ(HeapBlockSize(nullptr), 0u);
  char* copy = HeapStrDup("text");
  EXPECT_STREQ(copy, "text");
  // Four characters plus the terminator need at least 5 bytes.
  EXPECT_GE(HeapBlockSize(copy), 5u);
  std::free(copy);
}

TEST(DebuggerOutput, ReachesTheSinkOnlyWhileSet) {
  std::string captured;
  SetDebuggerSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; },
                  &captured);
  DebuggerOutput("one ");
  DebuggerOutput("two");
  // Clearing the sink before the third write checks that output stops reaching captured.
  SetDebuggerSink(nullptr, nullptr);
  DebuggerOutput("three");
  EXPECT_EQ(captured, "one two");
}

TEST(Etw, AvailabilityFollowsThePlatform) {
  EtwFunctions functions;
  // The struct is not initialized, so off Windows the null checks also require LoadEtwFunctions to
  // clear every pointer itself.
  const bool available = LoadEtwFunctions(&functions);
#if defined(_WIN32)
  EXPECT_TRUE(available);
  EXPECT_NE(functions.eventRegister, nullptr);
  EXPECT_NE(functions.eventWrite, nullptr);
  EXPECT_NE(functions.eventUnregister, nullptr);
#else
  EXPECT_FALSE(available);
  EXPECT_EQ(functions.eventRegister, nullptr);
  EXPECT_EQ(functions.eventWrite, nullptr);
  EXPECT_EQ(functions.eventUnregister, nullptr);
#endif
}

}  // namespace
}  // namespace Zarn::Platform
