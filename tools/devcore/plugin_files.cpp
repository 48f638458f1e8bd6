// Opening plugin files, their private copies, and the trial load in a child
// process (posix_spawn of devcore itself, its output read through a pipe).
#include "plugin_files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Passed to posix_spawn so that the trial child gets this process's environment unchanged.
extern char** environ;

namespace DevCore {
namespace {

using LoadFunction = void(PLUGIN_CALL*)(Zarn::PluginLoadRecord* record);

// dlerror and a plugin's shortName can be null, and a null char pointer cannot be appended or
// printed with %s, so they become "".
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so "lib.so" stays whole while
// "/a/b/lib.so" gives "lib.so".
std::string BaseName(const std::string& file) { return file.substr(file.find_last_of('/') + 1); }

// A name without a slash lies in the current folder, hence "."; Discard uses this to find a copy's
// sub-folder.
std::string ParentOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// O_EXCL makes the copy fail if the target already exists, so it only ever writes a file it
// created itself. On any failure the partial target is unlinked, and error names the step and
// errno.
bool CopyBytes(const std::string& from, const std::string& to, std::string& error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot open " + from + ": " + std::strerror(errno);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    error = "cannot create " + to + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  while (true) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + from + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so this loop resends from done until the whole chunk
    // is out; EINTR is retried.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = "cannot write " + to + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  // close can report a deferred write error, so it also fails the copy, but only when nothing
  // failed earlier, which keeps the first message.
  if (close(out) != 0 && ok) {
    error = "cannot write " + to + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace

// The name is cut at its first dot, so "qmx-be-a.b.so" becomes "qmx-be-a", then "a", then
// "load_a". rfind at position 0 is a prefix test, and 7 is the length of "qmx-be-".
std::string ExportName(const std::string& file) {
  std::string name = BaseName(file);
  name = name.substr(0, name.find('.'));
  if (name.rfind("qmx-be-", 0) == 0) name.erase(0, 7);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return "load_" + name;
}

bool OpenPlugin(const std::string& file, const uint32_t version[3], OpenedPlugin& opened, std::string& error) {
  // RTLD_NOW resolves every symbol now, so an unresolvable one fails here rather than at a later
  // call. RTLD_LOCAL keeps one plugin's symbols from binding another's.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = "cannot open " + file + ": " + Text(dlerror());
    return false;
  }
  const std::string exportName = ExportName(file);
  const auto load = reinterpret_cast<LoadFunction>(dlsym(library, exportName.c_str()));
  if (load == nullptr) {
    error = file + " has no export " + exportName;
    dlclose(library);
    return false;
  }
  // Zeroed so that an export that refuses leaves entryTable and context null, which is what the
  // check below relies on. On failure opened is left untouched.
  Zarn::PluginLoadRecord record{};
  record.major = version[0];
  record.minor = version[1];
  record.patch = version[2];
  load(&record);
  if (record.entryTable == nullptr || record.context == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, " refused core version %u.%u.%u", version[0], version[1], version[2]);
    error = file + text;
    dlclose(library);
    return false;
  }
  opened.library = library;
  opened.record = record;
  return true;
}

bool FileSignature::operator==(const FileSignature& other) const {
  return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
         modifiedNs == other.modifiedNs;
}

// When stat fails, every field keeps its default, so any two missing files compare equal.
FileSignature SignatureOf(const std::string& file) {
  FileSignature signature;
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return signature;
  signature.exists = true;
  signature.device = status.st_dev;
  signature.inode = status.st_ino;
  signature.size = static_cast<uint64_t>(status.st_size);
  // Seconds and nanoseconds in one number, e.g. 2 s and 5 ns give 2000000005.
  signature.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return signature;
}

// The folder is made on the first call; mkdtemp fills in XXXXXX in place, hence &pattern[0], and
// an empty TMPDIR counts as unset. next_ advances even when mkdir fails, so numbers are never
// reused. The copy keeps the base name because ExportName derives the export from it.
bool PrivateCopies::Copy(const std::string& file, std::string& copy, std::string& error) {
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/devcore-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      error = "cannot make a folder for private copies (" + pattern + "): " + std::strerror(errno);
      return false;
    }
    folder_ = pattern;
  }
  const std::string sub = folder_ + "/" + std::to_string(next_++);
  if (mkdir(sub.c_str(), 0700) != 0) {
    error = "cannot make " + sub + ": " + std::strerror(errno);
    return false;
  }
  copy = sub + "/" + BaseName(file);
  if (!CopyBytes(file, copy, error)) {
    // CopyBytes has already unlinked the partial file, so the sub-folder is empty and rmdir can
    // remove it.
    rmdir(sub.c_str());
    return false;
  }
  return true;
}

