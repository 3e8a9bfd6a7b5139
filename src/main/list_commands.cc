/*
 * Lists namespaces, datasets, jobs and the runs of a job. Each handler defines its options, parses
 * them, makes the client and then runs one query into an item sink. For JSON the sink writes the
 * items out as they come; for text an Items table first collects the named fields, so a query that
 * fails part way prints no text rows. Errors go to the error stream with kExitFailure, and an
 * empty result counts as success.
 */
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "main/commands.h"
#include "main/handler_steps.h"
#include "main/json_forms.h"

namespace lintrace {
namespace {

// An empty listing still prints its header, unlike the typed listings and job runs, which have a
// line of their own for that case. Names come from the server and are passed through Visible.
void printNames(std::ostream& out, const Items& items, std::string_view header) {
  ChunkedOutput lines(out);
  lines << header;
  for (std::size_t i = 0; i < items.size(); ++i)
    lines << "  • " << Visible{items.Text(i, "name")} << "\n";
}

// Reports a failed query on the error stream.
int failed(Context& ctx, std::string_view what, const Error& error) {
  ctx.err << "Error getting " << what << ": " << error.text() << '\n';
  return kExitFailure;
}

// Used for namespaces and job names that come from options or the configuration, so control
// characters in them are escaped before they are echoed.
std::string quoted(std::string_view text) {
  std::string out = "'";
  AppendEscapedControls(out, text);
  out += '\'';
  return out;
}

using Listing = std::function<Status(ItemSink&)>;

// The JSON form of a listing: every item of every page, whole, in one array.
int printWhole(Context& ctx, std::string_view what, const Listing& listing) {
  JsonArrayOutput items(ctx.out);
  // Returning before Finish on a failure is deliberate: the items already written stay in an array
  // without its closing bracket, which a JSON parser rejects.
  if (Status read = listing(items); !read) return failed(ctx, what, read.error());
  items.Finish();
  return kExitOk;
}

// `dataset get` and `job get`: the items of one namespace with their types,
// under a header, or the line for an empty result. `kind` is "datasets" or
// "jobs", `title` the same word capitalised.
int printTypedListing(Context& ctx, Invocation& call, const char* namespace_help,
                      Status (MarquezClient::*query)(std::string_view, ItemSink&),
                      std::string_view kind, std::string_view title) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, namespace_help);
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";

  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  // `query` is a pointer to a client method, called on the client inside the optional. The lambda
  // holds references to locals, so it must not outlive this call.
  const Listing listing = [&](ItemSink& items) { return (*client.*query)(common.ns, items); };
  if (as_json) return printWhole(ctx, kind, listing);
  // Only these two fields are kept of each item, and Text below looks them up by the same names.
  Items items({"name", "type"});
  if (Status read = listing(items); !read) return failed(ctx, kind, read.error());
  if (items.empty()) {
    ctx.out << "No " << kind << " found in namespace " << quoted(common.ns) << '\n';
    return kExitOk;
  }
  ChunkedOutput lines(ctx.out);
  lines << title << " in namespace " << quoted(common.ns) << ":\n\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    lines << "  • " << Visible{items.Text(i, "name")} << " [" << Visible{items.Text(i, "type")}
          << "]\n";
  }
  return kExitOk;
}

// Reports a failed `job runs`, with the hint of a job filed under a parent.
int failedJobRuns(Context& ctx, MarquezClient& client, const std::string& ns,
                  const std::string& name, const Error& error) {
  // The error line comes first, then the hint, which may send a search of its own through the same
  // client. The hint never changes the exit status.
  failed(ctx, "job runs", error);
  hintChildJobs(ctx, client, ns, name);
  return kExitFailure;
}

}  // namespace

int getDataset(Context& ctx, Invocation& call) {
  return printTypedListing(ctx, call, "Dataset namespace", &MarquezClient::GetDatasets, "datasets",
                           "Datasets");
}

int getJobs(Context& ctx, Invocation& call) {
  return printTypedListing(ctx, call, "Job namespace", &MarquezClient::GetJobs, "jobs", "Jobs");
}

int getJobRuns(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Job namespace");
  std::string& name = set.addText("name", "", "Job name (required)");
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";

  // Checked after parse, so a help request works without -name, and before the client, so a
  // missing name sends nothing.
  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  if (as_json) {
    JsonArrayOutput items(ctx.out);
    if (Status read = client->GetJobRuns(common.ns, name, items); !read) {
      return failedJobRuns(ctx, *client, common.ns, name, read.error());
    }
    items.Finish();
    return kExitOk;
  }
  Items runs({"id", "state", "createdAt"});
  if (Status read = client->GetJobRuns(common.ns, name, runs); !read) {
    return failedJobRuns(ctx, *client, common.ns, name, read.error());
  }
  // Namespace and job are quoted as one text: `etl` and `load` give 'etl/load'.
  const std::string job = quoted(common.ns + "/" + name);
  if (runs.empty()) {
    ctx.out << "No runs found for job " << job << '\n';
    return kExitOk;
  }
  ChunkedOutput lines(ctx.out);
  lines << "Runs for job " << job << ":\n\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    lines << "  • " << Visible{runs.Text(i, "id")} << " [" << Visible{runs.Text(i, "state")}
          << "] - " << Visible{runs.Text(i, "createdAt")} << "\n";
  }
  return kExitOk;
}

int handleListCommand(Context& ctx, Invocation& call) {
  // The resource word is read by position, so ctx.args must already hold a third element when this
  // handler is called.
  const std::string& resource = ctx.args[2];
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Namespace");
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";

  // The options come first, so an option problem or a help request wins
  // over an unknown resource word; a known one comes before the transport
  // settings, since an unknown one sends nothing.
  std::string header;
  if (resource == "namespaces") {
    header = "Namespaces:\n";
  } else if (resource == "jobs" || resource == "datasets") {
    // The std::string in the middle is needed, since the choice before it yields a plain character
    // pointer, and two of those cannot be added.
    header = (resource == "jobs" ? "Jobs" : "Datasets") + std::string(" in namespace ") +
             quoted(common.ns) + ":\n";
  } else {
    ctx.err << "Unknown resource: " << resource << '\n';
    return kExitFailure;
  }
  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  const Listing listing = [&](ItemSink& items) {
    // The last branch can stand for datasets without a test because any other word was refused
    // above. Namespaces are the one listing that takes no namespace, so -namespace has no effect
    // on it.
    return resource == "namespaces" ? client->GetNamespaces(items)
           : resource == "jobs"     ? client->GetJobs(common.ns, items)
                                    : client->GetDatasets(common.ns, items);
  };
  // The header is left out here, so that standard output holds nothing but the array.
  if (as_json) return printWhole(ctx, resource, listing);
  Items items({"name"});
  if (Status read = listing(items); !read) return failed(ctx, resource, read.error());
  printNames(ctx.out, items, header);
  return kExitOk;
}

}  // namespace lintrace
