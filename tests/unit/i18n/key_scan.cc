/*
 * A small C++ lexer turns source text into identifiers, decoded string literals and punctuation,
 * skipping whitespace, comments, numbers and character literals while counting lines. ScanKeys
 * walks those tokens for calls of T or N whose first argument is a string literal, possibly
 * several adjacent ones joined. ScanLiterals returns every run of adjacent literals. ScanTree
 * collects the .h, .cc, .hpp and .cpp files under the given roots, sorts their paths and runs the
 * chosen scanner on each file, so every result carries its file and line.
 */
#include "key_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zentu::i18n {
namespace {

// Text holds the identifier, the decoded literal bytes or the punctuation; line counts from 1.
struct Token {
  enum Kind { Ident, String, Punct } kind;
  std::string text;  // identifier, decoded literal, or punctuation
  int line;
};

// Encodes a code point as one to four UTF-8 bytes, for example 0xE9 as 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 for a non-hex character, which the escape loops use as their stop condition.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_, ++i_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i_;
      } else if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        // An unterminated block comment runs to the end of the input; countLines keeps later line
        // numbers right across its newlines.
        size_t end = s_.find("*/", i_ + 2);
        end = end == std::string_view::npos ? s_.size() : end + 2;
        countLines(i_, end);
        i_ = end;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        std::string word(s_.substr(start, i_ - start));
        bool quote = i_ < s_.size() && s_[i_] == '"';
        // A raw-string prefix counts only when the quote follows it directly; such literals keep
        // their bytes with no escape decoding.
        if (quote && (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
          out.push_back({Token::String, rawString(), line_});
        } else if (quote && (word == "u8" || word == "u" || word == "U" || word == "L")) {
          out.push_back({Token::String, quoted('"'), line_});
        } else if (i_ < s_.size() && s_[i_] == '\'' && (word == "u8" || word == "u" || word == "U" || word == "L")) {
          quoted('\'');
        } else {
          // Any other word, including a prefix not followed by a quote, is an identifier.
          out.push_back({Token::Ident, word, line_});
        }
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // A number, including digit separators (1'000) that would look like a character literal.
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                                  s_[i_] == '\'' || s_[i_] == '_'))
          ++i_;
      } else if (c == '"') {
        int line = line_;
        out.push_back({Token::String, quoted('"'), line});
      } else if (c == '\'') {
        // Character literals are skipped so that '"' does not start a string token.
        quoted('\'');
      } else {
        std::string_view two = s_.substr(i_, 2);
        // "::" and "->" stay single tokens because ScanKeys looks for them just before T.
        if (two == "::" || two == "->") {
          out.push_back({Token::Punct, std::string(two), line_});
          i_ += 2;
        } else {
          out.push_back({Token::Punct, std::string(1, c), line_});
          ++i_;
        }
      }
    }
    return out;
  }

 private:
  void countLines(size_t from, size_t to) { line_ += static_cast<int>(std::count(s_.begin() + from, s_.begin() + to, '\n')); }

  // s_[i_] is the opening quote; decodes up to the closing one.
  std::string quoted(char q) {
    std::string out;
    ++i_;
    // The loop stops at a newline, so an unterminated literal ends at its line and the newline is
    // still counted by run.
    while (i_ < s_.size() && s_[i_] != q && s_[i_] != '\n') {
      if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
        out += s_[i_++];
        continue;
      }
      char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': {
          unsigned v = 0;
          while (i_ < s_.size() && hexValue(s_[i_]) >= 0) v = v * 16 + static_cast<unsigned>(hexValue(s_[i_++]));
          out += static_cast<char>(v & 0xFF);
          break;
        }
        case 'u':
        case 'U': {
          uint32_t cp = 0;
          for (int n = e == 'u' ? 4 : 8; n > 0 && i_ < s_.size() && hexValue(s_[i_]) >= 0; --n)
            cp = cp * 16 + static_cast<uint32_t>(hexValue(s_[i_++]));
          appendUtf8(out, cp);
          break;
        }
        default:
          // An octal escape takes up to three digits, for example \101 gives 'A'.
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int n = 1; n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++n)
              v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;  // \" \' \\ \?
          }
      }
    }
    if (i_ < s_.size() && s_[i_] == q) ++i_;
    skipSuffix();
    return out;
  }

  // s_[i_] is the quote of R"delim( ... )delim".
  std::string rawString() {
    // The delimiter is the text between the quote and '(', so R"x(a)x" ends at )x" and yields "a".
    size_t open = s_.find('(', i_);
    if (open == std::string_view::npos) {
      i_ = s_.size();
      return "";
    }
    std::string close = ")" + std::string(s_.substr(i_ + 1, open - i_ - 1)) + "\"";
    size_t end = s_.find(close, open + 1);
    // An unterminated raw string runs to the end of the input.
    if (end == std::string_view::npos) end = s_.size();
    std::string value(s_.substr(open + 1, end - open - 1));
    size_t next = std::min(s_.size(), end + close.size());
    // Raw strings can span lines, so their newlines are added to the line count.
    countLines(i_, next);
    i_ = next;
    skipSuffix();
    return value;
  }

  // A user-defined literal suffix ("text"sv) belongs to the literal.
  void skipSuffix() {
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

// Out-of-range indexes return false, so lookahead past the last token is safe.
bool isPunct(const std::vector<Token>& t, size_t i, std::string_view p) {
  return i < t.size() && t[i].kind == Token::Punct && t[i].text == p;
}

}  // namespace

