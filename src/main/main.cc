// The entry: gathers the arguments, the environment and the two streams and
// hands them to the dispatch, whose result is the exit status.
#include <iostream>
#include <string>
#include <vector>

#include "main/commands.h"

int main(int argc, char** argv) {
  // Standard output is buffered (a long listing must not cost a system call
  // per line); standard error stays unbuffered and is tied to standard
  // output, so whatever was printed before an error line comes out first.
  std::ios::sync_with_stdio(false);
  std::cerr.tie(&std::cout);

  std::vector<std::string> args(argv, argv + argc);
  const lintrace::Environment env = lintrace::Environment::FromProcess();
  lintrace::Context ctx{.args = args, .env = env, .out = std::cout, .err = std::cerr};
  const int status = lintrace::runMain(ctx);
  std::cout.flush();
  return status;
}
