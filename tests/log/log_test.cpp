// The log manager, its targets and filters, line patterns, groups and the
// LogApi table.
#include "log/log.h"
#include "log/log_groups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_target.h"
#include "platform/debug_output.h"
#include "platform/debugger_capture.h"
#include "platform/thread.h"
#include "plugin/memory.h"
#include "threaded_test.h"

namespace Zarn {
namespace {

// Every test starts from a manager in its initial state: the release drops
// whatever manager an earlier test left, the reference builds a new one.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    LogAddRef();
    LogRelease();
    // The second reference is the one TearDown releases, so each test body runs with the fixture
    // holding one reference to a fresh manager.
    LogAddRef();
  }
  void TearDown() override { LogRelease(); }
  // Keeps tests that do not look at the built-in targets off the console.
  static void DetachBuiltIns() {
    // Each slot of a LogTargetInterface takes the interface itself as its first argument. The
    // standard-output target is left out because a new manager creates it detached, as
    // StandardOutputShowsBareGenMessagesOnceAttached checks.
    for (LogTargetInterface* target : {StdErrTarget(), DebuggerTarget()}) target->Detach(target);
  }
};

// Records the lines it is given, built from its own pattern.
class CaptureTarget : public LogTarget {
 public:
  // The default name is the one ConfigureAttachDetach looks up with FindTarget, so two
  // default-named captures at once would be indistinguishable.
  explicit CaptureTarget(const char* name = "CaptureTarget") : name_(name) {}
  // Detaching here unlists the target before it is destroyed, whether it was attached through
  // Configure or listed through RegisterTarget. The Doomed block in
  // RegisterTargetListsAsOftenAsAsked relies on this.
  ~CaptureTarget() override { Detach(); }
  const char* GetName() const noexcept override { return name_; }
  // Formats into a stack buffer of kLogLineCapacity bytes with the pattern GetFormat picks for
  // this entry. FormatLogLine ends each line with one line feed, so every stored string ends in
  // "\n", which the expected vectors below include.
  bool Write(const LogEntry& entry) noexcept override {
    char line[kLogLineCapacity];
    FormatLogLine(line, sizeof line, GetFormat(entry), entry);
    lines.push_back(line);
    return true;
  }
  // Public so tests can compare it whole or clear it between messages to count only the lines of
  // one call.
  std::vector<std::string> lines;

 private:
  const char* name_;
};

// Passes enabled and muted masks through unchanged; Configure itself drops the muted bits from the
// enabled mask, which ConfigureAttachDetach checks.
LogTargetSettings Settings(int32_t level, uint64_t enabled, uint64_t muted, const char* pattern) {
  LogTargetSettings settings;
  settings.level = level;
  settings.enabledGroups = enabled;
  settings.mutedGroups = muted;
  settings.pattern = pattern;
  return settings;
}

// The thread identifier as "%p" shows it on Windows: upper-case hexadecimal,
// as wide as a pointer.
std::string ThreadIdText() {
  // 32 bytes hold the widest result, 16 hexadecimal digits on a 64-bit build, plus the terminator.
  char text[32];
  // The width comes from the argument list: 2 * sizeof(void*) is 16 on a 64-bit build, so an
  // identifier 0x1A4 prints as "00000000000001A4".
  std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(Platform::CurrentThreadId()));
  return text;
}

// True when text has shape: "9" stands for a decimal digit, "X" for an
// upper-case hexadecimal digit, anything else for itself.
bool HasShape(const std::string& text, const std::string& shape) {
  // Each shape character covers exactly one text character, so lengths must match before the walk.
  if (text.size() != shape.size()) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    const bool isDigit = c >= '0' && c <= '9';
    switch (shape[index]) {
      case '9':
        if (!isDigit) return false;
        break;
      case 'X':
        // "X" accepts decimal digits as well, since hexadecimal digits include 0 to 9.
        if (!isDigit && !(c >= 'A' && c <= 'F')) return false;
        break;
      default:
        if (c != shape[index]) return false;
    }
  }
  return true;
}

// Fixed clock fields make every timestamp token predictable; for example, #D gives
// "2026-01-02T03:04:05.006". Fields not set here stay zero from the value-initialisation.
LogEntry FixedEntry(int32_t level, uint64_t groups, const char* message) {
  LogEntry entry{};
  entry.year = 2026;
  entry.month = 1;
  entry.day = 2;
  entry.hour = 3;
  entry.minute = 4;
  entry.second = 5;
  entry.millisecond = 6;
  entry.level = level;
  entry.groups = groups;
  entry.message = message;
  return entry;
}

// Renders a pattern into a buffer of exactly size bytes and checks the bytes around it.
std::string Line(const char* pattern, const LogEntry& entry, size_t size = kLogLineCapacity) {
  // Eight guard bytes of 0x7F follow the first size bytes. FormatLogLine is told only size, so any
  // changed guard byte shows it wrote past its buffer.
  std::vector<char> out(size + 8, '\x7F');
  const size_t length = FormatLogLine(out.data(), size, pattern, entry);
  for (size_t index = size; index < out.size(); ++index) {
    EXPECT_EQ(out[index], '\x7F') << "wrote past the buffer at " << index;
  }
  // With size zero no terminator can be written, so the buffer is not read as a string.
  if (size == 0) return "";
  // The returned length must match the terminated text, so a return value counting cut characters
  // would fail here.
  EXPECT_EQ(std::strlen(out.data()), length);
  return std::string(out.data(), length);
}

