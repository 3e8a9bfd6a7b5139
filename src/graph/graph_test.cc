/*
 * Checks the graph code from the inside out: label wrapping and quoting, reading lineage JSON into
 * a Graph, cutting a graph down to a focus's paths, drawing it, and the whole command run on
 * string streams. Most tests walk a table of cases, with SCOPED_TRACE naming the row that failed.
 * Expected values rely on the order Graph keeps, nodes by ID and edges by origin and then
 * destination, because node numbers such as n1 in the pictures follow from it. Summary and RunWith
 * boil a result down to plain text and values that can be compared directly.
 */
#include "graph/graph.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "graph/cli.h"

namespace lintrace::graph {
namespace {

using Lines = std::vector<std::string>;

// Each name is wrapped once and the same lines go through both quoters. No name here is longer
// than 24 code points, so only line breaks split them, never the width.
TEST(GraphLabelTest, EscapesForBothForms) {
  // Expected values in R"(...)" are literal: the "\n" in the DOT column is a backslash and an "n",
  // as DOT wants it. "\r\n" counts as one break. In the "bad" row 0xff can't occur in UTF-8 and
  // 0xc3 lacks the byte that should follow it, so each becomes its own U+FFFD.
  const struct {
    std::string_view name;
    std::string_view dot;
    std::string_view mermaid;
  } cases[] = {
      {"public.orders", R"("public.orders")", R"("public.orders")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say #34;hi#34;")"},
      {"C:\\data\\", R"("C:\\data\\")", R"("C:\data\")"},
      {"a\\\"b", R"("a\\\"b")", R"("a\#34;b")"},
      {"[x] (y) {z}", R"("[x] (y) {z}")", R"("[x] (y) {z}")"},
      {"a<b>&c", R"("a<b>&c")", R"("a#60;b#62;#38;c")"},
      {"#1 `tick`", R"("#1 `tick`")", R"("#35;1 #96;tick#96;")"},
      {"one\ntwo\r\nthree\rfour", R"("one\ntwo\nthree\nfour")", R"("one<br>two<br>three<br>four")"},
      {"tab\there\x7f", "\"tab\xef\xbf\xbdhere\xef\xbf\xbd\"",
       "\"tab\xef\xbf\xbdhere\xef\xbf\xbd\""},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\"", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
      {"Größe ✓ 数据 😀", R"("Größe ✓ 数据 😀")", R"("Größe ✓ 数据 😀")"},
      {"", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lines = WrapLabel(c.name, 24);
    EXPECT_EQ(DotQuoted(lines), c.dot);
    EXPECT_EQ(MermaidQuoted(lines), c.mermaid);
  }
}

// The postgres row, traced: the first 24 code points end in ":543", and the last separator among
// them is the ":" at 21, past half the width, so the line ends there. The next line breaks after
// the "/" that is again its 21st. In "a.bcdef..." the "." is only the 2nd, too early to use, so
// the line is cut at 24.
TEST(GraphLabelTest, WrapsLongNames) {
  const struct {
    std::string_view name;
    Lines lines;
  } cases[] = {
      {"short", {"short"}},
      {"exactly_twenty_four_chr", {"exactly_twenty_four_chr"}},
      {"postgres://localhost:5434/postgres/public/events",
       {"postgres://localhost:", "5434/postgres/public/", "events"}},
      // No separator in the second half of the line: a hard break.
      {"abcdefghijklmnopqrstuvwxyz0123", {"abcdefghijklmnopqrstuvwx", "yz0123"}},
      {"a.bcdefghijklmnopqrstuvwxyz", {"a.bcdefghijklmnopqrstuvw", "xyz"}},
      // Code points, not bytes, are counted.
      {"ééééééééééééééééééééééééé", {"éééééééééééééééééééééééé", "é"}},
      {"line one\n", {"line one", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapLabel(c.name, 24), c.lines);
  }
}

TEST(GraphReadTest, RejectsWhatItCannotDraw) {
  // Indexes in the messages count from 0, so "graph[1]" is the second node. A document that is
  // just null is an empty graph, yet a "graph" member that is null is refused; "null x" fails only
  // for what follows the null.
  const struct {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {"", "invalid JSON: EOF"},
      {"[]", "want a lineage object with a \"graph\" array, found array"},
      {"\"graph\"", "want a lineage object with a \"graph\" array, found string"},
      {"{}", "no \"graph\" member in the lineage object"},
      {R"({"graph":{}})", "\"graph\" is object, not an array"},
      {R"({"graph":[]} {"graph":[]})", "more data after the lineage object"},
      {"null x", "more data after the lineage object"},
      {R"({"graph":[1]})", "graph[0]: want a node object, found number"},
      {R"({"graph":[{"id":"a","type":"JOB"},{"type":"JOB"}]})", "graph[1]: no string \"id\""},
      {R"({"graph":[{"id":"a","type":"JOB","inEdges":{}}]})",
       "graph[0].inEdges is object, not an array"},
      {R"({"graph":[{"id":"a","type":"JOB","outEdges":[{"origin":"a"}]}]})",
       "graph[0].outEdges[0]: want an object with string \"origin\" and \"destination\""},
      // Of two "graph" members the last counts; a fault of the JSON anywhere
      // comes before a node that cannot be drawn.
      {R"({"graph":[{"id":"a","type":"JOB"}],"graph":5})", "\"graph\" is number, not an array"},
      {R"({"graph":[1],"graph":null})", "\"graph\" is null, not an array"},
      {R"({"graph":[],"x":[1e400]})", "invalid JSON: number 1e400 out of range"},
      {R"({"graph":[1,{"id":"a","n":-1e999}]})", "invalid JSON: number -1e999 out of range"},
      {R"({"graph":[1],})", "invalid JSON: invalid character '}' looking for beginning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Graph> graph = ReadLineage(c.input);
    ASSERT_FALSE(graph);
    // Only the start is compared, so a row can leave out the rest of a longer message.
    EXPECT_EQ(graph.error().text().substr(0, c.error.size()), c.error);
  }
}

TEST(GraphReadTest, NodesAndEdges) {
  // Edges are read from both ends, so the same edge comes twice; one edge
  // leaves the graph; a column node is left out; a node without data shows
  // its ID; the later of two nodes with one ID wins.
  Result<Graph> graph = ReadLineage(R"({"graph":[
    {"id":"job:ns:load","type":"JOB","data":{"namespace":"ns","name":"old"}},
    {"id":"dataset:ns:b","type":"DATASET","data":{"id":{"namespace":"ns","name":"b"}},
     "inEdges":[{"origin":"job:ns:load","destination":"dataset:ns:b"}]},
    {"id":"job:ns:load","type":"JOB","data":{"namespace":"ns","name":"load"},
     "inEdges":[{"origin":"dataset:x:a","destination":"job:ns:load"},
                {"origin":"dataset:far:away","destination":"job:ns:load"}],
     "outEdges":[{"origin":"job:ns:load","destination":"dataset:ns:b"}]},
    {"id":"datasetField:ns:b:col","type":"DATASET_FIELD"},
    {"id":"dataset:x:a","type":"DATASET","data":null}
  ]}
)");
  ASSERT_TRUE(graph) << graph.error().text();
  // Five entries come in; the repeated job and the column node drop out, leaving three. In ID
  // order the two datasets stand before the job.
  ASSERT_EQ(graph->nodes.size(), 3u);
  EXPECT_EQ(graph->nodes[0].id, "dataset:ns:b");
  EXPECT_EQ(graph->nodes[0].ns, "ns");
  EXPECT_EQ(graph->nodes[0].name, "b");
  EXPECT_EQ(graph->nodes[1].id, "dataset:x:a");
  // The namespace isn't guessed from the ID: without data it stays empty, and the name is the ID
  // less its "dataset:" prefix, here "x:a".
  EXPECT_EQ(graph->nodes[1].ns, "");
  EXPECT_EQ(graph->nodes[1].name, "x:a");
  EXPECT_EQ(graph->nodes[2].name, "load");
  EXPECT_EQ(graph->nodes[2].kind, NodeKind::kJob);
  // The edge from load to b was listed by both of its nodes and is kept once; the one from
  // "dataset:far:away" goes because that origin is no node here.
  const std::vector<Edge> edges = {{"dataset:x:a", "job:ns:load"}, {"job:ns:load", "dataset:ns:b"}};
  EXPECT_EQ(graph->edges, edges);

  Result<Graph> empty = ReadLineage(" null\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->nodes.empty());
}

TEST(GraphReadTest, ColumnLineageGivesOneRecordNodePerField) {
  // The answer of /api/v1/column-lineage: fields only, so they are drawn.
  const std::string column = R"({"graph":[
    {"id":"datasetField:s:orders:amount","type":"DATASET_FIELD",
     "data":{"namespace":"s","dataset":"orders","field":"amount"},
     "outEdges":[{"origin":"datasetField:s:orders:amount","destination":"datasetField:s:t|x:sum"}]},
    {"id":"datasetField:s:t|x:sum","type":"DATASET_FIELD",
     "data":{"namespace":"s","dataset":"t|x","field":"sum"}},
    {"id":"datasetField:s:t:broken","type":"DATASET_FIELD","data":{"field":"f"},"inEdges":[7]}
  ]})";
  Result<Graph> graph = ReadLineage(column);
  ASSERT_FALSE(graph);  // a field that cannot be drawn, in a column graph
  // The last ",\n" stands just before the broken node, so cutting there and closing the array and
  // the object again leaves the two good fields.
  graph = ReadLineage(column.substr(0, column.rfind(",\n")) + "]}");
  ASSERT_TRUE(graph) << graph.error().text();
  ASSERT_EQ(graph->nodes.size(), 2u);
  EXPECT_EQ(graph->nodes[0].kind, NodeKind::kField);
  EXPECT_EQ(graph->nodes[0].dataset, "orders");
  EXPECT_EQ(graph->nodes[0].name, "amount");
  EXPECT_EQ(graph->edges.size(), 1u);
  const std::string dot = WriteDot(*graph, "");
  // In a record label "|" parts the fields, so the one inside the dataset's name needs a
  // backslash, while the tooltip, a plain string, keeps it bare. The node is n1 because its ID
  // sorts second.
  EXPECT_NE(dot.find("n1 [label=\"{t\\|x|sum}\", tooltip=\"datasetField:s:t|x:sum\", "
                     "shape=record, style=filled, fillcolor=\"#e3f1e3\"];"),
            std::string::npos)
      << dot;
  const std::string mermaid = WriteMermaid(*graph, "");
  EXPECT_NE(mermaid.find("    n0[\"orders<br>amount\"]:::field\n"), std::string::npos) << mermaid;
  EXPECT_NE(mermaid.find("  classDef field "), std::string::npos);
}

TEST(GraphPathTest, KeepsWhatFeedsOrIsFedByTheFocus) {
  // a -> j1 -> b -> j2 -> c, and x -> j2, and b -> j3 -> d.
  Graph graph;
  // Built by hand, so the IDs are listed in ascending order, as Graph promises; the edges below
  // keep their order too.
  for (std::string id : {"a", "b", "c", "d", "j1", "j2", "j3", "x"}) {
    Node node;
    node.id = id;
    graph.nodes.push_back(node);
  }
  graph.edges = {{"a", "j1"}, {"b", "j2"}, {"b", "j3"}, {"j1", "b"},
                 {"j2", "c"}, {"j3", "d"}, {"x", "j2"}};
  // Flattens nodes and edges into one string, so the comparison covers their order as well as what
  // was kept.
  auto ids = [](const Graph& g) {
    std::string out;
    for (const Node& n : g.nodes) out += n.id + " ";
    for (const Edge& e : g.edges) out += e.origin + ">" + e.destination + " ";
    return out;
  };
  // Walking back from j2 reaches b and x, then j1, then a. Although b stays, its edge to j3 goes,
  // since j3 doesn't feed j2.
  EXPECT_EQ(ids(KeepPaths(graph, "j2", true, false)), "a b j1 j2 x a>j1 b>j2 j1>b x>j2 ");
  // x feeds j2 but can't be reached from b, so x and its edge are dropped.
  EXPECT_EQ(ids(KeepPaths(graph, "b", false, true)), "b c d j2 j3 b>j2 b>j3 j2>c j3>d ");
  // Both directions are walked from the focus alone and then joined. j3 and d are fed by b, which
  // is upstream, but lie on no path through j2, so they stay out.
  EXPECT_EQ(ids(KeepPaths(graph, "j2", true, true)), "a b c j1 j2 x a>j1 b>j2 j1>b j2>c x>j2 ");
  EXPECT_EQ(ids(KeepPaths(graph, "j2", false, false)), ids(graph));
  // The kept edges are drawn as the focus's path.
  const std::string dot = WriteDot(KeepPaths(graph, "c", true, false), "c", {.mark_path = true});
  // Numbers are given after the cut: with j3 and d gone the nodes are a, b, c, j1, j2, x, so the
  // first edge, a to j1, is n0 -> n3.
  EXPECT_NE(dot.find("  n0 -> n3 [color=\"#c0392b\", penwidth=2];\n"), std::string::npos) << dot;
  const std::string mermaid =
      WriteMermaid(KeepPaths(graph, "c", true, false), "c", {.mark_path = true});
  // Mermaid styles a link by its position, counted from 0 in the order the links are written.
  EXPECT_NE(mermaid.find("  linkStyle 0 stroke:#c0392b,stroke-width:2px\n"), std::string::npos);
}

// The nodes and edges of a graph, or its error, as one text.
std::string Summary(const Result<Graph>& graph) {
  if (!graph) return "error: " + graph.error().text();
  std::string out;
  for (const Node& n : graph->nodes) {
    // Anything but a job prints as "ds", a field included; the inputs below hold no field nodes.
    out +=
        n.id + "|" + n.ns + "|" + n.name + "|" + (n.kind == NodeKind::kJob ? "job" : "ds") + "\n";
  }
  for (const Edge& e : graph->edges) out += e.origin + "->" + e.destination + "\n";
  return out;
}

TEST(GraphReadTest, ThePiecesTheInputComesInDoNotMatter) {
  const std::string_view inputs[] = {
      R"({"graph":[{"id":"job:n:a","type":"JOB","data":{"name":"a\u0026b\nc","namespace":"n"},
        "outEdges":[{"origin":"job:n:a","destination":"dataset:n:b"}]},
        {"id":"dataset:n:b","type":"DATASET","data":{"id":{"name":"b","namespace":"n"}},
         "facets":{"graph":[1,[2,{"id":3}]]}}],"graph2":{"graph":1}}  )",
      R"({"graph":[{"id":"job:n:a","type":"JOB"}],"graph":[{"id":"job:n:b","type":"JOB"}]})",
      R"({"graph":[{"id":"job:n:a","type":"JOB"}]}   x)",
      "null  ",
      "null x",
      "  nul",
      R"({"graph":[{"id":"job:n:a","type":"JOB","inEdges":{}}]})",
      R"({"graph":[{"id":"job:n:a","type":"JOB"}],"graph":"x"})",
      R"({"graph":[{"id":"job:n:a","type":"JOB","data":{"name":"x)",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    const std::string whole = Summary(ReadLineage(input));
    for (std::size_t step : {1, 2, 7}) {
      LineageReader reader;
      for (std::size_t at = 0; at < input.size(); at += step) reader.Feed(input.substr(at, step));
      EXPECT_EQ(Summary(reader.Finish()), whole) << "pieces of " << step;
    }
  }
  // The loop only shows that the ways of reading agree; this pins what they agree on, so a mistake
  // common to both is caught as well.
  EXPECT_EQ(Summary(ReadLineage(inputs[0])),
            "dataset:n:b|n|b|ds\njob:n:a|n|a&b\nc|job\njob:n:a->dataset:n:b\n");
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command in this process; `args` leaves out the program's name, as RunGraph expects.
Outcome RunWith(std::vector<std::string> args, std::string input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = RunGraph(args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(GraphCommandTest, FailuresPrintOneLineAndNothingOnStandardOutput) {
  // A graph that can be drawn, so the rows using it get their status from the options and not from
  // the input.
  const std::string ok = R"({"graph":[{"id":"dataset:n:a","type":"DATASET"}]})";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string_view err_start;
  } cases[] = {
      {{}, "{", 1, "Error reading lineage: invalid JSON: "},
      {{"-focus", "dataset:n:b"}, ok, 1, "Error: focus node \"dataset:n:b\" is not in the graph\n"},
      {{"-format", "svg"}, ok, 2, "Error: -format must be dot or mermaid, not \"svg\"\nUsage:"},
      {{"-format"}, ok, 2, "Error: option -format needs a value\nUsage:"},
      {{"--colour=red"}, ok, 2, "Error: unknown option \"--colour=red\"\nUsage:"},
      {{"lineage.json"}, ok, 2, "Error: unexpected argument \"lineage.json\"\nUsage:"},
      {{"-upstream"}, ok, 2, "Error: -upstream needs -focus\nUsage:"},
      {{"-focus", "dataset:n:a", "-downstream=yes"},
       ok,
       2,
       "Error: -downstream takes no value but true or false, not \"yes\"\nUsage:"},
      {{"--help"}, ok, 0, "Usage: lintrace-graph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.input : c.args[0]);
    const Outcome got = RunWith(c.args, c.input);
    EXPECT_EQ(got.status, c.status);
    // Holds for "--help" too: its text goes to the error stream, though the status is 0.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err.substr(0, c.err_start.size()), c.err_start);
    if (c.status == 1) {
      // The first line break is also the last character, so the message is exactly one line.
      // Option errors, status 2, are exempt because the usage text follows them.
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1);
    }
  }
}

TEST(GraphWriteTest, FailedJobsStandOutAndClustersAreAChoice) {
  const std::string input = R"({"graph":[
    {"id":"job:a:load","type":"JOB","data":{"namespace":"a","name":"load",
     "latestRun":{"state":"FAILED"}}},
    {"id":"job:b:ship","type":"JOB","data":{"namespace":"b","name":"ship",
     "latestRun":{"state":"COMPLETED"}}},
    {"id":"job:b:wait","type":"JOB","data":{"namespace":"b","name":"wait","latestRun":null}}]})";
  Result<Graph> graph = ReadLineage(input);
  ASSERT_TRUE(graph) << graph.error().text();
  EXPECT_EQ(graph->nodes[0].state, "FAILED");
  EXPECT_EQ(graph->nodes[2].state, "");
  struct Case {
    const char* form;
    // The pointer's type picks the overloads that return a string over those that write to a
    // stream. Default arguments don't carry over to a pointer, so each call passes a Style.
    std::string (*write)(const Graph&, std::string_view, Style);
    const char* failed;  // how the failed job is drawn, and only it
    const char* legend;
    const char* cluster;  // what opens a namespace's group
  };
  // Groups are numbered from 0 in namespace order, so the first to open is that of namespace "a".
  const Case cases[] = {
      {"dot", &WriteDot, "fillcolor=\"#f5b7b1\"", "legend_failed [label=\"latest run failed\"",
       "subgraph cluster_0 {"},
      {"mermaid", &WriteMermaid, ":::failed", "legend_failed(\"latest run failed\"):::failed",
       "subgraph c0["},
  };
  auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    const std::string picture = c.write(*graph, "", {});
    EXPECT_EQ(count(picture, c.failed), 2u) << c.form << "\n" << picture;  // the job, the legend
    EXPECT_NE(picture.find(c.legend), std::string::npos) << c.form << "\n" << picture;
    EXPECT_NE(picture.find(c.cluster), std::string::npos) << c.form;
    const std::string flat = c.write(*graph, "", {.clusters = false});
    EXPECT_EQ(flat.find(c.cluster), std::string::npos) << c.form << "\n" << flat;
    EXPECT_EQ(count(flat, c.failed), 2u) << c.form;
    // Without a failed job the picture has no legend.
    Graph fine = *graph;
    // The failed job sorts first, "job:a:load", so it is nodes[0]. The change is made on a copy
    // because the next form needs the failure again.
    fine.nodes[0].state = "COMPLETED";
    EXPECT_EQ(c.write(fine, "", {}).find("legend"), std::string::npos) << c.form;
  }
}

