// Checks of values that a run would otherwise misread or pass on unchecked: a tunnel's TTL
// and Host header, the display mode, the log settings and a pinned fingerprint. Each check
// gives "" for a good (or empty) value, else the translated reason. The flag tables use them
// as flag checks; the tunnel commands apply them to values from the environment, the
// configuration, project files and profiles before anything connects.
#pragma once

#include <string>

#include "client/config/config.h"
#include "cmd/zentu/cli.h"

namespace zentu::cli {

// A duration with units ("90s", "1h30m", "500ms") or a whole number of seconds, not negative.
std::string ttlProblem(const std::string& text);
// No control characters: a CR or LF would end the header and start another one.
std::string hostHeaderProblem(const std::string& text);
std::string uiProblem(const std::string& mode);
std::string logLevelProblem(const std::string& level);
std::string logFormatProblem(const std::string& format);
// "sha256:" (optional) and 64 hexadecimal digits, colons allowed between them.
std::string fingerprintProblem(const std::string& text);

// The TTL and Host header of a tunnel declared in `source` (a file or a profile); dies with
// the source, the tunnel and the value named.
void checkDeclared(const client::TunnelSpec& tunnel, const std::string& source);
// The display mode and log settings that came from the environment or the configuration file
// (flag values were checked while parsing), and that a log file named by --log-file can be
// written. Dies on the first problem.
void checkRunSettings(const client::Config& config, const Common& common);

}  // namespace zentu::cli
