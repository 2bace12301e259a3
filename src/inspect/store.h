// The inspector's memory of HTTP exchanges: the newest N captured requests with short ids,
// filled by the forwarder (as the run's CaptureSink) and by replays, read by the API.
// It also counts the open forwarded connections per tunnel. Listeners hear of every new entry (the event stream); they
// must not block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/capture.h"

namespace zentu::inspect {

inline constexpr size_t kDefaultBodyLimit = 64 * 1024;
inline constexpr size_t kDefaultKeep = 200;

using Entry = client::Exchange;

class Store : public client::CaptureSink {
 public:
  Store(size_t bodyLimit, size_t keep) : bodyLimit_(bodyLimit), keep_(keep) {}

  size_t BodyLimit() const override { return bodyLimit_; }
  void Add(std::shared_ptr<client::Exchange> e) override { Insert(std::move(e)); }
  // Stores the exchange under a new id and tells the listeners; gives the entry.
  std::shared_ptr<const Entry> Insert(std::shared_ptr<client::Exchange> e);

  // Newest first; an empty tunnel matches all; limit 0 means no limit.
  std::vector<std::shared_ptr<const Entry>> List(const std::string& tunnel, size_t limit) const;
  std::shared_ptr<const Entry> Find(const std::string& id) const;
  // Forgets every entry; ids keep counting.
  void Clear();

  void ConnOpen(const std::string& tunnel) override;
  void ConnClose(const std::string& tunnel) override;
  // Open forwarded connections per tunnel.
  std::map<std::string, int64_t> OpenConns() const;

  using Listener = std::function<void(const std::shared_ptr<const Entry>&)>;
  void OnAdd(Listener l);

 private:
  const size_t bodyLimit_;
  const size_t keep_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const Entry>> entries_;  // oldest first
  uint64_t next_ = 0;
  // Replaced whole on OnAdd, so that Insert takes a reference instead of a copy.
  std::shared_ptr<const std::vector<Listener>> listeners_ = std::make_shared<std::vector<Listener>>();
  std::map<std::string, int64_t> open_;
};

}  // namespace zentu::inspect
