// The events log of the dev server: every hello and new_tunnel line exactly as received
// (a hello's token hidden; a registration held by the test control is logged once more as
// registration_held), as JSON lines, so that tests can check what the client sent. Kept in memory (the admin
// endpoint serves it) and appended to a file when one is named.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zentu::devserver {

class EventsLog {
 public:
  // Appends to `path` from now on (empty: memory only).
  void SetFile(std::string path) { path_ = std::move(path); }

  // {"seq":1,"event":"hello","client_id":"c-1","remote_ip":"127.0.0.1","line":"<as received>",
  //  "data":<the record, when the line is an envelope with data>}
  void Add(std::string_view event, std::string_view clientID, std::string_view remoteIP, std::string_view line);

  // All kept lines, each ending in a line feed.
  std::string Text() const;
  void Clear() { lines_.clear(); }

 private:
  std::string path_;
  std::deque<std::string> lines_;
  uint64_t seq_ = 0;
};

}  // namespace zentu::devserver