// The expectations follow the built-in settings checked in TargetInterfaceAndNames: stderr enables
// DBG and mutes GEN, the debugger enables DBG and mutes nothing, both at level 1. The manager
// itself starts at minimum WARN with XTR muted.
TEST_F(LogTest, BuiltInTargetsFilterByLevelAndGroup) {
  struct Case {
    const char* label;
    LogLevel level;
    uint64_t groups;
    bool onStdErr;
    bool onDebugger;
  };
  const Case cases[] = {
      {"WARN in DBG reaches both", LogLevel::Warn, kLogGroupDbg, true, true},
      {"OKAY is below the manager's minimum", LogLevel::Okay, kLogGroupDbg, false, false},
      {"XTR is muted by the manager", LogLevel::Error, kLogGroupXtr, false, false},
      {"XTR beside DBG is still muted", LogLevel::Error, kLogGroupDbg | kLogGroupXtr, false, false},
      {"GEN alone reaches no target", LogLevel::Error, kLogGroupGen, false, false},
      {"GEN beside DBG: stderr mutes GEN", LogLevel::Error, kLogGroupDbg | kLogGroupGen, false,
       true},
      {"TST is enabled nowhere", LogLevel::Always, kLogGroupTst, false, false},
      {"no groups reach every attached target", LogLevel::Error, 0, true, true},
  };
  for (const Case& c : cases) {
    // Scoped to one case, so a line from an earlier case cannot satisfy a later one.
    DebuggerCapture debugger;
    testing::internal::CaptureStderr();
    LogMessage(c.level, c.groups, "probe %d", 7);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    // The console pattern ends in "| #M", so this search finds the message whatever executable
    // name and thread prefix come before it.
    EXPECT_EQ(stderrText.find("| probe 7\n") != std::string::npos, c.onStdErr)
        << c.label << ": " << stderrText;
    EXPECT_EQ(debugger.text().find("| probe 7\n") != std::string::npos, c.onDebugger)
        << c.label << ": " << debugger.text();
  }
}

// StdOut starts detached, so "before" reaches no standard output. Once attached, it enables GEN
// and mutes DBG, so only "boom" arrives, printed bare by its "#M" pattern.
TEST_F(LogTest, StandardOutputShowsBareGenMessagesOnceAttached) {
  testing::internal::CaptureStdout();
  LogMessage(LogLevel::Error, kLogGroupGen, "before");
  LogTargetInterface* stdOut = StdOutTarget();
  EXPECT_EQ(stdOut->IsAttached(stdOut), 0) << "detached when the manager is created";
  stdOut->Attach(stdOut);
  LogMessage(LogLevel::Error, kLogGroupGen, "boom");
  LogMessage(LogLevel::Error, kLogGroupDbg | kLogGroupGen, "DBG is muted there");
  stdOut->Detach(stdOut);
  // Flushes stdout so its buffered text reaches the capture before it is read back.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "boom\n");
}

TEST_F(LogTest, StandardErrorLineLayout) {
  testing::internal::CaptureStderr();
  LogMessage(LogLevel::Error, kLogGroupDbg, "boom");
  LogMessage(LogLevel::Error, kLogGroupDbg, "ends with a line feed\n");
  const std::string text = testing::internal::GetCapturedStderr();
  // The level token pads to six characters, " ERROR", which, after the ": " of the pattern, gives
  // two spaces before the word.
  const std::string head = std::string(ExecutableName()) + "(" + ThreadIdText() + "):  ERROR| ";
  // The second message already ends in a line feed and gets no second one.
  EXPECT_EQ(text, head + "boom\n" + head + "ends with a line feed\n");
  EXPECT_EQ(ThreadIdText().size(), 2 * sizeof(void*));
}

TEST_F(LogTest, ExecutableNameIsTheFileNameOnly) {
  const std::string name = ExecutableName();
  // rfind with position 0 tests for a prefix, so a file extension after "log_tests" still passes.
  EXPECT_EQ(name.rfind("log_tests", 0), 0u) << name;
  EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
}

// The steps run in order and each change persists into the later steps, so the last two
// expectations read the state left by the final step.
TEST_F(LogTest, ManagerFilters) {
  DetachBuiltIns();
  CaptureTarget target;
  // Level 0 and empty masks let this target pass everything, so only the manager's filters decide
  // each step.
  target.Configure(Settings(0, 0, 0, "#M"));
  struct Step {
    const char* label;
    void (*change)();
    LogLevel level;
    uint64_t groups;
    bool written;
  };
  const Step steps[] = {
      {"default minimum is WARN", [] {}, LogLevel::Okay, 0, false},
      {"minimum lowered to OKAY", [] { SetMinimumLevel(0); }, LogLevel::Okay, 0, true},
      {"default muted XTR", [] {}, LogLevel::Okay, kLogGroupXtr, false},
      {"muted groups cleared", [] { SetMutedGroups(0); }, LogLevel::Okay, kLogGroupXtr, true},
      {"muted NET", [] { SetMutedGroups(kLogGroupNet); }, LogLevel::Okay,
       kLogGroupNet | kLogGroupDbg, false},
      {"paused drops everything", [] { PauseLogging(); }, LogLevel::Always, 0, false},
      {"resumed", [] { ResumeLogging(); }, LogLevel::Always, 0, true},
      {"minimum ALWAYS", [] { SetMinimumLevel(3); }, LogLevel::Error, 0, false},
  };
  // Levels run OKAY 0, WARN 1, ERROR 2, ALWAYS 3. SetMinimumLevel(3) therefore rejects an ERROR
  // message, and a muted bit anywhere in the groups, as with NET beside DBG, rejects the whole
  // message.
  for (const Step& step : steps) {
    step.change();
    // Cleared after the change and before the message, so the count covers only this step's
    // message.
    target.lines.clear();
    LogMessage(step.level, step.groups, "x");
    EXPECT_EQ(target.lines.size(), step.written ? 1u : 0u) << step.label;
  }
  EXPECT_EQ(GetMinimumLevel(), 3);
  EXPECT_EQ(GetMutedGroups(), kLogGroupNet);
}

