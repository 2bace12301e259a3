// The run's structured logger: one line per record (text or JSON, see encoder.h) written to
// the rotating log file and optionally a standard-error writer. Shared by every task of a run;
// copies and derived loggers (With) share the outputs, and whole lines never interleave.
//
//   auto [log, closeLog] = logx::New(config.Log, nullptr);
//   logx::Logger rlog = log.With("remote", remote.Name);
//   rlog.Info("tunnel.ready", {{"name", t.Name}, {"url", url}});
//   if (rlog.Enabled(logx::Level::Debug)) rlog.Debug("stream.open", {{"from", describe(s)}});
//   closeLog();
#pragma once

#include <climits>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "logx/attr.h"
#include "logx/config.h"
#include "logx/encoder.h"
#include "logx/level.h"
#include "logx/writer.h"

namespace zentu::logx {

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;

  // Cheap check so callers can skip building costly attributes.
  bool Enabled(Level level) const { return static_cast<int>(level) >= minLevel_; }

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    if (Enabled(level)) write(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  // For attributes gathered at run time.
  void LogAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) const {
    if (Enabled(level)) write(level, msg, attrs);
  }
  void Trace(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Trace, msg, attrs); }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Error, msg, attrs); }

  // A logger that adds these attributes to every record, after the record's time, level and
  // message and before the record's own attributes.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger With(std::string_view key, const Value& value) const;

  // Gathers the records written to this logger's outputs (through any logger that shares
  // them) until the returned hold is dropped, then writes them in one piece: for the bursts
  // of records of one turn of an event loop. Holds may overlap; the records go out when the
  // last one is dropped, or at once when 64 KiB have gathered. Null for a discarding logger.
  std::shared_ptr<void> Hold() const;

 private:
  struct Sink;
  friend std::pair<Logger, std::function<void()>> New(const Config&, std::shared_ptr<Writer>);

  void write(Level level, std::string_view msg, std::span<const Attr> attrs) const;

  std::shared_ptr<Sink> sink_;
  int minLevel_ = INT_MAX;
  std::string fixed_;  // attributes of With, already encoded
};

// Called once at the end of a run: writes the records still held (see Hold) and closes the
// log file.
using Closer = std::function<void()>;

// Builds the run's logger from the log settings. Outputs: the rotating file when the settings
// name one, then `stderrWriter` when config.Stderr is set and a writer is given; with neither
// every record is discarded. Never fails: an unusable file makes records vanish silently.
std::pair<Logger, Closer> New(const Config& config, std::shared_ptr<Writer> stderrWriter);

}  // namespace zentu::logx
