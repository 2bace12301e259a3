#include "events_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zentu::devserver {

namespace {
// Old entries go first once this many are kept; the file keeps everything.
constexpr size_t kMaxKept = 20000;
}  // namespace

void EventsLog::Add(std::string_view event, std::string_view clientID, std::string_view remoteIP,
                    std::string_view line) {
  nlohmann::ordered_json rec;
  rec["seq"] = ++seq_;
  rec["event"] = std::string(event);
  rec["client_id"] = std::string(clientID);
  rec["remote_ip"] = std::string(remoteIP);
  rec["line"] = std::string(line);
  // Parsed here rather than through the envelope decoder, so the keys keep the order received.
  auto env = nlohmann::ordered_json::parse(line, nullptr, false);
  if (env.is_object() && env.contains("data")) rec["data"] = env["data"];
  std::string text = JSONText(rec) + "\n";
  if (!path_.empty()) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  lines_.push_back(std::move(text));
  if (lines_.size() > kMaxKept) lines_.pop_front();
}

std::string EventsLog::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l;
  return out;
}

}  // namespace zentu::devserver