// The manager is opened fully first, so each case is decided only by the target's own level and
// masks.
TEST_F(LogTest, TargetFilters) {
  DetachBuiltIns();
  SetMinimumLevel(0);
  SetMutedGroups(0);
  struct Case {
    const char* label;
    int32_t targetLevel;
    uint64_t enabled, muted;
    int32_t level;
    uint64_t groups;
    bool written;
  };
  const Case cases[] = {
      {"level below the target's", 2, 0, 0, 1, 0, false},
      {"level equal to the target's", 2, 0, 0, 2, 0, true},
      {"no restriction", 0, 0, 0, 0, kLogGroupPrf, true},
      {"enabled group matches", 0, kLogGroupNet, 0, 0, kLogGroupNet | kLogGroupMem, true},
      {"enabled group missing", 0, kLogGroupNet, 0, 0, kLogGroupMem, false},
      {"muted group", 0, 0, kLogGroupMem, 0, kLogGroupMem | kLogGroupNet, false},
      {"no groups pass enabled and muted", 0, kLogGroupNet, kLogGroupMem, 0, 0, true},
      {"no groups still meet the level", 3, kLogGroupNet, 0, 2, 0, false},
      {"enabled loses the muted bits", 0, kLogGroupNet | kLogGroupMem, kLogGroupMem, 0,
       kLogGroupMem, false},
      {"level outside 0-3", 0, 0, 0, 9, 0, true},
  };
  // A message passes when its level is at least the target's, when it shares a bit with a
  // non-empty enabled mask, and when it shares none with the muted mask. A message with no groups
  // skips both mask checks but not the level check.
  for (const Case& c : cases) {
    // Built inside the loop, so the previous case's target has detached in its destructor and only
    // one capture is listed at a time.
    CaptureTarget target;
    target.Configure(Settings(c.targetLevel, c.enabled, c.muted, "#M"));
    // The cast lets level 9 through; a level-0 target and a manager minimum of 0 accept it.
    LogMessage(static_cast<LogLevel>(c.level), c.groups, "x");
    EXPECT_EQ(target.lines.size(), c.written ? 1u : 0u) << c.label;
  }
}

TEST_F(LogTest, ConfigureAttachDetach) {
  DetachBuiltIns();
  CaptureTarget target;
  // The interface table is the target seen through C-style slots; its pointer is what FindTarget
  // returns once the target is attached.
  LogTargetInterface* self = target.Interface();
  EXPECT_FALSE(target.IsAttached());
  EXPECT_EQ(FindTarget("CaptureTarget"), nullptr);

  // Enabled DBG|GEN with GEN muted leaves only DBG enabled, as the next lines check.
  target.Configure(Settings(1, kLogGroupDbg | kLogGroupGen, kLogGroupGen, "[#L]"));
  EXPECT_TRUE(target.IsAttached()) << "Configure attaches a detached target";
  EXPECT_EQ(self->GetLevel(self), 1);
  EXPECT_EQ(self->GetEnabledGroups(self), kLogGroupDbg) << "enabled loses the muted bits";
  EXPECT_EQ(self->GetMutedGroups(self), kLogGroupGen);
  // A null entry asks for the configured pattern itself.
  EXPECT_STREQ(self->GetFormat(self, nullptr), "[#L]");
  EXPECT_EQ(FindTarget("CaptureTarget"), self);

  // Configuring an attached target again updates its settings in place; the single "once" line
  // shows it is still listed once.
  target.Configure(Settings(2, 0, 0, "#M"));
  LogMessage(LogLevel::Error, kLogGroupDbg, "once");
  EXPECT_EQ(target.lines, std::vector<std::string>{"once\n"})
      << "reconfiguring does not list twice";

  // SetGroups strips the muted bits from the enabled mask the same way Configure does.
  self->SetGroups(self, kLogGroupNet | kLogGroupMem, kLogGroupMem);
  EXPECT_EQ(self->GetEnabledGroups(self), kLogGroupNet);
  self->Detach(self);
  EXPECT_EQ(self->IsAttached(self), 0);
  EXPECT_EQ(FindTarget("CaptureTarget"), nullptr);
  // Attach is called twice on purpose; the single "single" line below shows the second call lists
  // nothing more.
  self->Attach(self);
  self->Attach(self);
  target.lines.clear();
  LogMessage(LogLevel::Error, 0, "single");
  EXPECT_EQ(target.lines.size(), 1u) << "a second Attach does not list again";
}

