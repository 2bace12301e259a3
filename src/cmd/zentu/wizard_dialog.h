// The two questions of the setup wizard: a free answer with a default, and a numbered menu.
// Both read whole lines from one buffered reader; when the input ends before an answer the
// process ends with status 130 and nothing is started.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentu::cli {

class Dialog {
 public:
  Dialog(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Prints "prompt [default]: " (or "prompt: " without a default) and reads one line; the
  // answer without surrounding white space, or the default when it is empty.
  std::string ask(const std::string& prompt, const std::string& def);
  // Prints the title and the numbered labels, then asks for a number from 1 to the number
  // of labels until one is given; the index of the chosen label.
  size_t choose(const std::string& title, const std::vector<std::string>& labels, size_t def);

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace zentu::cli
