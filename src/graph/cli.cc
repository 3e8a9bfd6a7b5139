/*
 * Checks the command's words, streams the lineage JSON through a LineageReader and hands the
 * resulting graph to the DOT or the Mermaid writer. RunGraph drives it: Parse fills an Options or
 * yields an exit status, the input is read and turned into a Graph, the focus is looked up, and
 * KeepPaths cuts the graph down when a direction was asked for. The checks come before the writer
 * is called, so a failure leaves `out` untouched and explains itself on `err`.
 */
#include "graph/cli.h"

#include <ios>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "graph/graph.h"

namespace lintrace::graph {
namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::streamsize kPiece = 256 * 1024;  // bytes read at a time

constexpr std::string_view kUsageText =
    "Usage: lintrace-graph [-format dot|mermaid] [-focus NODE_ID [-upstream] [-downstream]]"
    " [-cluster namespace|none] < lineage.json\n"
    "Reads the output of `lintrace lineage -format json` (of a dataset, a job or\n"
    "columns) on standard input and writes the graph as Graphviz DOT or as a\n"
    "Mermaid flowchart. A job whose latest run failed is drawn in red.\n"
    "  -cluster string\n"
    "    \tGroup the nodes by namespace, or not (namespace|none) (default \"namespace\")\n"
    "  -downstream\n"
    "    \tWith -focus: only what the focus feeds, its path marked\n"
    "  -focus string\n"
    "    \tID of the node to highlight, e.g. \"dataset:ns:name\"\n"
    "  -format string\n"
    "    \tOutput format (dot|mermaid) (default \"dot\")\n"
    "  -upstream\n"
    "    \tWith -focus: only what feeds the focus, its path marked\n";

// The shell completions' word list ("lintrace-graph __words"), in the form
// of lintrace's own (lintrace(1)): the options of the summary above.
constexpr std::string_view kWords =
    "options\tlintrace-graph\tlintrace-graph\n"
    "option\tlintrace-graph\t-cluster\tstring\tGroup the nodes by namespace, or not\n"
    "value\tlintrace-graph\t-cluster\tnamespace\n"
    "value\tlintrace-graph\t-cluster\tnone\n"
    "option\tlintrace-graph\t-downstream\tswitch\tWith -focus: only what the focus feeds\n"
    "option\tlintrace-graph\t-focus\tstring\tID of the node to highlight\n"
    "option\tlintrace-graph\t-format\tstring\tOutput format (dot|mermaid)\n"
    "value\tlintrace-graph\t-format\tdot\n"
    "value\tlintrace-graph\t-format\tmermaid\n"
    "option\tlintrace-graph\t-upstream\tswitch\tWith -focus: only what feeds the focus\n";

// The defaults are repeated in kUsageText and must change together with it. An empty focus means
// none, so "-focus=" equals leaving the option out.
struct Options {
  std::string format = "dot";
  std::string focus;
  std::string cluster = "namespace";
  bool upstream = false;
  bool downstream = false;
};

// Options take one or two dashes, and their value as the next word or after
// "=". Returns the exit status when the command must end here.
std::optional<int> Parse(std::span<const std::string> args, Options& options, std::ostream& err) {
  auto fail = [&](const std::string& message) {
    err << "Error: " << message << '\n' << kUsageText;
    return kUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    // The size test comes first, so word[0] is never read from an empty word. A lone "-" is
    // refused here too.
    if (word.size() < 2 || word[0] != '-') return fail("unexpected argument " + Quote(word));
    // "---focus" loses two dashes and is then refused as the unknown option "-focus"; "--" leaves
    // an empty name, refused the same way.
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    std::optional<std::string> value;
    // Only the first "=" splits: "-focus=a=b" gives the value "a=b".
    if (auto eq = word.find('='); eq != std::string_view::npos) {
      value = std::string(word.substr(eq + 1));
      word = word.substr(0, eq);
    }
    // Help ends the parse where it stands: "-h -bogus" returns 0, "-bogus -h" returns 2.
    if (word == "h" || word == "help") {
      err << kUsageText;
      return kOk;
    }
    if (word == "upstream" || word == "downstream") {
      // A switch: "-upstream", or "-upstream=true|false".
      bool& flag = word == "upstream" ? options.upstream : options.downstream;
      // A switch never takes the next word: in "-upstream false" the "false" is then an unexpected
      // argument.
      if (!value || *value == "true") {
        flag = true;
      } else if (*value == "false") {
        flag = false;
      } else {
        return fail("-" + std::string(word) + " takes no value but true or false, not " +
                    Quote(*value));
      }
      continue;
    }
    std::string* target = word == "format"    ? &options.format
                          : word == "focus"   ? &options.focus
                          : word == "cluster" ? &options.cluster
                                              : nullptr;
    if (target == nullptr) return fail("unknown option " + Quote(args[i]));
    if (!value) {
      // This test keeps the `++i` below in range. The next word is taken whatever it looks like:
      // "-focus -upstream" asks for a node called "-upstream".
      if (i + 1 == args.size()) return fail("option -" + std::string(word) + " needs a value");
      value = args[++i];
    }
    *target = std::move(*value);
  }
  // Checked after the loop, so only the last of repeated options counts: "-format svg -format dot"
  // passes.
  if (options.format != "dot" && options.format != "mermaid") {
    return fail("-format must be dot or mermaid, not " + Quote(options.format));
  }
  if (options.cluster != "namespace" && options.cluster != "none") {
    return fail("-cluster must be namespace or none, not " + Quote(options.cluster));
  }
  if ((options.upstream || options.downstream) && options.focus.empty()) {
    return fail(std::string(options.upstream ? "-upstream" : "-downstream") + " needs -focus");
  }
  return std::nullopt;
}

}  // namespace

