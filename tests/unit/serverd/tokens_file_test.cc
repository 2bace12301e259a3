// The tokens file: tokens are stored only as hashes, found again by the token, and a client can
// be added and revoked; malformed lines are reported by number.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "cmd/zentu-server/tokens_file.h"

namespace zentu::serverd {
namespace {

// Adds two clients and checks that the file holds a name and hash line but not the token itself.
// Both tokens are then looked up and one is revoked. A second add for the same name, a name with a
// space and a second revoke all fail.
TEST(TokensFile, AddLookupRevoke) {
  std::string path = ::testing::TempDir() + "/tokens-" + std::to_string(::getpid());
  std::remove(path.c_str());
  auto alice = AddToken(path, "alice");
  ASSERT_TRUE(alice) << alice.error().text();
  auto bob = AddToken(path, "bob");
  ASSERT_TRUE(bob);
  EXPECT_FALSE(AddToken(path, "alice")) << "a name has one token";
  EXPECT_FALSE(AddToken(path, "no spaces"));

  // The raw token must not appear in the file, while its hash text follows the name on the
  // client's line.
  std::string text = ReadFile(path).value();
  EXPECT_EQ(text.find(*alice), std::string::npos);
  EXPECT_NE(text.find("alice " + TokenHashText(*alice)), std::string::npos);

  auto book = TokenBook::Load(path).value();
  EXPECT_EQ(book.Lookup(*alice), "alice");
  EXPECT_EQ(book.Lookup(*bob), "bob");
  EXPECT_EQ(book.Lookup("zts_guess"), std::nullopt);

  ASSERT_TRUE(RevokeToken(path, "alice"));
  EXPECT_FALSE(RevokeToken(path, "alice"));
  // Loads the book from the file again, so the lookups see the revoke.
  book = TokenBook::Load(path).value();
  EXPECT_EQ(book.Lookup(*alice), std::nullopt);
  EXPECT_EQ(book.Lookup(*bob), "bob");
  std::remove(path.c_str());
}

TEST(TokensFile, MalformedLinesAreNamed) {
  std::string ok = TokenHashText("x");
  struct Case {
    std::string text, error;
  } cases[] = {
      {"# comment\n\nalice\n", "line 3: want NAME sha256:HEX"},
      {"alice md5:00\n", "line 1: the hash must start with sha256:"},
      {"alice sha256:abc\n", "line 1: the hash must be 64 hex digits"},
      {"alice " + ok + "\nalice " + ok + "\n", "line 2: client alice is listed twice"},
      {"a/b " + ok + "\n", "line 1: not a client name"},
  };
  for (const auto& k : cases) {
    auto b = TokenBook::Parse(k.text);
    ASSERT_FALSE(b) << k.text;
    EXPECT_TRUE(b.error().text().starts_with(k.error)) << b.error().text();
  }
}

}  // namespace
}  // namespace zentu::serverd
