// The lintrace-graph command: options, standard input in, the picture out.
#ifndef LINTRACE_GRAPH_CLI_H_
#define LINTRACE_GRAPH_CLI_H_

#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace lintrace::graph {

// Runs the command with `args` (the words after the program's name) and
// returns the exit status: 0 when the picture was written (or help was
// asked for), 1 for input it cannot draw, 2 for a problem in the options.
// Nothing reaches `out` unless the whole picture could be made.
int RunGraph(std::span<const std::string> args, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace lintrace::graph

#endif  // LINTRACE_GRAPH_CLI_H_