TEST(GraphCommandTest, OptionForms) {
  const std::string input =
      R"({"graph":[{"id":"dataset:n:a","type":"DATASET","data":{"name":"a"}}]})";
  const Outcome dot = RunWith({"-focus", "dataset:n:a"}, input);
  EXPECT_EQ(dot.status, 0);
  EXPECT_EQ(dot.err, "");
  EXPECT_NE(dot.out.find("penwidth=3"), std::string::npos);
  // Mixes the accepted spellings: two dashes with "=", a bare switch, and a switch with an
  // explicit value.
  const Outcome path = RunWith({"--focus=dataset:n:a", "-upstream", "--downstream=true"}, input);
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, dot.out);  // one node, no edges
  // The first list spells out its type because the loop deduces its element type from it; the bare
  // braces after it are converted to that type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-format", "mermaid"},
                                               {"--format=mermaid"},
                                               {"-format=mermaid"}}) {
    const Outcome got = RunWith(args, input);
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(got.out.starts_with("flowchart LR\n")) << got.out;
  }
  EXPECT_EQ(RunWith({"-cluster", "none"}, input).status, 0);
  const Outcome wrong = RunWith({"-cluster=job"}, input);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.err.starts_with("Error: -cluster must be namespace or none, not \"job\"\n"))
      << wrong.err;
}

}  // namespace
}  // namespace lintrace::graph
