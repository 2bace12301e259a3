/*
 * Encodes each record through an ordered JSON object so keys leave in insertion order, writing
 * optional fields only when set. Decoding parses the text into one object and reads named keys
 * through Fields, which records the first type mismatch and carries on. decodeWith fills a fresh
 * record through a per-type lambda and moves it into out only when every read succeeded, so a
 * failed Decode leaves the caller's record untouched. An envelope keeps its data as raw JSON text,
 * which the caller decodes again into the record its type names.
 */
#include "proto/messages.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace zentu::proto {
namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// Writes optional fields only when they hold something, as the wire tables ask.
void putNonEmpty(ojson& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void putNonZero(ojson& o, const char* key, int64_t v) {
  if (v != 0) o[key] = v;
}
void putTrue(ojson& o, const char* key, bool v) {
  if (v) o[key] = true;
}
void putNonEmpty(ojson& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}

// Reads the fields of one JSON object into a record, remembering the first type mismatch.
class Fields {
 public:
  // Holds a reference to the parsed object, which must outlive this reader; decodeWith and
  // Decode(Envelope) keep both in one scope.
  explicit Fields(const json& obj) : obj_(obj) {}

  void str(const char* key, std::string& out) {
    const json* v = find(key);
    if (!v) return;
    // On a mismatch out keeps its value; the failure only shows in status().
    if (!v->is_string()) return mismatch(key, "string");
    out = v->get<std::string>();
  }
  void boolean(const char* key, bool& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return mismatch(key, "bool");
    out = v->get<bool>();
  }
  template <class Int>
  void integer(const char* key, Int& out) {
    const json* v = find(key);
    if (!v) return;
    // Non-negative JSON integers are stored unsigned and take this branch, and only here can
    // values above the int64 range arrive. For TTLSeconds, 18446744073709551615 exceeds the int64
    // maximum and is refused as out of range.
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return mismatch(key, "integer in range");
      out = static_cast<Int>(u);
      return;
    }
    // Floats such as 1.5, strings and booleans stop here; negative values are then checked against
    // both bounds of Int.
    if (!v->is_number_integer()) return mismatch(key, "integer");
    int64_t i = v->get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
      return mismatch(key, "integer in range");
    out = static_cast<Int>(i);
  }
  void strings(const char* key, std::vector<std::string>& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return mismatch(key, "list of strings");
    std::vector<std::string> list;
    for (const auto& e : *v) {
      // A null element becomes an empty string. Any other non-string element refuses the whole
      // list, and out keeps its previous contents.
      if (e.is_null()) {
        list.emplace_back();
        continue;
      }
      if (!e.is_string()) return mismatch(key, "list of strings");
      list.push_back(e.get<std::string>());
    }
    out = std::move(list);
  }

  Status status() const { return err_ ? Status(*err_) : Status(); }

 private:
  // Absent and null both leave the zero value.
  const json* find(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void mismatch(const char* key, const char* want) {
    // Only the first mismatch is kept, so the error names the earliest bad field in the lambda's
    // reading order.
    if (!err_) err_ = Error(std::string("json: field \"") + key + "\" is not a " + want);
  }

  const json& obj_;
  std::optional<Error> err_;
};

// Parses text that must hold one JSON object. Invalid UTF-8 is replaced first, so a peer's
// stray byte costs a character rather than the whole message.
Result<json> parseObject(std::string_view text) {
  std::string fixed;
  if (!ValidUtf8(text)) {
    // Rebuilt only when invalid: each step appends what DecodeUtf8 yields and moves on by the n
    // bytes it reports consuming.
    for (size_t i = 0; i < text.size();) {
      size_t n = 0;
      AppendUtf8(fixed, DecodeUtf8(text, i, &n));
      i += n;
    }
    text = fixed;
  }
  // Parsing does not throw; malformed text comes back as a discarded value and becomes an error
  // below.
  json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Error("json: invalid JSON text");
  if (!v.is_object()) return Error("json: not an object");
  return v;
}

template <class Record, class Fill>
Status decodeWith(std::string_view text, Record& out, Fill fill) {
  auto obj = parseObject(text);
  if (!obj) return obj.error();
  // Starting from a fresh record means keys missing from the text end at their defaults, not at
  // whatever out held before.
  Record r;
  Fields f(*obj);
  fill(f, r);
  if (auto st = f.status(); !st) return st;
  out = std::move(r);
  return {};
}

}  // namespace

std::string Encode(const Envelope& v) {
  // Built by hand rather than through a JSON object, so Data is spliced in as it stands without
  // being parsed again; "type" always comes first.
  std::string out = "{\"type\":";
  AppendJSONQuote(out, v.Type);
  if (!v.Data.empty()) {
    out += ",\"data\":";
    out += v.Data;  // already JSON text, embedded unchanged
  }
  out += '}';
  return out;
}

std::string Encode(const Hello& v) {
  ojson o;
  // These five keys are written even when empty; only capabilities is optional.
  o["proto_version"] = v.ProtoVersion;
  o["client_version"] = v.ClientVersion;
  o["os"] = v.OS;
  o["hostname"] = v.Hostname;
  o["token"] = v.Token;
  putNonEmpty(o, "capabilities", v.Capabilities);
  return JSONText(o);
}

std::string Encode(const HelloReply& v) {
  ojson o;
  o["ok"] = v.OK;
  putNonEmpty(o, "error_code", v.ErrorCode);
  putNonEmpty(o, "error", v.Error);
  putNonEmpty(o, "server_uid", v.ServerUID);
  putNonEmpty(o, "server_version", v.ServerVersion);
  putNonEmpty(o, "expose_mode", v.ExposeMode);
  putNonEmpty(o, "public_host", v.PublicHost);
  putNonEmpty(o, "client_id", v.ClientID);
  return JSONText(o);
}

