/*
 * Checks that YamlScalar leaves a string plain when YAML would read it back unchanged, and
 * otherwise double-quotes and escapes it. Every output must parse back through ParseYaml and
 * YamlReader to the input. YamlWriter must lay out nested mappings, lists and empty blocks with
 * two-space indents.
 */
#include "client/config/yaml_writer.h"

#include <gtest/gtest.h>

#include "client/config/yaml_reader.h"

namespace zentu::client {
namespace {

// Quoting applies to anything YAML would resolve to a number, boolean, null or date, and to
// leading indicators, ': ', ' #', a trailing colon or a leading space. Inner double quotes and
// backslashes stay plain. Control and separator characters are escaped, and an invalid UTF-8 byte
// becomes U+FFFD without quotes.
TEST(YamlScalar, QuotesOnlyWhatWouldReadBackDifferently) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"host.example:7000", "host.example:7000"},
      {"127.0.0.1:7000", "127.0.0.1:7000"},
      {"sha256:ab", "sha256:ab"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"a#b", "a#b"},
      {"héllo wörld", "héllo wörld"},
      {"", "\"\""},
      {"3000", "\"3000\""},
      {"-1.5e3", "\"-1.5e3\""},
      {"0x1F", "\"0x1F\""},
      {"1:30", "\"1:30\""},
      {".inf", "\".inf\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"2024-01-02", "\"2024-01-02\""},
      {"- item", "\"- item\""},
      {"@name", "\"@name\""},
      {"key: value", "\"key: value\""},
      {"a #comment", "\"a #comment\""},
      {"ends:", "\"ends:\""},
      {" lead", "\" lead\""},
      {"say \"hi\"\\", "say \"hi\"\\"},
      {"'q'", "\"'q'\""},
      {"tab\there", "\"tab\\there\""},
      {"l1\nl2\r", "\"l1\\nl2\\r\""},
      {"bell\x07", "\"bell\\x07\""},
      {"nbsp\u00a0", "\"nbsp\\xa0\""},
      {"line\u2028sep", "\"line\\u2028sep\""},
      {"bad\xff", "bad\xef\xbf\xbd"},  // no way to carry the byte: U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(YamlScalar(c.in), c.want) << c.in;
}

// A round trip through the real parser, adding inputs not in the table above, such as octal,
// underscores, flow indicators, anchors, tags and a full timestamp.
TEST(YamlScalar, EveryFormReadsBackAsTheSameString) {
  const std::string cases[] = {
      "plain", "", "3000", "0o17", "1_000", "+12", "yes", "y", "NULL", "<<", "=", "- a", "? x", ": x",
      "a: b", "x #y", "'", "\"", "\\", "[a", "{b", "*ref", "&anchor", "!tag", "|", ">", "%", "`",
      " both ", "a\tb", "\n", "\x01\x1f\x7f", "\u0085\u2028\ufeff", "😀", "é:é", "2001-12-14t21:59:43.10-05:00",
  };
  for (const std::string& s : cases) {
    std::string text = "k: " + YamlScalar(s) + "\n";
    Result<YAML::Node> node = ParseYaml(text);
    ASSERT_TRUE(node.ok()) << text << node.error().text();
    std::string got = "<unset>";
    YamlReader r;
    r.String((*node)["k"], "k", &got);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // A null reads as "no value": the writer must never produce one for a string.
    EXPECT_FALSE((*node)["k"].IsNull()) << text;
    EXPECT_EQ(got, s) << text;
  }
}

// Begin opens a nested mapping and End closes it; a mapping or list with nothing in it is written
// inline as {} or [] on its key's line.
TEST(YamlWriter, NestedBlocksListsAndEmptyMappings) {
  YamlWriter w;
  w.String("name", "x");
  w.Begin("outer");
  w.Begin("empty");
  w.End();
  w.Begin("inner");
  w.Int("count", -3);
  w.List("items", {"a", "b c"});
  w.List("none", {});
  w.End();
  w.End();
  w.Begin("nothing");
  w.End();
  w.Bool("last", false);
  EXPECT_EQ(w.text(),
            "name: x\n"
            "outer:\n"
            "  empty: {}\n"
            "  inner:\n"
            "    count: -3\n"
            "    items:\n"
            "      - a\n"
            "      - b c\n"
            "    none: []\n"
            "nothing: {}\n"
            "last: false\n");
}

}  // namespace
}  // namespace zentu::client
