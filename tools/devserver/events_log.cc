#include "events_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zentu::devserver {

namespace {
// Old entries go first once this many are kept; the file keeps everything.
constexpr size_t kMaxKept = 20000;
constexpr const char* kHidden = "[hidden]";

// Hides the token of a hello in the parsed record and in the line as received: the log is
// read by tests and people, and the token is a credential.
std::string hideToken(nlohmann::ordered_json& env, std::string_view line) {
  std::string out(line);
  if (!env.is_object() || !env.contains("data") || !env["data"].is_object()) return out;
  auto& data = env["data"];
  auto it = data.find("token");
  if (it == data.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return out;
  std::string quoted = it->dump();
  *it = kHidden;
  size_t at = out.find(quoted);
  if (at == std::string::npos) return env.dump();  // written in some other form: show it re-encoded
  out.replace(at, quoted.size(), nlohmann::json(kHidden).dump());
  return out;
}
}  // namespace

void EventsLog::Add(std::string_view event, std::string_view clientID, std::string_view remoteIP,
                    std::string_view line) {
  nlohmann::ordered_json rec;
  rec["seq"] = ++seq_;
  rec["event"] = std::string(event);
  rec["client_id"] = std::string(clientID);
  rec["remote_ip"] = std::string(remoteIP);
  // Parsed here rather than through the envelope decoder, so the keys keep the order received.
  auto env = nlohmann::ordered_json::parse(line, nullptr, false);
  rec["line"] = hideToken(env, line);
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
