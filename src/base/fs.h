// File-system helpers for the client's state files: every file is written atomically
// (temporary file in the same directory, flushed, renamed over the target), so a crash or a
// full disk never leaves a half-written config, token store or cache behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu {

enum class ModePolicy {
  KeepExisting,  // an existing file keeps its permissions; a new one gets `mode`
  Force,         // the file always ends with `mode` (credentials are tightened to 0600)
};

// Writes `data` to `path` atomically. A symlink at `path` is followed: its target is replaced,
// the link stays. The directory must exist.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                       ModePolicy policy = ModePolicy::KeepExisting);

// Reads the whole file. The error text is Go-like: "open <path>: no such file or directory".
Result<std::string> ReadFile(const std::string& path, size_t maxBytes = 64 << 20);
// True when the error of ReadFile means the file does not exist.
bool IsNotExist(const Error& err);

// Creates `path` and its parents with `mode` (existing directories are left as they are).
Status MkdirAll(const std::string& path, mode_t mode);

}  // namespace zentu
