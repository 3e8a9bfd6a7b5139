// lintrace-graph: draws the lineage graph that `lintrace lineage -format json`
// prints, as Graphviz DOT or as a Mermaid flowchart.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/output.h"
#include "graph/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // The picture's write errors are kept and reported once it is written,
  // in the same words and statuses as lintrace's.
  lintrace::FdWriter out_buffer(STDOUT_FILENO);
  std::ostream out(&out_buffer);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = lintrace::graph::RunGraph(args, std::cin, out, std::cerr);
  if (!lintrace::FinishOutput(out_buffer)) return 1;
  return status;
}
