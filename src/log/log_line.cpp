// Log lines: the group table, level names, timestamps and the expansion of
// line patterns. Everything here works in the caller's buffers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/log.h"
#include "log/log_groups.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace Zarn {
namespace {

// A group's three letters and a NUL, packed in one word.
uint32_t PackGroupName(const char* name) {
  // The first letter goes in the low byte, and letters past the third are ignored, so "NETWORK"
  // packs the same as "NET"; a shorter name leaves the high bytes zero.
  uint32_t packed = 0;
  for (uint32_t index = 0; index < 3 && name[index] != '\0'; ++index) {
    packed |= uint32_t{static_cast<unsigned char>(name[index])} << (8 * index);
  }
  return packed;
}

detail::LogGroupTable& Groups() {
  // A function-local static, built on the first call, so the table exists before any group is
  // looked up.
  static detail::LogGroupTable table;
  return table;
}

// Appends text to out, cut to the space left before the NUL at capacity.
size_t AppendCut(char* out, size_t length, size_t capacity, const char* text, size_t textLength) {
  // capacity is the index kept for the NUL, and length must not exceed it: with length 10,
  // capacity 12 and a 5-byte text, 2 bytes are copied and 12 is returned. No NUL is written here.
  const size_t fit = std::min(textLength, capacity - length);
  std::memcpy(out + length, text, fit);
  return length + fit;
}

size_t ClampPrinted(int printed, size_t size) {
  // snprintf returns the length it wanted to write, so an error gives 0 and a cut line is clamped
  // to size - 1, the bytes actually before the NUL.
  if (printed < 0) return 0;
  return std::min(static_cast<size_t>(printed), size - 1);
}

// The thread identifier as Windows' "%p" renders it: upper-case hexadecimal,
// zero-padded to the width of a pointer (eight digits in 32-bit builds),
// whatever the local C library's "%p" does.
size_t ThreadIdText(char* out) {
  // Two hex digits per pointer byte: 16 in 64-bit builds, 8 in 32-bit ones. out must hold kDigits
  // + 1 bytes.
  constexpr size_t kDigits = 2 * sizeof(void*);
  uint64_t value = Platform::CurrentThreadId();
  // Filled from the right, so in a 64-bit build id 0x1A becomes "000000000000001A"; bits beyond
  // the width are dropped.
  for (size_t index = kDigits; index > 0; --index) {
    out[index - 1] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  out[kDigits] = '\0';
  return kDigits;
}

// Seconds and milliseconds since the first expansion of #H in the process.
size_t ElapsedText(char* out, size_t size) {
  // The base is read once, by the first call, as a local static.
  static const int64_t kBase = Platform::PerformanceCounter();
  const int64_t frequency = Platform::PerformanceFrequency();
  // A zero or negative frequency gives 0 seconds instead of a division by zero.
  const float seconds = frequency > 0 ? static_cast<float>(Platform::PerformanceCounter() - kBase) /
                                            static_cast<float>(frequency)
                                      : 0.0f;
  const int whole = static_cast<int>(seconds);
  // The fraction is truncated to milliseconds: 2.5 seconds gives whole 2 and 500, printed
  // "000002.500".
  const int milliseconds = static_cast<int>((seconds - static_cast<float>(whole)) * 1000.0f);
  return ClampPrinted(std::snprintf(out, size, "%06d.%03d", whole, milliseconds), size);
}

}  // namespace

namespace detail {

LogGroupTable::LogGroupTable() noexcept {
  static const char* const kFixed[] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST"};
  for (size_t index = 0; index < kLogGroupCount; ++index) {
    names_[index].store(PackGroupName(index < 8 ? kFixed[index] : "???"), std::memory_order_relaxed);
  }
  // Registered at start-up, before anyone can ask.
  names_[8].store(PackGroupName("LOC"), std::memory_order_relaxed);
  // The release store pairs with the acquire load in MaskFor, so slots up to 8 are seen as filled.
  lastUsed_.store(8, std::memory_order_release);
}

uint64_t LogGroupTable::MaskFor(const char* name) noexcept {
  if (name == nullptr) return 0;
  const uint32_t packed = PackGroupName(name);
  // The lock is held through both the search and the append, so two threads registering the same
  // new name get the same bit.
  std::lock_guard<std::mutex> hold(registration_);
  const uint32_t last = lastUsed_.load(std::memory_order_acquire);
  for (uint32_t index = 0; index <= last; ++index) {
    if (names_[index].load(std::memory_order_relaxed) == packed) return uint64_t{1} << index;
  }
  // Once all 64 slots are used, an unknown name gets mask 0, and entries logged under it belong to
  // no group.
  if (last + 1 >= kLogGroupCount) return 0;
  names_[last + 1].store(packed, std::memory_order_relaxed);
  lastUsed_.store(last + 1, std::memory_order_release);
  // The first new name after start-up takes slot 9, giving 1 << 9 = 512.
  return uint64_t{1} << (last + 1);
}

size_t LogGroupTable::Names(char* out, size_t size, uint64_t mask) const noexcept {
  if (out == nullptr || size == 0) return 0;
  const size_t capacity = size - 1;
  size_t length = 0;
  bool isFirst = true;
  // The loop stops once no higher bits remain or the output is full; names are joined by ";", so
  // mask 3 gives "DBG;GEN".
  for (uint32_t bit = 0; bit < kLogGroupCount && (mask >> bit) != 0 && length < capacity; ++bit) {
    if (((mask >> bit) & 1) == 0) continue;
    if (!isFirst) length = AppendCut(out, length, capacity, ";", 1);
    const uint32_t packed = names_[bit].load(std::memory_order_relaxed);
    char name[4] = {static_cast<char>(packed & 0xFF), static_cast<char>((packed >> 8) & 0xFF),
                    static_cast<char>((packed >> 16) & 0xFF), '\0'};
    // strlen stops at the first zero byte, so a one- or two-letter name prints only its letters.
    length = AppendCut(out, length, capacity, name, std::strlen(name));
    isFirst = false;
  }
  // length never exceeds capacity, so the NUL always fits.
  out[length] = '\0';
  return length;
}

}  // namespace detail

uint64_t GroupMaskFor(const char* name) noexcept { return Groups().MaskFor(name); }

size_t GroupNames(char* out, size_t size, uint64_t mask) noexcept { return Groups().Names(out, size, mask); }

const char* LevelName(int32_t level) noexcept {
  switch (level) {
    case 0:
      // Every name is right-aligned to six characters, so the level column lines up.
      return "  OKAY";
    case 1:
      return "  WARN";
    case 2:
      return " ERROR";
    case 3:
      return "ALWAYS";
    default:
      return "   ???";
  }
}

void LocalTime(LogEntry* out) noexcept {
  if (out == nullptr) return;
  const Platform::LocalTimeFields now = Platform::LocalTime();
  out->year = now.year;
  out->month = now.month;
  out->day = now.day;
  out->hour = now.hour;
  out->minute = now.minute;
  out->second = now.second;
  out->millisecond = now.millisecond;
}

size_t FormatTimestamp(char* out, size_t size, const LogEntry& time) noexcept {
  if (out == nullptr || size == 0) return 0;
  // Local time with milliseconds, with zero-padded fields in year-month-day, 'T',
  // hour:minute:second order.
  return ClampPrinted(
      std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.year, time.month,
                    time.day, time.hour, time.minute, time.second, time.millisecond),
      size);
}

