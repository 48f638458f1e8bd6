// The log manager's life, its lists and the dispatch of one message.
#include "log/log_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/process.h"

namespace Zarn {
namespace {

// Constant-initialized, so they work from any static constructor.
std::atomic<LogManager*> currentManager{nullptr};
// Counts AddRef calls not yet released; Acquire adds none.
std::atomic<int32_t> referenceCount{0};
// Built on first use; it serializes creation in Acquire with destruction in Release.
std::mutex& LifeLock() {
  static std::mutex lock;
  return lock;
}

// Returns the text after the last '/' or '\', pointing into path: 'bin/app' gives 'app', and a
// path with no separator is returned whole.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') name = at + 1;
  }
  return name;
}

}  // namespace

// If the query fails, the name stays "<unknown>"; otherwise it points inside executablePath_ and
// stays valid for the manager's life.
LogManager::LogManager() {
  executablePath_[0] = '\0';
  if (Platform::ExecutablePath(executablePath_, sizeof executablePath_) > 0) {
    executableName_ = FileNamePart(executablePath_);
  }
}

LogManager::~LogManager() = default;

// Pairs with Acquire's release store, so a non-null result is fully built with its built-in
// targets attached.
LogManager* LogManager::Existing() noexcept {
  return currentManager.load(std::memory_order_acquire);
}

// The second load, under LifeLock, lets only one of several first callers build the manager.
LogManager* LogManager::Acquire() noexcept {
  if (LogManager* manager = currentManager.load(std::memory_order_acquire)) return manager;
  std::lock_guard<std::mutex> hold(LifeLock());
  if (LogManager* manager = currentManager.load(std::memory_order_acquire)) return manager;
  LogManager* manager = nullptr;
  try {
    manager = new LogManager();
  } catch (...) {
    return nullptr;  // out of memory: logging does nothing until it can build one
  }
  // Attached before anyone can see the manager, so no message misses them.
  manager->Attach(manager->stdErr_);
  manager->Attach(manager->debugger_);
  currentManager.store(manager, std::memory_order_release);
  return manager;
}

// A manager built earlier by Acquire alone is, from here on, deleted by the last Release.
void LogManager::AddRef() noexcept {
  referenceCount.fetch_add(1, std::memory_order_acq_rel);
  Acquire();
}

void LogManager::Release() noexcept {
  std::lock_guard<std::mutex> hold(LifeLock());
  int32_t count = referenceCount.load(std::memory_order_acquire);
  if (count <= 0) return;
  // Only the call that takes the count from 1 to 0 goes on; with no references outstanding,
  // Release does nothing.
  if (referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  LogManager* manager = currentManager.load(std::memory_order_acquire);
  if (manager == nullptr) return;
  // The targets' Detach finds the manager through currentManager, so it is
  // cleared only once the list is empty.
  manager->DetachAll();
  currentManager.store(nullptr, std::memory_order_release);
  delete manager;
}

// Takes the last entry on each pass; that entry's Detach may reenter Detach and Unregister on this
// thread, which the recursive lock_ allows.
void LogManager::DetachAll() noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  while (!targets_.empty()) {
    LogTargetInterface* last = targets_.back();
    last->Detach(last);
    // A target listed by RegisterTarget is not attached and stays listed.
    if (!targets_.empty() && targets_.back() == last) targets_.pop_back();
  }
}

void LogManager::Dispatch(const LogEntry& entry) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // count is fixed first, so targets listed during a write miss this entry; the size check stops
  // reads past a list that has shrunk.
  const size_t count = targets_.size();
  // A target may detach itself (or others) while writing: the bound is
  // checked again on every step.
  for (size_t index = 0; index < count && index < targets_.size(); ++index) {
    LogTargetInterface* target = targets_[index];
    // A target sees only entries at or above its own level.
    if (entry.level < target->GetLevel(target)) continue;
    // An entry without groups skips both tests, and enabled 0 means all groups: groups 0b0110 with
    // enabled 0b0001 is dropped, and with 0b0100 it is written.
    if (entry.groups != 0) {
      if ((entry.groups & target->GetMutedGroups(target)) != 0) continue;
      const uint64_t enabled = target->GetEnabledGroups(target);
      if (enabled != 0 && (enabled & entry.groups) == 0) continue;
    }
    target->Write(target, &entry);
  }
}

void LogManager::SetMinimumLevel(int32_t level) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  minimumLevel_.store(level, std::memory_order_relaxed);
}

int32_t LogManager::GetMinimumLevel() noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return minimumLevel_.load(std::memory_order_relaxed);
}

void LogManager::SetMutedGroups(uint64_t mask) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  mutedGroups_.store(mask, std::memory_order_relaxed);
}

uint64_t LogManager::GetMutedGroups() noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return mutedGroups_.load(std::memory_order_relaxed);
}

void LogManager::SetPaused(bool isPaused) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  paused_.store(isPaused, std::memory_order_relaxed);
}

// bad_alloc is caught because every caller is noexcept; there is no duplicate check, so a pointer
// registered twice gets each entry twice.
bool LogManager::List(LogTargetInterface* target) noexcept {
  try {
    targets_.push_back(target);
    return true;
  } catch (...) {
    return false;  // out of memory: the target stays unlisted
  }
}

void LogManager::Register(LogTargetInterface* target) noexcept {
  if (target == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  List(target);
}

void LogManager::Unregister(LogTargetInterface* target) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Removes every copy of target.
  targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
}

LogTargetInterface* LogManager::Find(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (LogTargetInterface* target : targets_) {
    const char* targetName = target->GetName(target);
    // The first match in list order wins; entries with a null name are skipped.
    if (targetName != nullptr && std::strcmp(targetName, name) == 0) return target;
  }
  return nullptr;
}

void LogManager::Attach(LogTarget& target) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The flag is set only after listing succeeds, so after an out-of-memory failure a later Attach
  // can retry.
  if (target.attached_.load(std::memory_order_acquire)) return;
  if (!List(target.Interface())) return;  // stays detached
  target.attached_.store(true, std::memory_order_release);
}

void LogManager::Detach(LogTarget& target) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!target.attached_.load(std::memory_order_acquire)) return;
  target.attached_.store(false, std::memory_order_release);
  Unregister(target.Interface());
}

}  // namespace Zarn
