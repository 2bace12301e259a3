/*
 * Decodes cloud API answers into plain records. Each Decode overload gives decodeInto a lambda
 * that asks a Reader for named members. The Reader keeps the first mismatch and ignores every
 * later read. decodeInto copies into the caller's record only when no error was recorded, so a
 * failed decode leaves `out` untouched. A nested object gets its own Reader, whose error is
 * carried back to the outer one. DecodeNodeList runs the NodeInfo decoder over every element of
 * "nodes".
 */
#include "client/cloud/cloud_records.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace zentu::client {
namespace {

using json = nlohmann::json;

// Reads members of one object, remembering the first mismatch.
class Reader {
 public:
  Reader(const json& v, const char* record) : obj_(v), record_(record) {
    // A non-object fails at construction, for example "json: cannot decode array into TokenSet".
    // Every later lookup then finds nothing.
    if (!v.is_object()) err_ = Error(std::string("json: cannot decode ") + JSONKindWord(v) + " into " + record);
  }

  void str(const char* key, std::string& out) {
    if (const json* v = find(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else mismatch(key, "string");
    }
  }
  void integer(const char* key, int64_t& out) {
    if (const json* v = find(key)) {
      // Accepts signed integers and unsigned ones up to INT64_MAX. A value parsed as floating
      // point, such as 5.0, or an unsigned 2^63, is a mismatch.
      if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)))
        out = v->get<int64_t>();
      else mismatch(key, "integer");
    }
  }
  void number(const char* key, double& out) {
    if (const json* v = find(key)) {
      // Integers are accepted here too. NaN and infinities are refused.
      if (v->is_number() && std::isfinite(v->get<double>())) out = v->get<double>();
      else mismatch(key, "number");
    }
  }
  // A nested object read by `fill`.
  template <class Fill>
  void object(const char* key, Fill fill) {
    if (const json* v = find(key)) {
      // Returning the void result of mismatch records the error and skips fill.
      if (!v->is_object()) return mismatch(key, "object");
      // The inner reader carries the outer record's name, so a nested error reads like `field "id"
      // of TokenSet`.
      Reader inner(*v, record_);
      fill(inner);
      // The inner error is adopted only when the outer reader has none, keeping first-error-wins
      // across nesting.
      if (!err_ && inner.err_) err_ = inner.err_;
    }
  }

  Status status() const { return err_ ? Status(*err_) : Status(); }

 private:
  static std::string JSONKindWord(const json& v) {
    if (v.is_array()) return "array";
    if (v.is_string()) return "string";
    if (v.is_number()) return "number";
    if (v.is_boolean()) return "bool";
    if (v.is_null()) return "null";
    return "value";
  }
  const json* find(const char* key) const {
    // Once an error is recorded, every read becomes a no-op.
    if (err_ || !obj_.is_object()) return nullptr;
    auto it = obj_.find(key);
    // An absent or null member yields nothing, so the field keeps the value it already has.
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void mismatch(const char* key, const char* want) {
    // Only the first mismatch is kept. Later ones are dropped.
    if (!err_) err_ = Error(std::string("json: field \"") + key + "\" of " + record_ + " is not a " + want);
  }

  const json& obj_;
  const char* record_;
  std::optional<Error> err_;
};

template <class Record, class Fill>
Status decodeInto(const json& v, const char* name, Record& out, Fill fill) {
  Reader r(v, name);
  // A fresh record means a successful decode also resets to zero any field that is absent from the
  // JSON, rather than keeping an older value from `out`.
  Record rec;
  fill(r, rec);
  if (auto st = r.status(); !st) return st;
  out = std::move(rec);
  return {};
}

}  // namespace

Status Decode(const json& v, DeviceStart& out) {
  return decodeInto(v, "DeviceStart", out, [](Reader& r, DeviceStart& d) {
    r.str("device_code", d.DeviceCode);
    r.str("user_code", d.UserCode);
    r.str("verification_uri", d.VerificationURI);
    r.str("verification_uri_complete", d.VerificationURIComplete);
    r.integer("expires_in", d.ExpiresIn);
    r.integer("interval", d.Interval);
  });
}

Status Decode(const json& v, TokenSet& out) {
  return decodeInto(v, "TokenSet", out, [](Reader& r, TokenSet& t) {
    r.str("access_token", t.AccessToken);
    r.str("refresh_token", t.RefreshToken);
    r.integer("expires_in", t.ExpiresIn);
    r.integer("client_id", t.ClientID);
    r.object("user", [&](Reader& u) {
      u.integer("id", t.User.ID);
      u.str("email", t.User.Email);
      u.str("plan", t.User.Plan);
    });
  });
}

Status Decode(const json& v, TicketResp& out) {
  return decodeInto(v, "TicketResp", out, [](Reader& r, TicketResp& t) {
    r.str("ticket", t.Ticket);
    r.integer("expires_in", t.ExpiresIn);
    r.object("node", [&](Reader& n) {
      n.str("code", t.Node.Code);
      n.str("name", t.Node.Name);
      n.str("region", t.Node.Region);
      n.str("control_addr", t.Node.ControlAddr);
      n.str("public_host", t.Node.PublicHost);
    });
  });
}

Status Decode(const json& v, Me& out) {
  return decodeInto(v, "Me", out, [](Reader& r, Me& m) {
    r.integer("id", m.ID);
    r.str("email", m.Email);
    r.str("name", m.Name);
    r.str("plan", m.Plan);
  });
}

Status Decode(const json& v, NodeInfo& out) {
  return decodeInto(v, "NodeInfo", out, [](Reader& r, NodeInfo& n) {
    r.str("code", n.Code);
    r.str("name", n.Name);
    r.str("region", n.Region);
    r.str("control_addr", n.ControlAddr);
    r.str("public_host", n.PublicHost);
    r.integer("clients", n.Clients);
    r.integer("tunnels", n.Tunnels);
    r.integer("capacity", n.Capacity);
    r.integer("weight", n.Weight);
    r.number("load", n.Load);
  });
}

Status DecodeNodeList(const json& v, std::vector<NodeInfo>& out) {
  // A missing or null "nodes" gives an empty list, but a non-object answer is an error.
  if (!v.is_object()) return Error("json: the node list is not an object");
  std::vector<NodeInfo> list;
  auto it = v.find("nodes");
  if (it != v.end() && !it->is_null()) {
    if (!it->is_array()) return Error("json: field \"nodes\" is not a list");
    for (const auto& e : *it) {
      NodeInfo n;
      // One bad element fails the whole list, and `out` keeps its earlier contents.
      if (auto st = Decode(e, n); !st) return st;
      list.push_back(std::move(n));
    }
  }
  out = std::move(list);
  return {};
}

}  // namespace zentu::client
