/*
 * Checks ClassifyControlLine over a table of well-formed, malformed and unknown lines; it turns
 * one control-channel JSON line into a message kind and its detail. The expected kinds show that a
 * reply or closed message whose data is missing or of the wrong type is ignored. A kick stays a
 * kick even then, with an empty reason. Non-JSON, empty and unknown-type lines are ignored.
 */
#include "proto/control.h"

#include <gtest/gtest.h>

namespace zentu::proto {
namespace {

using Kind = ControlMsg::Kind;

TEST(Control, ClassifiesLines) {
  struct Case {
    std::string line;
    Kind kind;
    std::string detail;  // reply's tunnel id / error, closed name, or kick reason
  } cases[] = {
      {R"({"type":"tunnel_reply","data":{"ok":true,"tunnel_id":"t1"}})", Kind::Reply, "t1"},
      {R"({"type":"tunnel_reply","data":{"ok":false,"error":"taken"}})", Kind::Reply, "taken"},
      {R"({"type":"tunnel_reply"})", Kind::Ignore, ""},
      {R"({"type":"tunnel_reply","data":"x"})", Kind::Ignore, ""},
      {R"({"type":"tunnel_reply","data":{"ok":"true"}})", Kind::Ignore, ""},
      {R"({"type":"tunnel_closed","data":{"tunnel_id":"t1","name":"web","reason":"ttl"}})", Kind::Closed, "web"},
      {R"({"type":"tunnel_closed","data":[]})", Kind::Ignore, ""},
      {R"({"type":"kick","data":{"reason":"banned"}})", Kind::Kick, "banned"},
      {R"({"type":"kick"})", Kind::Kick, ""},
      {R"({"type":"kick","data":[1,2]})", Kind::Kick, ""},
      {R"({"type":"kick","data":{"reason":7}})", Kind::Kick, ""},
      {R"({"type":"hello_reply","data":{"ok":true}})", Kind::Ignore, ""},
      {R"({"type":"surprise","data":{}})", Kind::Ignore, ""},
      {R"({"type":5})", Kind::Ignore, ""},
      {"garbage", Kind::Ignore, ""},
      {"", Kind::Ignore, ""},
  };
  for (const auto& c : cases) {
    ControlMsg m = ClassifyControlLine(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    std::string detail;
    // Only the field that belongs to the kind is read. A reply gives its tunnel id on success and
    // its error otherwise.
    if (m.kind == Kind::Reply) detail = m.reply.OK ? m.reply.TunnelID : m.reply.Error;
    if (m.kind == Kind::Closed) detail = m.closed.Name;
    if (m.kind == Kind::Kick) detail = m.kickReason;
    EXPECT_EQ(detail, c.detail) << c.line;
  }
}

}  // namespace
}  // namespace zentu::proto
