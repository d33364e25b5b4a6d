// vesperine-info [MODULE]: what a host learns of the effect module. It needs nothing but the
// development host, so it runs on Windows too, where it reads the descriptor from the DLL's
// resource.
#include <cstdio>
#include <string>

#include "cli/ModuleInfo.h"

int main(int argc, char** argv) {
  using namespace vesperine;
  if (argc > 2) {
    std::fprintf(stderr, "usage: vesperine-info [MODULE]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : devhost::DefaultModulePath();
  std::string error;
  auto session = cli::KeyerSession::Open(path, &error);
  if (session == nullptr) {
    std::fprintf(stderr, "vesperine-info: %s\n", error.c_str());
    return 1;
  }
  cli::PrintModuleInfo(*session, stdout);
  return 0;
}