// Checks each built-in target as a fresh manager sets it up. FindTarget finds only attached
// targets, so the detached StdOut target is not found by name.
TEST_F(LogTest, TargetInterfaceAndNames) {
  struct Case {
    LogTargetInterface* target;
    const char* name;
    bool attached;
    uint64_t enabled, muted;
    const char* pattern;
  };
  const Case cases[] = {
      {StdErrTarget(), "StdErrLogTarget", true, kLogGroupDbg, kLogGroupGen, "#E(#T): #L| #M"},
      {StdOutTarget(), "StdOutLogTarget", false, kLogGroupGen, kLogGroupDbg, "#M"},
      {DebuggerTarget(), "DebuggerConsoleLogTarget", true, kLogGroupDbg, 0, "#E(#T): #L| #M"},
  };
  for (const Case& c : cases) {
    LogTargetInterface* t = c.target;
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->Version(t), 1) << c.name;
    EXPECT_STREQ(t->GetName(t), c.name);
    EXPECT_EQ(t->IsAttached(t), c.attached ? 1 : 0) << c.name;
    EXPECT_EQ(t->GetLevel(t), 1) << c.name;
    EXPECT_EQ(t->GetEnabledGroups(t), c.enabled) << c.name;
    EXPECT_EQ(t->GetMutedGroups(t), c.muted) << c.name;
    EXPECT_STREQ(t->GetFormat(t, nullptr), c.pattern) << c.name;
    EXPECT_EQ(FindTarget(c.name), c.attached ? t : nullptr) << c.name;
  }
  // Matching is of the whole name and case-sensitive: a different case, a prefix, a longer name,
  // an empty string and null all find nothing.
  const char* const notFound[] = {"stderrlogtarget", "StdErrLogTarge", "StdErrLogTargetX", "",
                                  nullptr};
  for (const char* name : notFound) EXPECT_EQ(FindTarget(name), nullptr) << (name ? name : "null");

  CaptureTarget plain;
  // The qualified call skips CaptureTarget's override to read the base class's default name.
  EXPECT_STREQ(plain.LogTarget::GetName(), "LogTarget");
  // The base class gives every entry the default pattern and level 1.
  EXPECT_STREQ(plain.GetFormat(LogEntry{}), "#D| #L| #G| #M");
  EXPECT_EQ(plain.GetLevel(), 1);
}

// RegisterTarget adds a listing on each call without setting the attached flag, so two calls make
// one message arrive twice.
TEST_F(LogTest, RegisterTargetListsAsOftenAsAsked) {
  DetachBuiltIns();
  CaptureTarget target;
  target.SetLevel(0);
  LogTargetInterface* self = target.Interface();
  RegisterTarget(self);
  RegisterTarget(self);
  EXPECT_FALSE(target.IsAttached()) << "RegisterTarget leaves the flag alone";
  LogMessage(LogLevel::Error, 0, "twice");
  EXPECT_EQ(target.lines.size(), 2u);
  UnregisterTarget(self);
  target.lines.clear();
  LogMessage(LogLevel::Error, 0, "gone");
  EXPECT_TRUE(target.lines.empty()) << "UnregisterTarget removes every occurrence";

  // A registered target that is destroyed must not stay listed.
  {
    // Registered but never attached; its destructor's Detach still has to take it off the list.
    CaptureTarget doomed("Doomed");
    RegisterTarget(doomed.Interface());
  }
  EXPECT_EQ(FindTarget("Doomed"), nullptr);
  // The manager must not reach the destroyed target; a stale listing would make this call write to
  // freed memory.
  LogMessage(LogLevel::Error, 0, "after the registered target died");
}

// The first target detaches itself from inside Write, while the manager is still dispatching the
// same message.
TEST_F(LogTest, TargetThatDetachesWhileWriting) {
  struct SelfDetaching : CaptureTarget {
    bool Write(const LogEntry& entry) noexcept override {
      CaptureTarget::Write(entry);
      Detach();
      return true;
    }
  };
  DetachBuiltIns();
  SelfDetaching first;
  CaptureTarget second("Second");
  first.Configure(Settings(0, 0, 0, "#M"));
  second.Configure(Settings(0, 0, 0, "#M"));
  LogMessage(LogLevel::Error, 0, "one");
  LogMessage(LogLevel::Error, 0, "two");
  // The first target receives "one" and, being detached afterwards, never sees "two".
  EXPECT_EQ(first.lines, std::vector<std::string>{"one\n"});
  // back() is used because the second target also received "one"; only the last line matters here.
  EXPECT_EQ(second.lines.back(), "two\n");
}

