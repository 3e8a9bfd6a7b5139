// The entry's dispatch and the command handlers. Each handler takes the
// invocation's context and returns the exit status; none of them ends the
// process itself.
#ifndef LINTRACE_MAIN_COMMANDS_H_
#define LINTRACE_MAIN_COMMANDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "json/stream.h"
#include "main/context.h"
#include "main/options.h"
#include "openlineage/marquez_client.h"

namespace lintrace {

inline constexpr char kDefaultURL[] = "http://localhost:5000";
inline constexpr char kDefaultNamespace[] = "ferrowick";

// First-level dispatch on the command word.
[[nodiscard]] int runMain(Context& ctx);

void printUsage(std::ostream& out);
[[nodiscard]] int handleDatasetCommand(Context& ctx);
[[nodiscard]] int handleJobCommand(Context& ctx);

[[nodiscard]] int handleRunCommand(Context& ctx);
[[nodiscard]] int registerDataset(Context& ctx);
[[nodiscard]] int registerJob(Context& ctx);
[[nodiscard]] int getDataset(Context& ctx);
[[nodiscard]] int getJobs(Context& ctx);
[[nodiscard]] int getJobRuns(Context& ctx);
[[nodiscard]] int handleListCommand(Context& ctx);
[[nodiscard]] int handleLineageCommand(Context& ctx);
[[nodiscard]] int handleEventCommand(Context& ctx);
[[nodiscard]] int sendEvents(Context& ctx);
[[nodiscard]] int handleOutboxCommand(Context& ctx);
[[nodiscard]] int listOutbox(Context& ctx);
[[nodiscard]] int flushOutbox(Context& ctx);

// Shared by the handlers.

// The variable's value, or `fallback` when it is unset or empty.
std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback);

// The values of the two options every handler defines.
struct CommonOptions {
  std::string& marquez;
  std::string& ns;
};
CommonOptions addCommonOptions(OptionSet& set, const Environment& env, std::string namespace_help);

// Writes a report's lines through one buffer, handed over in large pieces:
// a listing may have a hundred thousand lines.
class Lines {
 public:
  explicit Lines(std::ostream& out) : out_(out) {}
  ~Lines() { Flush(); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  Lines& operator<<(std::string_view text) {
    buf_ += text;
    if (buf_.size() >= 256 * 1024) Flush();
    return *this;
  }

 private:
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  std::ostream& out_;
  std::string buf_;
};

// The arguments from element `start` on (none when there are fewer).
std::span<const std::string> argsFrom(const Context& ctx, std::size_t start);

// The transport settings of the environment: MARQUEZ_API_KEY (refused when
// it holds a control byte) and MARQUEZ_TIMEOUT (a number of seconds,
// more than 0 and at most 86400). An empty variable counts as unset. On a
// refused value nullopt, after the error line.
[[nodiscard]] std::optional<http::TransportOptions> transportOptions(Context& ctx);

// The client of the one operation a handler makes, on the context's
// transport, made with transportOptions, and clock, retrying as
// MARQUEZ_RETRIES says; nullopt, after the error line, when those settings
// are refused. Nothing is sent before.
[[nodiscard]] std::optional<MarquezClient> makeClient(Context& ctx, const std::string& base_url);

// Fills an empty SchemaURL and an empty EventTime (from the context's
// clock), as the event goes out with them on every try.
void fillEventDefaults(Context& ctx, OpenLineageEvent& event);

// The handler steps below have the shape of OptionSet::parse: nullopt to go
// on, or the exit status to end with, its message already written:
//   if (auto exit = requireOption(ctx, name, "name")) return *exit;

// kExitFailure, after "Error: -<option> is required" on the error stream,
// when the required option's value is empty.
[[nodiscard]] std::optional<int> requireOption(Context& ctx, const std::string& value,
                                               std::string_view option);

// Fills an empty run ID with one generated from the context's random source.
// kExitFailure, after the error line, when the source failed: no event goes
// out with a guessable ID.
[[nodiscard]] std::optional<int> fillRunID(Context& ctx, std::string& run_id);

// What the lineage text report reads of an answer, gathered while the
// answer is decoded, as the answer's object would be read: "graph" when it
// is an array; of each node in it that is an object, "type" and "id" when
// they are texts and, of a job, "inEdges" and "outEdges" when they are
// arrays; of each edge that is an object, "origin" or "destination" when it
// is a text. Of repeated keys the last one counts. Nothing else is kept.
class LineageReport : public json::Sink {
 public:
  struct Edges {
    std::size_t items = 0;           // elements of the array, of any kind
    std::vector<std::string> texts;  // of each element that is an object
  };
  struct Job {
    Edges in, out;  // no items: the key is missing, not an array or empty
  };

  // Whether "graph" is an array with at least one element.
  bool has_graph() const { return graph_items_ != 0; }
  // Dataset IDs, and jobs by ID (a later node replaces an earlier one).
  const std::set<std::string>& datasets() const { return datasets_; }
  const std::map<std::string, Job>& jobs() const { return jobs_; }

  void BeginObject(std::uint64_t offset) override;
  void BeginArray(std::uint64_t offset) override;
  void End(std::uint64_t offset) override;
  void Key(std::string_view key) override;
  void Text(std::string_view text) override;
  void Atom(const json::Value& value) override;
  void Number(std::string_view literal) override;

 private:
  // What each open array or object is to the report.
  enum class Role : unsigned char { kRoot, kGraph, kNode, kInEdges, kOutEdges, kEdge, kOther };
  // The key of the member being read, of the keys the report reads.
  enum class Field : unsigned char { kNone, kGraph, kType, kID, kInEdges, kOutEdges, kEdgeEnd };

  Role Enter(bool object);
  void Scalar(const std::string_view* text);

  std::vector<Role> open_;
  Field field_ = Field::kNone;

  std::size_t graph_items_ = 0;
  std::set<std::string> datasets_;
  std::map<std::string, Job> jobs_;
  // The node and the edge being read.
  std::string type_, id_;
  Job job_;
  std::string edge_end_;
};

// The lineage text report; an answer of null reads as no graph.
void printLineageText(std::ostream& out, const LineageReport& lineage, std::string_view ns,
                      std::string_view name);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_COMMANDS_H_
