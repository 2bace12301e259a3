/*
 * Keeps a host-to-client map, with a per-client order of use. Open loads it from JSON, Keep
 * changes it in memory only, and Flush writes it back through save. seq_ resumes at the largest
 * stored seq, so new uses always sort after loaded ones.
 */
#include "name_book.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json_text.h"
#include "names.h"

namespace zentu::server {

namespace {
// Upper bound on the size of the names file that is read (16 MiB).
constexpr size_t kMaxBookBytes = 16 << 20;
}  // namespace

Result<std::shared_ptr<NameBook>> NameBook::Open(std::string path, size_t perClient) {
  auto book = std::make_shared<NameBook>();
  book->path_ = std::move(path);
  book->perClient_ = perClient;
  if (book->path_.empty()) return book;
  auto text = ReadFile(book->path_, kMaxBookBytes);
  if (!text) {
    // A missing file starts an empty book; any other read error fails Open.
    if (IsNotExist(text.error())) return book;
    return Error("names file: " + text.error().text());
  }
  // Parsing runs with exceptions off: malformed JSON comes back discarded instead of throwing.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("names") || !j["names"].is_array())
    return Error("names file " + book->path_ + ": not a names file");
  // Malformed entries and invalid host names are skipped rather than failing the whole file; when
  // a host appears twice, the later entry wins.
  for (const auto& e : j["names"]) {
    if (!e.is_object() || !e.contains("host") || !e["host"].is_string() || !e.contains("client") ||
        !e["client"].is_string())
      continue;
    std::string host = e["host"].get<std::string>();
    if (!ValidHostName(host)) continue;
    // A missing or non-unsigned seq becomes 0, which makes that entry its client's oldest.
    uint64_t seq = e.contains("seq") && e["seq"].is_number_unsigned() ? e["seq"].get<uint64_t>() : 0;
    book->hosts_[host] = {e["client"].get<std::string>(), seq};
    book->seq_ = std::max(book->seq_, seq);
  }
  return book;
}

std::string NameBook::Holder(const std::string& host) const {
  auto it = hosts_.find(host);
  return it == hosts_.end() ? "" : it->second.client;
}

void NameBook::Keep(const std::string& host, const std::string& client) {
  auto& e = hosts_[host];
  // Only a change of holder sets dirty_; a refresh alone gets a new seq in memory, which is
  // written with the next real change.
  dirty_ |= e.client != client;
  e = {client, ++seq_};
  // Counts the client's names and finds its smallest seq. With perClient 2, a client holding a
  // (seq 3) and b (seq 5) that is given c (seq 6) has held 3, so a is erased.
  size_t held = 0;
  auto oldest = hosts_.end();
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
    if (it->second.client != client) continue;
    ++held;
    if (oldest == hosts_.end() || it->second.seq < oldest->second.seq) oldest = it;
  }
  if (held > perClient_ && oldest != hosts_.end()) {
    hosts_.erase(oldest);
    dirty_ = true;
  }
}

Status NameBook::Flush() {
  if (!dirty_) return Status();
  if (auto st = save(); !st) return st;
  // dirty_ is cleared only after a successful write, so a failed write is tried again at the next
  // Flush.
  dirty_ = false;
  return Status();
}

Status NameBook::save() const {
  if (path_.empty()) return Status();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [host, e] : hosts_) list.push_back({{"host", host}, {"client", e.client}, {"seq", e.seq}});
  nlohmann::ordered_json j = {{"version", 1}, {"names", list}};
  // The whole list is rewritten each time, readable by the owner only (0600).
  return WriteFileAtomic(path_, JSONText(j) + "\n", 0600);
}

}  // namespace zentu::server
