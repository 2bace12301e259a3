// A program left running in the background while a test talks to it: its output goes to
// files the test reads as it grows; the test signals it and waits for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace zentu::testing {

class Child {
 public:
  // Starts program; stdout and stderr are written to <dir>/<name>.out and <dir>/<name>.err.
  Child(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& opts,
        const std::string& dir, const std::string& name);
  ~Child();  // kills the program if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string Out() const { return ReadText(outPath_); }
  std::string Err() const { return ReadText(errPath_); }

  // Polls until cond holds or the time is up; false when it never held.
  static bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
  // Waits until stdout (or stderr) contains the text.
  bool WaitOut(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The first group of the first match of `re` in standard output, once there is one;
  // empty when none came within the timeout.
  std::string WaitOutGroup(const std::regex& re, std::chrono::milliseconds timeout) const;
  bool WaitErr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  void Signal(int sig) const;
  // The exit status (128 + signal number when killed), or nothing when it still runs after the time.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

}  // namespace zentu::testing