// A plain test rather than the fixture, so it controls every manager reference itself.
TEST(LogManagerLife, LastReleaseDetachesEveryTargetLastAttachedFirst) {
  // Static so the local struct's Detach can reach it without capturing.
  static std::vector<std::string> order;
  struct Recording : CaptureTarget {
    explicit Recording(const char* name) : CaptureTarget(name) {}
    void Detach() noexcept override {
      // Only targets still attached are recorded, so "Registered", listed by RegisterTarget
      // without the attached flag, never appears in the order.
      if (IsAttached()) order.push_back(GetName());
      CaptureTarget::Detach();
    }
  };
  order.clear();
  LogAddRef();
  LogRelease();  // no manager left from earlier tests
  Recording a("A"), b("B"), registered("Registered");
  // Two references, so the first release below must leave the manager and its targets in place.
  LogAddRef();
  LogAddRef();
  SetMinimumLevel(0);
  a.Configure(Settings(0, 0, 0, "#M"));
  b.Configure(Settings(0, 0, 0, "#M"));
  RegisterTarget(registered.Interface());
  LogRelease();
  EXPECT_TRUE(a.IsAttached()) << "one reference remains";
  LogRelease();
  EXPECT_FALSE(a.IsAttached());
  EXPECT_FALSE(b.IsAttached());
  // The targets attached through Configure are detached in reverse order of attachment: B after A,
  // so B first.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  // The reference count is already zero here.
  LogRelease();  // without a reference: nothing happens

  // A message afterwards builds a new manager in its initial state.
  LogAddRef();
  // The new manager starts from the defaults: minimum WARN and XTR muted.
  EXPECT_EQ(GetMinimumLevel(), 1);
  EXPECT_EQ(GetMutedGroups(), kLogGroupXtr);
  const size_t linesBefore = a.lines.size();
  // ALWAYS with TST passes a level-0 target, so the unchanged count shows that a, still detached,
  // was not carried into the new manager.
  LogMessage(LogLevel::Always, kLogGroupTst, "to the new manager");
  EXPECT_EQ(a.lines.size(), linesBefore) << "the old manager's targets are not listed";
  LogRelease();
}

