// The records of the tunnel-server protocol: the envelope of every control line, the message
// records it carries, and the header line at the head of each data stream. The session code
// of the client and the local test server both encode and decode through this file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentu::proto {

inline constexpr int kProtoVersion = 1;

// Message types on the control stream.
inline constexpr std::string_view kHello = "hello";
inline constexpr std::string_view kHelloReply = "hello_reply";
inline constexpr std::string_view kNewTunnel = "new_tunnel";
inline constexpr std::string_view kTunnelReply = "tunnel_reply";
inline constexpr std::string_view kTunnelClosed = "tunnel_closed";
inline constexpr std::string_view kKick = "kick";

// One control line. Data is the raw JSON text of the record ("" when the line had none).
struct Envelope {
  std::string Type;
  std::string Data;
};

struct Hello {
  int ProtoVersion = 0;
  std::string ClientVersion;
  std::string OS;
  std::string Hostname;  // written even when empty
  std::string Token;
  std::vector<std::string> Capabilities;  // left out when empty
};

struct HelloReply {
  bool OK = false;
  std::string ErrorCode;
  std::string Error;
  std::string ServerUID;
  std::string ServerVersion;
  std::string ExposeMode;
  std::string PublicHost;
  std::string ClientID;
};

struct NewTunnel {
  std::string Name;
  std::string Proto;
  std::string Subdomain;
  int RemotePort = 0;
  std::string URL;
  bool TLSPassthrough = false;
  std::string BasicAuth;
  std::string IPPolicy;
  std::vector<std::string> AllowIPs;
  int64_t TTLSeconds = 0;
  std::string CustomDomain;
  bool Global = false;
};

struct TunnelReply {
  bool OK = false;
  std::string ErrorCode;
  std::string Error;
  std::string TunnelID;
  std::string Name;
  std::string PublicURL;
  int RemotePort = 0;
};

struct TunnelClosed {
  std::string TunnelID;
  std::string Name;
  std::string Reason;
};

struct Kick {
  std::string Reason;
};

// First line of every data stream; a bare record, not an envelope.
struct StreamHeader {
  std::string TunnelID;
  std::string RemoteIP;
};

// Compact JSON text of a record: keys in wire order, empty optional fields left out, the
// program's escaping rules.
std::string Encode(const Envelope& v);
std::string Encode(const Hello& v);
std::string Encode(const HelloReply& v);
std::string Encode(const NewTunnel& v);
std::string Encode(const TunnelReply& v);
std::string Encode(const TunnelClosed& v);
std::string Encode(const Kick& v);
std::string Encode(const StreamHeader& v);

// Parses JSON text into a record. Absent keys and null values keep the zero value, unknown
// keys are ignored; a value of the wrong type, or text that is not a JSON object, is an
// error. Invalid UTF-8 decodes as U+FFFD rather than failing.
Status Decode(std::string_view text, Envelope& out);
Status Decode(std::string_view text, Hello& out);
Status Decode(std::string_view text, HelloReply& out);
Status Decode(std::string_view text, NewTunnel& out);
Status Decode(std::string_view text, TunnelReply& out);
Status Decode(std::string_view text, TunnelClosed& out);
Status Decode(std::string_view text, Kick& out);
Status Decode(std::string_view text, StreamHeader& out);

// One complete control line: the envelope and one line feed. WrapRaw takes the data as JSON
// text (empty: no "data" key).
std::string Wrap(std::string_view type);
std::string WrapRaw(std::string_view type, std::string_view data);
template <class Record>
std::string Wrap(std::string_view type, const Record& record) {
  return WrapRaw(type, Encode(record));
}

}  // namespace zentu::proto