size_t FormatFileTimestamp(char* out, size_t size, const LogEntry& time) noexcept {
  if (out == nullptr || size == 0) return 0;
  // Dashes replace the colons and the milliseconds are left out, so the text can go in a file
  // name.
  return ClampPrinted(std::snprintf(out, size, "%04d-%02d-%02dT%02d-%02d-%02d", time.year,
                                    time.month, time.day, time.hour, time.minute, time.second),
                      size);
}

size_t FormatLogLine(char* out, size_t size, const char* pattern, const LogEntry& entry) noexcept {
  if (out == nullptr || size == 0) return 0;
  // A single byte holds only the NUL, so the line is empty and has no line feed.
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  // Room for the final line feed and NUL is kept back. Invariant:
  // length + budget == size - 2.
  size_t budget = size - 2;
  size_t length = 0;
  const char* at = pattern != nullptr ? pattern : "";
  while (*at != '\0' && budget > 1) {
    if (*at != '#') {
      out[length++] = *at++;
      --budget;
      continue;
    }
    const char token = at[1];
    // A lone '#' at the end of the pattern ends the expansion and is not written.
    if (token == '\0') break;
    at += 2;
    char scratch[64];
    const char* text = scratch;
    size_t textLength = 0;
    switch (token) {
      case 'D':
        textLength = FormatTimestamp(scratch, sizeof scratch, entry);
        break;
      case 'E':
        text = ExecutableName();
        textLength = std::strlen(text);
        break;
      case 'G':
        // Written in place: GroupNames cuts to the budget itself.
        textLength = GroupNames(out + length, budget + 1, entry.groups);
        length += textLength;
        budget -= textLength;
        continue;
      case 'H':
        textLength = ElapsedText(scratch, sizeof scratch);
        break;
      case 'L':
        text = LevelName(entry.level);
        textLength = std::strlen(text);
        break;
      case 'M':
        text = entry.message != nullptr ? entry.message : "";
        // memchr looks at no more than budget bytes, so the message is taken up to its NUL or cut
        // at the budget without measuring the whole string.
        if (const void* end = std::memchr(text, '\0', budget)) {
          textLength = static_cast<size_t>(static_cast<const char*>(end) - text);
        } else {
          textLength = budget;
        }
        break;
      case 'T':
        textLength = ThreadIdText(scratch);
        break;
      default:
        // An unknown token prints itself, so "##" yields one '#' and "#X" yields "X".
        scratch[0] = token;
        textLength = 1;
        break;
    }
    // Each expansion is cut to what remains of the budget, which keeps the invariant.
    const size_t fit = std::min(textLength, budget);
    std::memcpy(out + length, text, fit);
    length += fit;
    budget -= fit;
  }
  if (budget <= 1 && length >= 2) length -= 2;  // the budget ran out
  // A line feed is added unless the line already ends in one, so a message ending in "\n" gets no
  // second one; the kept-back byte makes room for it.
  if (length == 0 || out[length - 1] != '\n') out[length++] = '\n';
  out[length] = '\0';
  return length;
}

}  // namespace Zarn
