// lintrace-graph: draws the lineage graph that `lintrace lineage -format json`
// prints, as Graphviz DOT or as a Mermaid flowchart.
#include <iostream>
#include <string>
#include <vector>

#include "graph/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return lintrace::graph::RunGraph(args, std::cin, std::cout, std::cerr);
}