std::string Encode(const NewTunnel& v) {
  ojson o;
  o["name"] = v.Name;
  o["proto"] = v.Proto;
  putNonEmpty(o, "subdomain", v.Subdomain);
  putNonZero(o, "remote_port", v.RemotePort);
  putNonEmpty(o, "url", v.URL);
  putTrue(o, "tls_passthrough", v.TLSPassthrough);
  putNonEmpty(o, "basic_auth", v.BasicAuth);
  putNonEmpty(o, "ip_policy", v.IPPolicy);
  putNonEmpty(o, "allow_ips", v.AllowIPs);
  putNonZero(o, "ttl_seconds", v.TTLSeconds);
  putNonEmpty(o, "custom_domain", v.CustomDomain);
  putTrue(o, "global", v.Global);
  return JSONText(o);
}

std::string Encode(const TunnelReply& v) {
  ojson o;
  o["ok"] = v.OK;
  putNonEmpty(o, "error_code", v.ErrorCode);
  putNonEmpty(o, "error", v.Error);
  putNonEmpty(o, "tunnel_id", v.TunnelID);
  putNonEmpty(o, "name", v.Name);
  putNonEmpty(o, "public_url", v.PublicURL);
  putNonZero(o, "remote_port", v.RemotePort);
  return JSONText(o);
}

std::string Encode(const TunnelClosed& v) {
  ojson o;
  // Unlike the reply records, every key here is always written, even when empty.
  o["tunnel_id"] = v.TunnelID;
  o["name"] = v.Name;
  o["reason"] = v.Reason;
  return JSONText(o);
}

std::string Encode(const Kick& v) {
  ojson o;
  o["reason"] = v.Reason;
  return JSONText(o);
}

std::string Encode(const StreamHeader& v) {
  ojson o;
  o["tunnel_id"] = v.TunnelID;
  putNonEmpty(o, "remote_ip", v.RemoteIP);
  return JSONText(o);
}

Status Decode(std::string_view text, Envelope& out) {
  auto obj = parseObject(text);
  if (!obj) return obj.error();
  Envelope e;
  Fields f(*obj);
  f.str("type", e.Type);
  if (auto st = f.status(); !st) return st;
  // data is serialized again with dump, so Data is compact whatever the input's spacing. A data of
  // null becomes the text null, which the record decoders then refuse as not an object.
  if (auto it = obj->find("data"); it != obj->end()) e.Data = it->dump();
  out = std::move(e);
  return {};
}

Status Decode(std::string_view text, Hello& out) {
  return decodeWith(text, out, [](Fields& f, Hello& r) {
    f.integer("proto_version", r.ProtoVersion);
    f.str("client_version", r.ClientVersion);
    f.str("os", r.OS);
    f.str("hostname", r.Hostname);
    f.str("token", r.Token);
    f.strings("capabilities", r.Capabilities);
  });
}

Status Decode(std::string_view text, HelloReply& out) {
  return decodeWith(text, out, [](Fields& f, HelloReply& r) {
    f.boolean("ok", r.OK);
    f.str("error_code", r.ErrorCode);
    f.str("error", r.Error);
    f.str("server_uid", r.ServerUID);
    f.str("server_version", r.ServerVersion);
    f.str("expose_mode", r.ExposeMode);
    f.str("public_host", r.PublicHost);
    f.str("client_id", r.ClientID);
  });
}

Status Decode(std::string_view text, NewTunnel& out) {
  return decodeWith(text, out, [](Fields& f, NewTunnel& r) {
    f.str("name", r.Name);
    f.str("proto", r.Proto);
    f.str("subdomain", r.Subdomain);
    f.integer("remote_port", r.RemotePort);
    f.str("url", r.URL);
    f.boolean("tls_passthrough", r.TLSPassthrough);
    f.str("basic_auth", r.BasicAuth);
    f.str("ip_policy", r.IPPolicy);
    f.strings("allow_ips", r.AllowIPs);
    f.integer("ttl_seconds", r.TTLSeconds);
    f.str("custom_domain", r.CustomDomain);
    f.boolean("global", r.Global);
  });
}

Status Decode(std::string_view text, TunnelReply& out) {
  return decodeWith(text, out, [](Fields& f, TunnelReply& r) {
    f.boolean("ok", r.OK);
    f.str("error_code", r.ErrorCode);
    f.str("error", r.Error);
    f.str("tunnel_id", r.TunnelID);
    f.str("name", r.Name);
    f.str("public_url", r.PublicURL);
    f.integer("remote_port", r.RemotePort);
  });
}

Status Decode(std::string_view text, TunnelClosed& out) {
  return decodeWith(text, out, [](Fields& f, TunnelClosed& r) {
    f.str("tunnel_id", r.TunnelID);
    f.str("name", r.Name);
    f.str("reason", r.Reason);
  });
}

Status Decode(std::string_view text, Kick& out) {
  return decodeWith(text, out, [](Fields& f, Kick& r) { f.str("reason", r.Reason); });
}

Status Decode(std::string_view text, StreamHeader& out) {
  return decodeWith(text, out, [](Fields& f, StreamHeader& r) {
    f.str("tunnel_id", r.TunnelID);
    f.str("remote_ip", r.RemoteIP);
  });
}

// An empty data leaves out the "data" key, so the line carries only its type.
std::string Wrap(std::string_view type) { return WrapRaw(type, {}); }

std::string WrapRaw(std::string_view type, std::string_view data) {
  std::string line = Encode(Envelope{std::string(type), std::string(data)});
  // The single line feed ends the line where a LineBuffer on the other side splits it.
  line += '\n';
  return line;
}

}  // namespace zentu::proto
