// What the library writes to the debugger output while one of these lives:
// it takes the platform's debugger sink and gives it back when it goes. One
// at a time.
#pragma once

#include <string>

#include "platform/debug_output.h"

namespace Zarn {

class DebuggerCapture {
 public:
  DebuggerCapture() {
    Platform::SetDebuggerSink(
        [](const char* chunk, void* user) { static_cast<DebuggerCapture*>(user)->text_ += chunk; }, this);
  }
  ~DebuggerCapture() { Platform::SetDebuggerSink(nullptr, nullptr); }
  DebuggerCapture(const DebuggerCapture&) = delete;
  DebuggerCapture& operator=(const DebuggerCapture&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace Zarn
