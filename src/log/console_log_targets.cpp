// The built-in console and debugger targets.
#include "log/console_log_targets.h"

#include <cstdio>

#include "platform/debug_output.h"

namespace Zarn {

const char* BaseConsoleLogTarget::GetName() const noexcept { return "BaseConsoleLogTarget"; }

bool BaseConsoleLogTarget::Write(const LogEntry& entry) noexcept {
  // The line is built before the lock is taken, in a stack buffer of kLogLineCapacity bytes that
  // FormatLogLine never overruns and always ends with a NUL.
  char line[kLogLineCapacity];
  FormatLogLine(line, sizeof line, GetFormat(entry), entry);
  // The lock covers only Output, so lines written by concurrent threads reach the destination
  // whole rather than interleaved.
  std::lock_guard<std::recursive_mutex> hold(TargetLock());
  Output(line);
  // Success is reported even when Output fails, since Output ignores its errors.
  return true;
}

namespace detail {

StreamConsoleLogTarget::StreamConsoleLogTarget(std::FILE* stream, const LogTargetSettings& settings)
    : stream_(stream) {
  // The settings are applied in the body, after stream_ has been stored.
  InitializeSettings(settings);
}
void StreamConsoleLogTarget::Flush() noexcept { std::fflush(stream_); }
void StreamConsoleLogTarget::Output(const char* line) noexcept { std::fputs(line, stream_); }

}  // namespace detail

// Each most-derived target detaches itself, before its own part is gone.
StdErrLogTarget::StdErrLogTarget() : StreamConsoleLogTarget(stderr, {1, kLogGroupDbg, kLogGroupGen, "#E(#T): #L| #M"}) {}
StdErrLogTarget::~StdErrLogTarget() { Detach(); }
const char* StdErrLogTarget::GetName() const noexcept { return "StdErrLogTarget"; }

StdOutLogTarget::StdOutLogTarget() : StreamConsoleLogTarget(stdout, {1, kLogGroupGen, kLogGroupDbg, "#M"}) {}
StdOutLogTarget::~StdOutLogTarget() { Detach(); }
const char* StdOutLogTarget::GetName() const noexcept { return "StdOutLogTarget"; }

DebuggerConsoleLogTarget::DebuggerConsoleLogTarget() {
  InitializeSettings({1, kLogGroupDbg, 0, "#E(#T): #L| #M"});
}
DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() { Detach(); }
const char* DebuggerConsoleLogTarget::GetName() const noexcept {
  return "DebuggerConsoleLogTarget";
}
void DebuggerConsoleLogTarget::Flush() noexcept {}
// The line goes to the platform's debugger output, which keeps nothing back, so Flush has nothing
// to push.
void DebuggerConsoleLogTarget::Output(const char* line) noexcept { Platform::DebuggerOutput(line); }

}  // namespace Zarn
