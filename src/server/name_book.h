// Sticky public names: which named client holds which host. A client keeps the names it was
// given across reconnects and restarts of the server, so that another client asking for one is
// refused. Kept in a small JSON file, rewritten whole and atomically on each change; the
// registration code asks it and tells it.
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
  // Gives `host` to `client` (or refreshes it) and saves.
  Status Keep(const std::string& host, const std::string& client);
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
  std::map<std::string, Entry> hosts_;
};

}  // namespace zentu::server