// Tokens: #D timestamp, #L six-wide level, #G group names joined by ";", #M message, #E executable
// name, #T thread identifier. "##" gives one "#", an unknown letter drops its "#" and stays, and a
// trailing "#" ends the pattern. Every result ends in one line feed.
TEST(FormatLogLine, Tokens) {
  const LogEntry entry = FixedEntry(2, kLogGroupDbg | kLogGroupGen, "boom");
  const std::string thread = ThreadIdText();
  const std::string executable = ExecutableName();
  struct Case {
    const char* label;
    const char* pattern;
    std::string expected;
  };
  const Case cases[] = {
      {"base pattern", "#D| #L| #G| #M", "2026-01-02T03:04:05.006|  ERROR| DBG;GEN| boom\n"},
      {"console pattern", "#E(#T): #L| #M", executable + "(" + thread + "):  ERROR| boom\n"},
      {"two # then M", "##M", "#M\n"},
      {"empty pattern", "", "\n"},
      {"null pattern", nullptr, "\n"},
      {"unknown token stands for itself", "#Q#%", "Q%\n"},
      {"trailing # ends the walk", "ab#", "ab\n"},
      {"pattern with its own line feed", "#M\n", "boom\n"},
      {"literal text only", "plain", "plain\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.pattern, entry), c.expected) << c.label;

  EXPECT_EQ(Line("#M", FixedEntry(0, 0, "ends\n")), "ends\n") << "exactly one line feed";
  EXPECT_EQ(Line("#M", FixedEntry(0, 0, "")), "\n") << "empty message";
  EXPECT_EQ(Line("#M", FixedEntry(0, 0, nullptr)), "\n") << "null message";
  EXPECT_EQ(Line("[#G]", FixedEntry(0, 0, "x")), "[]\n") << "no groups";
  EXPECT_EQ(Line("#L", FixedEntry(7, 0, "x")), "   ???\n") << "level outside 0-3";
  EXPECT_EQ(Line("#L", FixedEntry(-1, 0, "x")), "   ???\n") << "negative level";
  // #H is an elapsed value whose digits vary from run to run, so only its shape is checked, six
  // digits, a dot and three digits, for each occurrence.
  const std::string elapsed = Line("#H|#H", entry);
  EXPECT_TRUE(HasShape(elapsed, "999999.999|999999.999\n")) << elapsed;
}

TEST(FormatLogLine, CutsToTheBuffer) {
  const std::string longText(5000, 'm');
  struct Case {
    const char* label;
    size_t size;
    const char* pattern;
    const char* message;
    std::string expected;
  };
  // Across these cases the budget is size minus two, for the line feed and the terminator. A line
  // that overflows loses two more characters: 4096 gives a budget of 4094 and keeps 4092 m's, and
  // size 7 keeps "DBG;G" from "DBG;GEN" and then drops two.
  const Case cases[] = {
      // size 8: budget 6 takes "abcdef", runs out, drops two, adds the line feed.
      {"message cut", 8, "#M", "abcdefghij", "abcd\n"},
      // A literal character needs a budget above 1: five fit, two go.
      {"literal cut", 8, "0123456789", "", "012\n"},
      {"fits with room", 8, "#M", "abc", "abc\n"},
      {"budget of one", 3, "#M", "abc", "\n"},
      {"budget of none", 2, "#M", "abc", "\n"},
      {"groups cut in place", 7, "#G", "", "DBG\n"},
      {"size one", 1, "#M", "abc", ""},
      {"size zero", 0, "#M", "abc", ""},
      {"4096 buffer", kLogLineCapacity, "#M", longText.c_str(), std::string(4092, 'm') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.pattern, FixedEntry(0, kLogGroupDbg | kLogGroupGen, c.message), c.size),
              c.expected)
        << c.label;
  }
}

TEST(FormatLogLine, Timestamps) {
  const LogEntry entry = FixedEntry(0, 0, "");
  char out[64];
  // 23 characters: ten for the date, "T", eight for the time and four for ".006".
  EXPECT_EQ(FormatTimestamp(out, sizeof out, entry), 23u);
  EXPECT_STREQ(out, "2026-01-02T03:04:05.006");
  // The file variant has dashes in place of the time's colons and leaves out the milliseconds,
  // giving 19 characters.
  EXPECT_EQ(FormatFileTimestamp(out, sizeof out, entry), 19u);
  EXPECT_STREQ(out, "2026-01-02T03-04-05");
  // A 5-byte buffer holds four characters and the terminator, and the return value counts only
  // what was written.
  EXPECT_EQ(FormatTimestamp(out, 5, entry), 4u);
  EXPECT_STREQ(out, "2026");
  LogEntry now{};
  // The current time varies, so only plausible ranges are checked.
  LocalTime(&now);
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

TEST(LevelName, Texts) {
  const char* const names[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};
  // Each name is padded to six characters, the width of "ALWAYS".
  for (int32_t level = 0; level < 4; ++level) EXPECT_STREQ(LevelName(level), names[level]);
  EXPECT_STREQ(LevelName(4), "   ???");
}

// On a table of its own, in this order: the names of unregistered entries
// are checked before anything is registered, and the table is filled last.
QMX_THREADED_TEST(LogGroups, NamesAndRegistration) {
  // A table of its own, so bit numbers handed out here do not depend on names other tests
  // registered in the process-wide table.
  detail::LogGroupTable table;
  struct NamesCase {
    const char* label;
    uint64_t mask;
    size_t size;
    const char* expected;
  };
  const NamesCase names[] = {
      {"empty mask", 0, 32, ""},
      {"DBG and GEN", 3, 32, "DBG;GEN"},
      {"LOC registered at start-up", 0x100, 32, "LOC"},
      {"bit 9 before any registration", uint64_t{1} << 9, 32, "???"},
      {"every fixed group", 0xFF, 64, "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST"},
      {"bit 63", uint64_t{1} << 63, 32, "???"},
      {"cut after the separator", 3, 5, "DBG;"},
      {"cut inside a name", 3, 6, "DBG;G"},
      {"no room", 3, 1, ""},
  };
  for (const NamesCase& c : names) {
    char out[80];
    // Pre-filling with 'x' makes a missing terminator show up as a string mismatch.
    std::memset(out, 'x', sizeof out);
    const size_t length = table.Names(out, c.size, c.mask);
    EXPECT_STREQ(out, c.expected) << c.label;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.label;
  }

  struct MaskCase {
    const char* name;
    uint64_t mask;
  };
  const MaskCase known[] = {
      {"DBG", kLogGroupDbg}, {"NETWORK", kLogGroupNet}, {"TSTX", kLogGroupTst},
      {"LOC", kLogGroupLoc}, {"XTR", kLogGroupXtr},     {nullptr, 0},
  };
  // Lookup uses the first three characters, so "NETWORK" resolves to NET and "TSTX" to TST. A null
  // name gives 0.
  for (const MaskCase& c : known) EXPECT_EQ(table.MaskFor(c.name), c.mask) << (c.name ? c.name : "null");

  // A new name from eight threads at once still gets one bit.
  std::atomic<uint64_t> seen[8];
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // Each thread stores into its own slot; join makes the values visible to the checks below.
    threads.emplace_back([&slot, &table] { slot = table.MaskFor("NEW"); });
  }
  for (std::thread& thread : threads) thread.join();
  const uint64_t newMask = table.MaskFor("NEW");
  // The first new name takes bit 9, the first bit after LOC, and all eight threads must have
  // received that same bit.
  EXPECT_EQ(newMask, uint64_t{1} << 9);
  for (auto& slot : seen) EXPECT_EQ(slot.load(), newMask);
  // "NE" has only two characters and so differs from "NEW"; "NEWER" shares its first three and
  // resolves to NEW.
  EXPECT_EQ(table.MaskFor("NE"), uint64_t{1} << 10) << "two letters are a name of their own";
  EXPECT_EQ(table.MaskFor("NEWER"), newMask);
  char out[32];
  table.Names(out, sizeof out, newMask | (uint64_t{1} << 10));
  EXPECT_STREQ(out, "NEW;NE");

  // Fill the table: bits 11 to 63, then no more.
  uint64_t last = 0;
  // Names G11 to G63 take bits 11 to 63 in order; ASSERT stops the loop at the first mismatch.
  for (int index = 11; index < 64; ++index) {
    const std::string name = "G" + std::to_string(index);
    last = table.MaskFor(name.c_str());
    ASSERT_EQ(last, uint64_t{1} << index) << name;
  }
  EXPECT_EQ(last, uint64_t{1} << 63);
  // With all 64 bits used, a new name gets 0, and asking again does not change that.
  EXPECT_EQ(table.MaskFor("FUL"), 0u) << "a full table stores no new name";
  EXPECT_EQ(table.MaskFor("FUL"), 0u);
  EXPECT_EQ(table.MaskFor("G63"), uint64_t{1} << 63) << "names already stored still resolve";
}

// The functions and the log table's slots reach the one process-wide table,
// which other tests may already have added to.
TEST(LogGroups, ProcessTable) {
  EXPECT_EQ(GroupMaskFor("DBG"), kLogGroupDbg);
  EXPECT_EQ(GroupMaskFor("LOC"), kLogGroupLoc);
  char out[64];
  // 0x1FF covers bits 0 to 8: nine three-letter names and eight separators make 35 characters.
  EXPECT_EQ(GroupNames(out, sizeof out, 0x1FF), 35u);
  EXPECT_STREQ(out, "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST;LOC");

  // PTB may already have been stored by an earlier test, so only the properties of the bit are
  // checked, not its position.
  const uint64_t mask = GroupMaskFor("PTB");
  ASSERT_NE(mask, 0u);
  EXPECT_GT(mask, kLogGroupLoc) << "a registered name takes an entry after the fixed ones";
  EXPECT_EQ(mask & (mask - 1), 0u) << "one bit";
  uint64_t viaTable = 0;
  // "PTBX" resolves to PTB by its first three letters. The table slot both returns the mask and
  // stores it through its first argument.
  EXPECT_EQ(GetLogApi()->GroupMaskFor(&viaTable, "PTBX"), mask);
  EXPECT_EQ(viaTable, mask);
  // "DBG;PTB" is three letters, a separator and three letters: 7 characters.
  EXPECT_EQ(GetLogApi()->GroupNames(out, sizeof out, mask | kLogGroupDbg), 7u);
  EXPECT_STREQ(out, "DBG;PTB");
}

TEST_F(LogTest, LogApiTable) {
  const LogApi* api = GetLogApi();
  ASSERT_NE(api, nullptr);
  // The table is 26 pointer-sized slots; copying them out lets each one be checked for null.
  static_assert(sizeof(LogApi) == 26 * sizeof(void*));
  const void* slots[26];
  std::memcpy(slots, api, sizeof slots);
  for (size_t index = 0; index < 26; ++index) EXPECT_NE(slots[index], nullptr) << "slot " << index;

  EXPECT_EQ(api->Version(), 1);
  // The reserved slots are only called; nothing is checked from them.
  api->Reserved9();
  api->Reserved10();
  api->SetMinimumLevel(0);
  EXPECT_EQ(api->GetMinimumLevel(), 0);
  api->SetMutedGroups(kLogGroupNet);
  EXPECT_EQ(api->GetMutedGroups(), kLogGroupNet);
  EXPECT_EQ(api->StdOutTarget(), StdOutTarget());
  EXPECT_EQ(api->StdErrTarget(), StdErrTarget());
  EXPECT_EQ(api->DebuggerTarget(), DebuggerTarget());
  EXPECT_EQ(api->FindTarget("DebuggerConsoleLogTarget"), DebuggerTarget());
  EXPECT_STREQ(api->LevelName(3), "ALWAYS");
  EXPECT_STREQ(api->ExecutableName(), ExecutableName());

  DetachBuiltIns();
  CaptureTarget target;
  struct Through {
    // Turns variadic arguments into the va_list that the table's LogMessageV slot takes.
    static void Log(const LogApi* table, int32_t level, uint64_t groups, const char* format, ...) {
      va_list arguments;
      va_start(arguments, format);
      table->LogMessageV(level, groups, format, arguments);
      va_end(arguments);
    }
  };
  // Level 0 and empty masks, so only the manager's settings set above, minimum OKAY and NET muted,
  // decide what reaches this target.
  target.Configure(Settings(0, 0, 0, "#L #M"));
  Through::Log(api, 0, kLogGroupDbg, "%s=%d", "answer", 42);
  Through::Log(api, 0, kLogGroupNet, "muted");
  api->Pause();
  Through::Log(api, 3, 0, "paused");
  api->Resume();
  // The target is already attached through Configure, so this adds a second listing and "twice"
  // arrives twice. UnregisterTarget then removes both listings, so "unlisted" reaches nothing.
  api->RegisterTarget(target.Interface());
  Through::Log(api, 1, 0, "twice");
  api->UnregisterTarget(target.Interface());
  Through::Log(api, 1, 0, "unlisted");
  EXPECT_EQ(target.lines,
            (std::vector<std::string>{"  OKAY answer=42\n", "  WARN twice\n", "  WARN twice\n"}));

  const LogEntry entry = FixedEntry(1, kLogGroupLoc, "m");
  char out[64];
  // "  WARN|LOC|m\n" is six, one, three, one, one and one characters: 13.
  EXPECT_EQ(api->FormatLogLine(out, sizeof out, "#L|#G|#M", &entry), 13u);
  EXPECT_STREQ(out, "  WARN|LOC|m\n");
  // Mask 5 is bits 0 and 2, DBG and XTR.
  EXPECT_EQ(api->GroupNames(out, sizeof out, 5), 7u);
  EXPECT_STREQ(out, "DBG;XTR");
  EXPECT_EQ(api->FormatFileTimestamp(out, sizeof out, &entry), 19u);
  EXPECT_STREQ(out, "2026-01-02T03-04-05");
  EXPECT_EQ(api->FormatTimestamp(out, sizeof out, &entry), 23u);
  LogEntry now{};
  api->LocalTime(&now);
  EXPECT_GE(now.year, 2024);
}

// The message is not built for a rejected message: "%n" stores the count of
// characters written only when the text is formatted.
TEST_F(LogTest, RejectedMessagesAreNotFormatted) {
  DetachBuiltIns();
  CaptureTarget target;
  target.Configure(Settings(0, 0, 0, "#M"));
  struct Case {
    const char* label;
    LogLevel level;
    uint64_t groups;
    bool paused;
    bool formatted;
  };
  const Case cases[] = {
      {"accepted", LogLevel::Error, 0, false, true},
      {"below the minimum level", LogLevel::Okay, 0, false, false},
      {"muted group", LogLevel::Error, kLogGroupXtr, false, false},
      {"paused", LogLevel::Always, 0, true, false},
  };
  for (const Case& c : cases) {
    if (c.paused) PauseLogging();
    // -1 survives unless the text is formatted, and "abc%n" stores 3, the characters before it.
    int written = -1;
    LogMessage(c.level, c.groups, "abc%n", &written);
    // Resumed on every case so a pause cannot carry into the next one.
    ResumeLogging();
    EXPECT_EQ(written, c.formatted ? 3 : -1) << c.label;
  }
}

TEST_F(LogTest, LoggingAllocatesNothingOnceTheManagerExists) {
  // A target that builds its line with every token and drops it.
  struct Discarding : LogTarget {
    ~Discarding() override { Detach(); }
    bool Write(const LogEntry& entry) noexcept override {
      char line[kLogLineCapacity];
      // Counts non-empty lines; the rejected OKAY/XTR messages never reach Write, so the total is
      // the warm-up plus 1000.
      written += FormatLogLine(line, sizeof line, GetFormat(entry), entry) > 0;
      return true;
    }
    int written = 0;
  };
  Discarding target;
  // Every token is in the pattern so the counting loop exercises each of them.
  target.Configure(Settings(0, 0, 0, "#D #E #G #H #L #T #M"));
  StdErrTarget()->Detach(StdErrTarget());
  SetMinimumLevel(0);
  // 6000 characters exceed kLogLineCapacity, so every hundredth message goes through the cutting
  // path as well.
  const std::string longText(6000, 'x');
  // The warm-up comes before the counter is read, so one-time work on the first message is not
  // counted.
  LogMessage(LogLevel::Error, 0, "warm-up");
  const uint64_t before = Memory::ReadCounters().allocations;
  for (int index = 0; index < 1000; ++index) {
    LogMessage(LogLevel::Error, kLogGroupDbg | kLogGroupLoc, "message %d of %s: %s", index, "many",
               index % 100 == 0 ? longText.c_str() : "short");
    LogMessage(LogLevel::Okay, kLogGroupXtr, "rejected %d", index);
  }
  EXPECT_EQ(Memory::ReadCounters().allocations, before);
  EXPECT_EQ(target.written, 1001);
}

// Lines of concurrent messages never interleave: the target writes each line
// in two halves with a yield between, so only the manager's lock keeps the
// halves together.
QMX_THREADED_TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  struct Halves : LogTarget {
    ~Halves() override { Detach(); }
    bool Write(const LogEntry& entry) noexcept override {
      char line[kLogLineCapacity];
      const size_t length = FormatLogLine(line, sizeof line, GetFormat(entry), entry);
      // Appends the first half, yields, then appends the rest from the midpoint as a terminated
      // string, leaving a window in which another thread's Write could interleave.
      text.append(line, length / 2);
      std::this_thread::yield();
      text.append(line + length / 2);
      return true;
    }
    std::string text;
  };
  Halves target;
  target.Configure(Settings(0, 0, 0, "<#T #M>"));
  StdErrTarget()->Detach(StdErrTarget());
  DebuggerTarget()->Detach(DebuggerTarget());
  constexpr int kThreads = 8;
  constexpr int kMessages = 300;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread] {
      for (int index = 0; index < kMessages; ++index) {
        LogMessage(LogLevel::Error, kLogGroupDbg, "t%d m%04d padding-padding-padding", thread,
                   index);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The template has an "X" for each hexadecimal digit of the thread identifier and a "9" for each
  // digit of the thread and index, so every well-formed line has this exact shape.
  const std::string whole =
      "<" + std::string(2 * sizeof(void*), 'X') + " t9 m9999 padding-padding-padding>";
  // Positions of the thread digit and of the four index digits; they are the same in every real
  // line because all field widths are fixed.
  const size_t threadAt = whole.find(" t") + 2;
  const size_t indexAt = whole.find(" m") + 2;
  int next[kThreads] = {};
  size_t lines = 0;
  size_t start = 0;
  while (start < target.text.size()) {
    const size_t end = target.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = target.text.substr(start, end - start);
    ASSERT_TRUE(HasShape(line, whole)) << "broken line: " << line;
    const int thread = line[threadAt] - '0';
    ASSERT_LT(thread, kThreads) << line;
    // Each thread logs its indices in sequence, so within one thread they must arrive as 0, 1, 2
    // and so on.
    EXPECT_EQ(std::stoi(line.substr(indexAt, 4)), next[thread]++) << "order within thread " << thread;
    ++lines;
    start = end + 1;
  }
  // Eight threads of 300 messages each make 2400 lines.
  EXPECT_EQ(lines, size_t{kThreads} * kMessages);
}

}  // namespace
}  // namespace Zarn
