/*
 * Checks that the events log stores each received line verbatim, with the one exception that a
 * non-empty token value becomes "[hidden]". The check covers both the raw line and the parsed data
 * the log shows, while an empty token stays as it was.
 */
#include "events_log.h"

#include <gtest/gtest.h>

namespace zentu::devserver {
namespace {

TEST(EventsLog, KeepsTheLineAsReceivedButHidesTheToken) {
  EventsLog log;
  log.Add("hello", "c-1", "127.0.0.1",
          R"({"type":"hello","data":{"proto_version":1,"os":"linux","token":"s3cr\"et","capabilities":[]}})");
  log.Add("new_tunnel", "c-1", "127.0.0.1", R"({"type":"new_tunnel","data":{"name":"web","token":""}})");
  std::string text = log.Text();
  // The token holds an escaped quote, so no part of it may survive; the masking must cover the
  // whole JSON string, not stop at the backslash.
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("line":"{\"type\":\"hello\",\"data\":{\"proto_version\":1,\"os\":\"linux\",\"token\":\"[hidden]\",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("data":{"proto_version":1,"os":"linux","token":"[hidden]","capabilities":[]})"), std::string::npos);
  EXPECT_NE(text.find(R"("data":{"name":"web","token":""})"), std::string::npos) << "an empty value is no secret";
}

}  // namespace
}  // namespace zentu::devserver
