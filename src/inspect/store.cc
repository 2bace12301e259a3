/*
 * Keeps a bounded, lock-protected queue of captured exchanges, numbering each from a counter that
 * Clear does not reset, along with per-tunnel open-connection counts. Insert drops the oldest
 * entries past the keep count, then calls a snapshot of the listener list outside the lock.
 */
#include "inspect/store.h"

namespace zentu::inspect {

std::shared_ptr<const Entry> Store::Insert(std::shared_ptr<client::Exchange> e) {
  // Points at the same object as e, so the ID set below is visible through it after e is moved
  // into the queue.
  std::shared_ptr<const Entry> entry = e;
  std::shared_ptr<const std::vector<Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    // The pre-increment makes the first id "1".
    e->ID = std::to_string(++next_);
    entries_.push_back(std::move(e));
    while (entries_.size() > keep_) entries_.pop_front();
    // Only the pointer is copied; the listeners run after the lock is released, so a listener may
    // call back into the store.
    listeners = listeners_;
  }
  for (const auto& l : *listeners) l(entry);
  return entry;
}

std::vector<std::shared_ptr<const Entry>> Store::List(const std::string& tunnel, size_t limit) const {
  std::vector<std::shared_ptr<const Entry>> out;
  std::lock_guard lock(mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (limit != 0 && out.size() >= limit) break;
    if (tunnel.empty() || (*it)->Tunnel == tunnel) out.push_back(*it);
  }
  return out;
}

std::shared_ptr<const Entry> Store::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e->ID == id) return e;
  return nullptr;
}

void Store::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

void Store::ConnOpen(const std::string& tunnel) {
  std::lock_guard lock(mu_);
  ++open_[tunnel];
}

void Store::ConnClose(const std::string& tunnel) {
  std::lock_guard lock(mu_);
  --open_[tunnel];
}

std::map<std::string, int64_t> Store::OpenConns() const {
  std::lock_guard lock(mu_);
  return open_;
}

void Store::OnAdd(Listener l) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<Listener>>(*listeners_);
  next->push_back(std::move(l));
  listeners_ = std::move(next);
}

}  // namespace zentu::inspect
