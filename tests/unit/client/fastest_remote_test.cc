// `--remote auto`'s measurement: only self-hosted remotes with an address are probed, and
// the one that answers wins; nothing when none answers.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/cloud/fastest_remote.h"

namespace zentu::client {
namespace {

using boost::asio::ip::tcp;

std::string closedAddr() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

TEST(FastestRemote, OnlyAReachableSelfHostedRemoteWins) {
  boost::asio::io_context io;
  tcp::acceptor open(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));  // the kernel accepts
  Config cfg;
  cfg.Remotes["up"].Server = "127.0.0.1:" + std::to_string(open.local_endpoint().port());
  cfg.Remotes["down"].Server = closedAddr();
  cfg.Remotes["noaddr"];
  cfg.Remotes["sky"].Type = "cloud";
  cfg.Remotes["sky"].Server = cfg.Remotes["up"].Server;  // never probed: a cloud remote
  auto best = FastestSelfHosted(cfg);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->Name, "up");
  EXPECT_GT(best->Rtt.count(), 0);

  cfg.Remotes.erase("up");
  EXPECT_FALSE(FastestSelfHosted(cfg));
}

}  // namespace
}  // namespace zentu::client
