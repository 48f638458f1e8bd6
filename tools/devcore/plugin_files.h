// Plugin files as devcore handles them for reloading: each load reads a
// private copy, so that a linker may overwrite the original while the copy
// is mapped and the dynamic loader never hands back an image it still
// holds; a file's identity on disk, to notice that a rebuild replaced it;
// and a trial load in a child process, so that a file whose export is
// missing, refuses the version or crashes cannot take devcore down.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/abi.h"

namespace DevCore {

// The export of a plugin file: "load_" and the file name without its
// "qmx-be-" prefix and its extension, "-" read as "_":
// "qmx-be-arx-vyk-toxicity.so" -> "load_arx_vyk_toxicity".
std::string ExportName(const std::string& file);

// A library opened and its export called.
struct OpenedPlugin {
  void* library = nullptr;  // dlopen's handle; the caller dlcloses it
  Zarn::PluginLoadRecord record{};
};

// dlopens file and calls its export with version. False with a message in
// error (the library closed again) when it cannot be opened, has no export
// or refuses the version.
bool OpenPlugin(const std::string& file, const uint32_t version[3], OpenedPlugin& opened, std::string& error);

// A file's identity and contents as stat sees them: two different ones
// mean the file was replaced or rewritten. exists is false when stat fails.
struct FileSignature {
  bool exists = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileSignature& other) const;
  bool operator!=(const FileSignature& other) const { return !(*this == other); }
};
FileSignature SignatureOf(const std::string& file);

// A folder for the private copies of one devcore process, made on first
// use and removed with everything in it by Remove.
class PrivateCopies {
 public:
  PrivateCopies() = default;
  ~PrivateCopies() { Remove(); }
  PrivateCopies(const PrivateCopies&) = delete;
  PrivateCopies& operator=(const PrivateCopies&) = delete;

  // Copies file to a new sub-folder, under the same file name (which names
  // its export). False with a message in error when it cannot.
  bool Copy(const std::string& file, std::string& copy, std::string& error);
  // Deletes a copy made by Copy, and its sub-folder.
  static void Discard(const std::string& copy);
  void Remove();

 private:
  std::string folder_;
  uint64_t next_ = 1;
};

// Runs `self --check-load file --core-version X.Y.Z` and waits up to
// timeoutMs for it. True with the plugin's short name in name when the
// child loaded the file through its export; false with what went wrong in
// error (the child's message, the signal that ended it, or the timeout).
bool TrialLoad(const std::string& self, const std::string& file, const uint32_t version[3], int timeoutMs,
               std::string& name, std::string& error);

// The child's side of TrialLoad: loads file through its export, prints
// "ok NAME" on standard output and ends the process with 0; or prints the
// error on standard error and ends it with 2. Never returns; the plugin is
// not shut down (it was never initialized) and nothing is cleaned up.
[[noreturn]] void CheckLoadAndExit(const std::string& file, const uint32_t version[3]);

}  // namespace DevCore
