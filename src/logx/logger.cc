#include "logx/logger.h"

#include <mutex>
#include <vector>

#include "logx/rotator.h"

namespace zentu::logx {
namespace {

// Held records go out once they reach this size.
constexpr size_t kMaxHeldBytes = 64 * 1024;

bool IsJSONFormat(std::string_view format) {
  if (format.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if ((format[i] | 0x20) != "json"[i]) return false;
  return true;
}

}  // namespace

struct Logger::Sink {
  Format format = Format::Text;
  std::mutex mu;  // one record at a time, so lines never interleave
  std::vector<std::shared_ptr<Writer>> outputs;
  int holds = 0;     // Hold tokens alive
  std::string held;  // records gathered while held, in order

  void flushHeldLocked() {
    if (held.empty()) return;
    for (const auto& w : outputs) w->Write(held);
    held.clear();
  }
};

void Logger::write(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  auto now = std::chrono::system_clock::now();
  std::unique_lock lock(sink_->mu);
  if (sink_->holds == 0) {
    lock.unlock();
    std::string line;
    line.reserve(128 + fixed_.size());
    AppendRecord(line, sink_->format, now, level, msg, fixed_, attrs);
    lock.lock();
    if (sink_->holds == 0) {
      for (const auto& w : sink_->outputs) w->Write(line);
      return;
    }
    sink_->held += line;  // held meanwhile: it waits behind what is held
  } else {
    // While held, the record is built where it waits: no string of its own, no copy.
    AppendRecord(sink_->held, sink_->format, now, level, msg, fixed_, attrs);
  }
  if (sink_->held.size() >= kMaxHeldBytes) sink_->flushHeldLocked();
}

std::shared_ptr<void> Logger::Hold() const {
  if (!sink_) return nullptr;
  {
    std::lock_guard lock(sink_->mu);
    ++sink_->holds;
  }
  return std::shared_ptr<void>(nullptr, [sink = sink_](void*) {
    std::lock_guard lock(sink->mu);
    if (--sink->holds == 0) sink->flushHeldLocked();
  });
}

Logger Logger::With(std::initializer_list<Attr> attrs) const {
  Logger out = *this;
  if (!sink_) return out;
  for (const Attr& a : attrs) AppendAttr(out.fixed_, sink_->format, a);
  return out;
}

Logger Logger::With(std::string_view key, const Value& value) const { return With({Attr{key, value}}); }

std::pair<Logger, Closer> New(const Config& config, std::shared_ptr<Writer> stderrWriter) {
  Config c = config;
  c.Defaults();
  auto sink = std::make_shared<Logger::Sink>();
  sink->format = IsJSONFormat(c.Format) ? Format::JSON : Format::Text;
  std::shared_ptr<Rotator> rot = c.FileEnabled() ? NewRotator(c) : nullptr;
  if (rot) sink->outputs.push_back(rot);
  if (c.Stderr && stderrWriter) sink->outputs.push_back(std::move(stderrWriter));
  // Records still held go out before the file closes, so the end of a run loses none.
  Closer closer = [sink, rot] {
    {
      std::lock_guard lock(sink->mu);
      sink->flushHeldLocked();
    }
    if (rot) rot->Close();
  };

  Logger log;
  if (sink->outputs.empty()) return {log, closer};
  log.sink_ = std::move(sink);
  log.minLevel_ = static_cast<int>(ParseLevel(c.Level));
  return {log, closer};
}

}  // namespace zentu::logx
