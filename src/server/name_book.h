// Sticky public names: which named client holds which host. A client keeps the names it was
// given across reconnects and restarts of the server, so that another client asking for one is
// refused. Kept in a small JSON file, rewritten whole and atomically; the registration code
// asks it and tells it, the server flushes it shortly after changes and when it stops.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"

namespace zentu::server {

class NameBook {
 public:
  // Loads `path` when it exists; an empty path keeps the names in memory only. `perClient`
  // bounds how many names one client keeps (the least recently given go first).
  static Result<std::shared_ptr<NameBook>> Open(std::string path, size_t perClient);

  // The client holding `host`; empty when nobody does.
  std::string Holder(const std::string& host) const;
  // Gives `host` to `client` (or refreshes it). The file is written by Flush: a write with
  // fsync per registration would hold up the one I/O thread when many clients register at once.
  void Keep(const std::string& host, const std::string& client);
  // Writes the file when a name was given or dropped since the last write.
  Status Flush();
  size_t Size() const { return hosts_.size(); }

 private:
  struct Entry {
    std::string client;
    uint64_t seq = 0;  // order of the last use, for dropping a client's oldest
  };
  Status save() const;
  std::string path_;
  size_t perClient_ = 0;
  uint64_t seq_ = 0;
  bool dirty_ = false;  // a holder changed since the last write (a refreshed order alone does not count)
  std::map<std::string, Entry> hosts_;
};

}  // namespace zentu::server
