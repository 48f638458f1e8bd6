// The table of log groups behind GroupMaskFor and GroupNames: 64 entries of
// up to three letters, the fixed eight and "LOC" set when it is made, the
// rest registered on first use and kept. The process has one, which those
// functions use; a test makes its own to see a fresh one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "log/log.h"

namespace Zarn::detail {

class LogGroupTable {
 public:
  LogGroupTable() noexcept;

  // As GroupMaskFor, on this table.
  uint64_t MaskFor(const char* name) noexcept;
  // As GroupNames, on this table.
  size_t Names(char* out, size_t size, uint64_t mask) const noexcept;

  LogGroupTable(const LogGroupTable&) = delete;
  LogGroupTable& operator=(const LogGroupTable&) = delete;

 private:
  // Each name's three letters and a NUL, packed in one word so that readers
  // never race a registration.
  std::atomic<uint32_t> names_[kLogGroupCount];
  std::atomic<uint32_t> lastUsed_;
  std::mutex registration_;  // one registration at a time: a name gets one bit
};

}  // namespace Zarn::detail
