// Runs a program with an argument vector and a controlled environment, capturing its output:
// the end-to-end tests drive the real executables through this.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentu::testing {

struct ProcessResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string out, err;  // standard output and standard error
};

struct ProcessOptions {
  // Variables set (or, with std::nullopt, removed) on top of a clean base environment that
  // keeps only PATH and HOME.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinText;
  std::string cwd;
  std::chrono::seconds timeout{30};
};

// The argument and environment vectors of a spawn (the environment as ProcessOptions says).
struct SpawnArgs {
  SpawnArgs(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& opts);
  std::vector<std::string> argText, envText;
  std::vector<char*> argv, envp;
  SpawnArgs(const SpawnArgs&) = delete;  // argv and envp point into the texts
  SpawnArgs& operator=(const SpawnArgs&) = delete;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& opts = {});

// A fresh temporary directory, removed with its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace zentu::testing
