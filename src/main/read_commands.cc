// The reads a pipeline needs besides the listings: one run, the search, and
// the events the server received.
#include <algorithm>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/output.h"
#include "base/text.h"
#include "json/stream.h"
#include "main/commands.h"
#include "main/handler_steps.h"
#include "main/json_forms.h"

namespace lintrace {
namespace {

// Returns the exit code as well as printing, so a handler can leave with one `return failed(...)`.
// The message goes to the error stream, which keeps standard output free for the data; `what`
// completes the words "Error getting".
int failed(Context& ctx, std::string_view what, const Error& error) {
  ctx.err << "Error getting " << what << ": " << error.text() << '\n';
  return kExitFailure;
}

// A value of the run as the text form shows it: a text as it is (control
// characters escaped), a number in the JSON form, "-" for anything else.
void shown(ChunkedOutput& lines, const json::Value* value) {
  // A null pointer is accepted, so callers can pass the result of Find without testing it first. A
  // JSON null, a boolean, an array or an object also ends as "-".
  if (value != nullptr && value->is_text()) {
    lines << Visible{value->AsText()};
  } else if (value != nullptr && value->kind() == json::Value::Kind::kNumber) {
    // The number is written straight into the buffer behind `lines`, so it lands between the label
    // before it and the text after it.
    json::WriteCompact(lines.buffer(), *value);
  } else {
    lines << "-";
  }
}

// How much of an error's stack trace the text form shows.
constexpr std::size_t kStackTraceLines = 5;

void printRun(std::ostream& out, std::string_view id, const json::Value& run) {
  ChunkedOutput lines(out);
  lines << "Run '" << Visible{id} << "':\n\n";
  auto line = [&](std::string_view label, const json::Value* value) {
    lines << "  " << label << ": ";
    shown(lines, value);
    lines << "\n";
  };
  line("Run ID", run.Find("id"));
  line("State", run.Find("state"));
  line("Created", run.Find("createdAt"));
  line("Started", run.Find("startedAt"));
  line("Ended", run.Find("endedAt"));
  lines << "  Duration: ";
  shown(lines, run.Find("durationMs"));
  lines << (run.Find("durationMs") && run.Find("durationMs")->kind() == json::Value::Kind::kNumber
                ? " ms\n"
                : "\n");
  // The server leaves the run's own nominal times empty and keeps them in
  // the facet.
  const json::Value* facets = run.ObjectAt("facets");
  const json::Value* nominal = facets != nullptr ? facets->ObjectAt("nominalTime") : nullptr;
  line("Nominal start", nominal != nullptr ? nominal->Find("nominalStartTime") : nullptr);
  line("Nominal end", nominal != nullptr ? nominal->Find("nominalEndTime") : nullptr);
  const json::Value* version = run.ObjectAt("jobVersion");
  lines << "  Job: ";
  if (version != nullptr) {
    lines << Visible{version->TextAt("namespace")} << "/" << Visible{version->TextAt("name")};
  } else {
    lines << "-";
  }
  lines << "\n";
  line("Job version", version != nullptr ? version->Find("version") : nullptr);
  lines << "  Facets: ";
  writeFacetNames(lines, facets);
  lines << "\n";
  // A failed run carries its error in a facet: its message, and the top of
  // the stack trace, which is where a reader looks first.
  const json::Value* error = facets != nullptr ? facets->ObjectAt("errorMessage") : nullptr;
  if (error == nullptr) return;
  line("Error", error->Find("message"));
  const json::Value* trace = error->Find("stackTrace");
  if (trace == nullptr || !trace->is_text()) return;
  std::string_view rest = trace->AsText();
  while (rest.ends_with('\n') || rest.ends_with('\r')) rest.remove_suffix(1);
  if (rest.empty()) return;
  lines << "  Stack trace:\n";
  for (std::size_t shown_lines = 0; !rest.empty(); ++shown_lines) {
    if (shown_lines == kStackTraceLines) {
      std::size_t more = 1;
      for (const char c : rest) more += c == '\n';
      lines << "    (" << std::to_string(more) << (more == 1 ? " more line)\n" : " more lines)\n");
      break;
    }
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view text = rest.substr(0, end);
    if (text.ends_with('\r')) text.remove_suffix(1);
    lines << "    " << Visible{text} << "\n";
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

}  // namespace

int getRun(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& id = set.addText("run-id", "", "Run ID (required)");
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";

  if (auto exit = requireOption(ctx, id, "run-id")) return *exit;
  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  if (as_json) {
    json::Outline outline;
    std::string body;
    if (Status got = client->GetRun(id, outline, &body); !got) {
      return failed(ctx, "run", got.error());
    }
    json::WriteIndented(ctx.out, body, outline);
    ctx.out << '\n';
    return kExitOk;
  }
  json::TreeBuilder tree;
  if (Status got = client->GetRun(id, tree); !got) return failed(ctx, "run", got.error());
  printRun(ctx.out, id, tree.Take());
  return kExitOk;
}

int handleSearchCommand(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& ns = set.addText("namespace", "", "Namespace to search in (empty: all)");
  std::string& type = set.addChoice("type", "", "Kind of result, dataset or job (empty: both)",
                                    {"", "dataset", "job"});
  std::int64_t& limit = set.addInt("limit", 10, "Most results to show");
  std::string& format = addFormatOption(set);
  // The text comes first ("search orders -type dataset") or after the
  // options; a text that begins with "-" goes after "--".
  std::span<const std::string> args = call.args;
  std::string query;
  if (!args.empty() && !args.front().starts_with('-')) {
    query = args.front();
    args = args.subspan(1);
  }
  if (auto status = set.parse(args)) return *status;
  const bool as_json = format == "json";
  if (query.empty() && !set.remaining().empty()) query = set.remaining().front();
  if (query.empty()) {
    ctx.err << "Error: a search text is required\n";
    return kExitFailure;
  }

  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  const SearchQuery search{query,
                           type == "dataset" ? "DATASET"
                           : type == "job"   ? "JOB"
                                             : "",
                           ns, limit};
  if (as_json) {
    JsonArrayOutput items(ctx.out);
    if (Status got = client->Search(search, items); !got) {
      return failed(ctx, "search results", got.error());
    }
    items.Finish();
    return kExitOk;
  }
  Items results({"type", "namespace", "name", "nodeId"});
  if (Status got = client->Search(search, results); !got) {
    return failed(ctx, "search results", got.error());
  }
  ChunkedOutput lines(ctx.out);
  if (results.empty()) {
    lines << "No results found for '" << Visible{query} << "'\n";
    return kExitOk;
  }
  lines << "Search results for '" << Visible{query} << "':\n\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    lines << "  • " << Visible{results.Text(i, "namespace")} << "/"
          << Visible{results.Text(i, "name")} << " [" << Visible{results.Text(i, "type")} << "] - "
          << Visible{results.Text(i, "nodeId")} << "\n";
  }
  return kExitOk;
}

int handleEventsCommand(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& after = set.addText("after", "", "Only events at or after this time (RFC 3339)");
  std::string& before = set.addText("before", "", "Only events before this time (RFC 3339)");
  std::int64_t& limit =
      set.addInt("limit", 0, "Most events to show (0: all)",
                 {0, std::numeric_limits<std::int64_t>::max(), "must not be negative"});
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";

  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  const EventsQuery query{after, before, static_cast<std::uint64_t>(limit)};
  if (as_json) {
    JsonArrayOutput items(ctx.out);
    if (Status got = client->GetEvents(query, items); !got) {
      return failed(ctx, "events", got.error());
    }
    items.Finish();
    return kExitOk;
  }
  // One object a line, all or nothing: the lines wait in a temporary file
  // until the last page has arrived, so that a listing that fails part way
  // gives a replay nothing to take for the whole history.
  auto lines = SpooledLines::Make(getEnv(ctx.env, "TMPDIR", "/tmp"));
  if (!lines) return failed(ctx, "events", lines.error());
  if (Status got = client->GetEvents(query, **lines); !got) {
    return failed(ctx, "events", got.error());
  }
  if (Status out = (*lines)->WriteTo(ctx.out); !out) return failed(ctx, "events", out.error());
  return kExitOk;
}

}  // namespace lintrace