std::vector<SourceKey> ScanKeys(std::string_view source, const std::string& file) {
  std::vector<Token> t = Lexer(source).run();
  std::vector<SourceKey> keys;
  // The bound guarantees that t[i + 2], the first argument token, exists.
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind != Token::Ident || (t[i].text != "T" && t[i].text != "N") || !isPunct(t, i + 1, "(")) continue;
    // Member calls such as obj.T( or p->N( are not this module's functions.
    if (i > 0 && (isPunct(t, i - 1, ".") || isPunct(t, i - 1, "->"))) continue;
    // Qualified calls count only when they name this module: i18n::T, zentu::i18n::N.
    if (i > 0 && isPunct(t, i - 1, "::") && !(i > 1 && t[i - 2].kind == Token::Ident && t[i - 2].text == "i18n"))
      continue;
    size_t j = i + 2;
    // A call whose first argument is not a literal, such as T(name), is skipped.
    if (t[j].kind != Token::String) continue;
    SourceKey key{"", file, t[j].line};
    // Adjacent literals join as the compiler joins them: T("a" "b") yields the key "ab".
    for (; j < t.size() && t[j].kind == Token::String; ++j) key.key += t[j].text;
    // The literal must be the whole first argument; in T("a" + x) the '+' after it makes the call
    // count for nothing.
    if (isPunct(t, j, ",") || isPunct(t, j, ")")) keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<SourceKey> ScanLiterals(std::string_view source, const std::string& file) {
  std::vector<Token> t = Lexer(source).run();
  std::vector<SourceKey> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::String) continue;
    SourceKey lit{"", file, t[i].line};
    // A run of adjacent literals becomes one entry at the line of its first literal.
    for (; i < t.size() && t[i].kind == Token::String; ++i) lit.key += t[i].text;
    out.push_back(std::move(lit));
  }
  return out;
}

std::vector<SourceKey> ScanTree(const std::vector<std::string>& roots, Scanner scan) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& root : roots) {
    std::error_code ec;
    // A missing root is skipped, and errors are reported through ec rather than thrown.
    if (!fs::is_directory(root, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
      std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cc" || ext == ".hpp" || ext == ".cpp"))
        files.push_back(entry.path().string());
    }
  }
  // Sorting makes the order of results independent of directory iteration order.
  std::sort(files.begin(), files.end());
  std::vector<SourceKey> keys;
  for (const std::string& path : files) {
    // Binary mode keeps the bytes unchanged, so the lexer sees the file exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    for (SourceKey& k : scan(buf.str(), path)) keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace zentu::i18n