// Unlinks first because rmdir only removes an empty folder.
void PrivateCopies::Discard(const std::string& copy) {
  if (copy.empty()) return;
  unlink(copy.c_str());
  rmdir(ParentOf(copy).c_str());
}

void PrivateCopies::Remove() {
  if (folder_.empty()) return;
  // What is left: the copies of the plugins loaded at exit, one file per
  // sub-folder.
  for (uint64_t n = 1; n < next_; ++n) {
    // Every number handed out is visited, including discarded ones, whose opendir and rmdir simply
    // fail. Names are collected before unlinking so the folder is not changed while readdir walks
    // it. Clearing folder_ makes a second Remove, such as the destructor's, a no-op.
    const std::string sub = folder_ + "/" + std::to_string(n);
    std::vector<std::string> names;
    if (DIR* dir = opendir(sub.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
      }
      closedir(dir);
    }
    for (const std::string& name : names) unlink((sub + "/" + name).c_str());
    rmdir(sub.c_str());
  }
  rmdir(folder_.c_str());
  folder_.clear();
}

bool TrialLoad(const std::string& self, const std::string& file, const uint32_t version[3], int timeoutMs,
               std::string& name, std::string& error) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the child except for the dup2 copies on 1 and 2, which lose
  // the flag. Both streams share the pipe, so output holds the "ok" line and any error text alike.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  char versionText[48];
  std::snprintf(versionText, sizeof versionText, "%u.%u.%u", version[0], version[1], version[2]);
  std::vector<std::string> arguments = {"devcore", "--check-load", file, "--core-version", versionText};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read sees end of file once the child's copies close.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    error = "cannot start " + self + ": " + std::strerror(spawned);
    return false;
  }
  std::string output;
  // A steady clock is unaffected by wall-clock changes. Each poll waits only the time left, and a
  // poll that times out loops back to find left at zero or below, which sets timedOut.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd wait{fds[0], POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child closed its end: it ended
    // Reading continues past 64 KiB so the child never blocks on a full pipe, but nothing more is
    // kept; the last chunk stored can overshoot by up to 4095 bytes.
    if (output.size() < 64 * 1024) output.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  // The child is reaped in every case, after being killed when it ran out of time, so none is left
  // as a zombie.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  if (timedOut) {
    error = "loading " + file + " did not finish within " + std::to_string(timeoutMs) + " ms";
    return false;
  }
  if (WIFSIGNALED(status)) {
    error = "the export of " + file + " crashed (signal " + std::to_string(WTERMSIG(status)) + ", " +
            strsignal(WTERMSIG(status)) + ")";
    // Only the last 400 bytes are kept: 1000 bytes of output give bytes 600 to 999.
    if (!output.empty()) error += ": " + output.substr(output.size() > 400 ? output.size() - 400 : 0);
    return false;
  }
  // Only the last line counts, after trailing newlines and spaces are trimmed, so anything a
  // plugin prints earlier does not matter. Success also needs exit code 0.
  const size_t lastLine = output.rfind('\n');
  const std::string last = output.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && last.rfind("ok ", 0) == 0) {
    name = last.substr(3);
    return true;
  }
  // Exit code -1 stands for a child that did not exit normally.
  error = output.empty() ? "loading " + file + " failed (exit code " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"
                         : output.substr(output.size() > 400 ? output.size() - 400 : 0);
  return false;
}

// Both streams are flushed by hand because _exit does not flush stdio. _exit also skips atexit
// handlers and static destructors, and the library is never dlclosed.
void CheckLoadAndExit(const std::string& file, const uint32_t version[3]) {
  OpenedPlugin opened;
  std::string error;
  if (!OpenPlugin(file, version, opened, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    _exit(2);
  }
  std::printf("ok %s\n", Text(opened.record.shortName));
  std::fflush(stdout);
  // Without exit handlers: the plugin object is left as the export made it.
  _exit(0);
}

}  // namespace DevCore