int RunGraph(std::span<const std::string> args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  if (args.size() == 1 && args[0] == "__words") {
    out << kWords;
    return kOk;
  }
  Options options;
  // The optional is tested, not the number in it: help returns kOk, which is 0, and must still end
  // the command.
  if (auto status = Parse(args, options, err)) return *status;

  // The input is read in pieces straight into the reader, never held whole.
  // A read that fails (a closed descriptor, a directory) is thrown by the
  // file buffer, not reported in the stream's state.
  LineageReader reader;
  // Unset while reading goes well; set but empty for a failure without a known reason; otherwise
  // ": " and the reason, ready to append to the message.
  std::optional<std::string> unreadable;
  try {
    std::vector<char> piece(kPiece);
    // A short count is fed as it is; only a count of zero ends the loop.
    while (const std::streamsize n = in.rdbuf()->sgetn(piece.data(), kPiece)) {
      reader.Feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
    if (in.bad()) unreadable = "";
  } catch (const std::ios_base::failure& e) {
    unreadable = e.code().category() == std::generic_category()
                     ? ": " + SystemErrorText(e.code().value())
                     : std::string();
  }
  if (unreadable) {
    err << "Error reading lineage: cannot read standard input" << *unreadable << '\n';
    return kFailure;
  }
  // Feed returns nothing, so a fault in the JSON shows only here.
  Result<Graph> graph = reader.Finish();
  if (!graph) {
    err << "Error reading lineage: " << graph.error().text() << '\n';
    return kFailure;
  }
  // Must come before KeepPaths, which requires the focus to be a node of the graph.
  if (!options.focus.empty() && graph->Find(options.focus) == nullptr) {
    err << "Error: focus node " << Quote(options.focus) << " is not in the graph\n";
    return kFailure;
  }
  const bool paths = options.upstream || options.downstream;
  if (paths) *graph = KeepPaths(*graph, options.focus, options.upstream, options.downstream);
  // After KeepPaths only edges of the focus's paths are left, so marking every edge is right.
  const Style style{.mark_path = paths, .clusters = options.cluster == "namespace"};
  if (options.format == "mermaid") {
    WriteMermaid(out, *graph, options.focus, style);
  } else {
    WriteDot(out, *graph, options.focus, style);
  }
  return kOk;
}

}  // namespace lintrace::graph
