// A private directory for fuzz targets that go through real files, on tmpfs when there is one
// (the atomic writes call fsync, which costs nothing there), removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"

namespace zentu::fuzz {

inline const std::string& ScratchDir() {
  struct Dir {
    std::string path;
    Dir() {
      std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zentu-fuzz-XXXXXX";
      FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
      path = tmpl;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Dir dir;
  return dir.path;
}

}  // namespace zentu::fuzz
