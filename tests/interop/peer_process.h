// Starts and reaps the Go interop peer (our own child process, started with an argument
// vector), and reads the port it listens on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zentu::yamux::interop {

class PeerProcess {
 public:
  // Starts `argv[0]` with the arguments; its standard output is readable with ReadLine.
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // One line of the peer's standard output (without the line feed); empty at its end.
  std::string ReadLine();
  // Waits for the exit status; a peer still running after `limit` is killed (status -1).
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

}  // namespace zentu::yamux::interop
