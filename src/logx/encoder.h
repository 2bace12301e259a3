// The two line encodings of log records. Text:
//   time=2024-05-01T12:00:00.123+02:00 level=INFO msg=tunnel.ready name=web url=https://...
// JSON:
//   {"time":"2024-05-01T12:00:00.123456+02:00","level":"INFO","msg":"tunnel.ready","name":"web"}
// Durations are written in the compact form ("1.5s") in both, as a string in JSON.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "logx/attr.h"
#include "logx/level.h"

namespace zentu::logx {

enum class Format { Text, JSON };

// Appends one attribute: " key=value" for text, `,"key":value` for JSON. The logger keeps
// the attributes of derived loggers pre-encoded this way.
void AppendAttr(std::string& out, Format format, const Attr& attr);

// Appends a whole record line, ending in '\n'. `fixed` is pre-encoded by AppendAttr and goes
// before `attrs`.
void AppendRecord(std::string& out, Format format, SysTime t, Level level, std::string_view msg,
                  std::string_view fixed, std::span<const Attr> attrs);

}  // namespace zentu::logx
