// The client's reads: the listings of the server and its received events
// through the one paging loop, the search, one run, and the lineage around
// any node.
#include <string>

#include "openlineage/marquez_client.h"

namespace lintrace {
namespace {

// Gives kind:namespace:name, or datasetField:namespace:name:field when a field is set, in which
// case node.kind is not used. The parts are escaped one by one and the colons added literally, so
// the result is ready for a query string and callers must not escape it again.
std::string nodeID(const LineageNode& node) {
  std::string id = std::string(node.field.empty() ? node.kind : "datasetField") + ":" +
                   escapeName(node.ns) + ":" + escapeName(node.name);
  if (!node.field.empty()) id += ":" + escapeName(node.field);
  return id;
}

ItemIdentity byName() { return {{"name"}}; }

}  // namespace

// A target that cannot be turned into a URL ends here with the error from url, before read is
// called. Callers build target and context as temporaries in the call expression, so these views
// hold until this function returns and must not be kept beyond that.
Status MarquezClient::readOne(std::string_view target, std::string_view context, json::Sink& sink,
                              std::string* body, http::Method method,
                              std::string_view request_body) {
  Result<http::URL> parsed = url(target, context);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read(std::move(*parsed), context, sink, body, method, request_body);
}

Status MarquezClient::GetNamespaces(ItemSink& items) {
  return List({"/api/v1/namespaces", "failed to get namespaces", "namespaces", byName()}, items);
}

Status MarquezClient::GetJobs(std::string_view ns, ItemSink& items) {
  return List(
      {"/api/v1/namespaces/" + escapeSegment(ns) + "/jobs", "failed to get jobs", "jobs", byName()},
      items);
}

Status MarquezClient::GetDatasets(std::string_view ns, ItemSink& items) {
  return List({"/api/v1/namespaces/" + escapeSegment(ns) + "/datasets", "failed to get datasets",
               "datasets", byName()},
              items);
}

Status MarquezClient::GetJobRuns(std::string_view ns, std::string_view job, ItemSink& items) {
  // Runs are identified by their id member, unlike the namespaces, jobs and datasets above, which
  // go by name.
  return List({"/api/v1/namespaces/" + escapeSegment(ns) + "/jobs/" + escapeSegment(job) + "/runs",
               "failed to get job runs",
               "runs",
               {{"id"}}},
              items);
}

Status MarquezClient::GetEvents(const EventsQuery& query, ItemSink& items) {
  // Oldest first, so that the events read back can be sent again in the
  // order they happened.
  std::string target = "/api/v1/events/lineage?sortDirection=asc";
  // The target already carries its question mark and first parameter, so each filter can be
  // appended with an ampersand. An empty bound is left out, which leaves that end of the time
  // range open.
  if (!query.after.empty()) target += "&after=" + escapeName(query.after);
  if (!query.before.empty()) target += "&before=" + escapeName(query.before);
  // One run can send several events, so its runId alone would not tell them apart; the event's
  // time and type complete the identity. The limit is handed to List with the listing and is not
  // part of the target.
  return List({std::move(target),
               "failed to get events",
               "events",
               {{"run", "runId"}, {"eventTime"}, {"eventType"}},
               query.limit},
              items);
}

// Makes a single request through readOne and does not go through List, so the limit is written
// into the URL itself. The type and namespace filters are left out when empty.
Status MarquezClient::Search(const SearchQuery& query, ItemSink& items) {
  std::string target = "/api/v1/search?q=" + escapeName(query.text);
  if (!query.type.empty()) target += "&filter=" + escapeName(query.type);
  target += "&limit=" + std::to_string(query.limit);
  if (!query.ns.empty()) target += "&namespace=" + escapeName(query.ns);
  // The envelope stands between the reply and the caller's item sink, set up for the "results"
  // member. It refers to a local that must outlive the read, which it does because readOne
  // finishes before the return.
  Envelope results("results", items);
  return readOne(target, "failed to search", results, nullptr);
}

Status MarquezClient::GetRun(std::string_view id, json::Sink& sink, std::string* body) {
  return readOne("/api/v1/jobs/runs/" + escapeSegment(id), "failed to get run", sink, body);
}

Status MarquezClient::GetLineage(const LineageNode& node, std::int64_t depth, json::Sink& sink,
                                 std::string* body) {
  // The depth is passed on as given, with no range check here.
  return readOne("/api/v1/lineage?nodeId=" + nodeID(node) + "&depth=" + std::to_string(depth),
                 "failed to get lineage", sink, body);
}

Status MarquezClient::GetColumnLineage(const LineageNode& node, std::int64_t depth, bool downstream,
                                       json::Sink& sink, std::string* body) {
  // Both parameters are sent on every call, so a false downstream is spelled out and not left to
  // the server's default.
  return readOne("/api/v1/column-lineage?nodeId=" + nodeID(node) + "&depth=" +
                     std::to_string(depth) + "&withDownstream=" + (downstream ? "true" : "false"),
                 "failed to get column lineage", sink, body);
}

}  // namespace lintrace
