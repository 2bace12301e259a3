// zentu-gendocs: writes zentu.bash, _zentu and zentu.1 into the given directory. The build runs
// it, so the completions and the manual page always follow the command tables.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "tools/gendocs/generators.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "zentu-gendocs: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentu::gendocs;
  if (argc != 2) {
    std::cerr << "usage: zentu-gendocs <output directory>\n";
    return 2;
  }
  try {
    DocModel m = BuildModel();
    std::string dir = argv[1];
    bool ok = WriteFile(dir + "/zentu.bash", BashCompletion(m)) && WriteFile(dir + "/_zentu", ZshCompletion(m)) &&
              WriteFile(dir + "/zentu.1", ManPage(m));
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "zentu-gendocs: " << e.what() << "\n";
    return 1;
  }
}
