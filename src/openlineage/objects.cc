// One namespace, dataset or job: its read, its soft delete, its tags and
// versions, and the server's tag list.
#include <optional>
#include <string>

#include "json/json.h"
#include "openlineage/marquez_client.h"

namespace lintrace {
namespace {

std::string kindWord(ObjectRef::Kind kind) {
  switch (kind) {
    case ObjectRef::Kind::kNamespace:
      return "namespace";
    case ObjectRef::Kind::kDataset:
      return "dataset";
    case ObjectRef::Kind::kJob:
      return "job";
  }
  return "";
}

// The object's route: /api/v1/namespaces/{ns}, and /datasets/{ds} or
// /jobs/{job} below it.
std::string objectTarget(const ObjectRef& object) {
  std::string target = "/api/v1/namespaces/" + escapeSegment(object.ns);
  if (object.kind == ObjectRef::Kind::kDataset) target += "/datasets/" + escapeSegment(object.name);
  if (object.kind == ObjectRef::Kind::kJob) target += "/jobs/" + escapeSegment(object.name);
  return target;
}

}  // namespace

Result<std::string> MarquezClient::exchange(http::Method method, std::string_view target,
                                            std::string_view context, json::Sink& sink,
                                            std::string_view request_body) {
  Result<http::URL> parsed = url(target, context);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::string body;
  if (Status got = read(std::move(*parsed), context, sink, &body, method, request_body); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return body;
}

Result<std::string> MarquezClient::GetObject(const ObjectRef& object, json::Sink& sink) {
  return exchange(http::Method::kGet, objectTarget(object),
                  "failed to get " + kindWord(object.kind), sink);
}

Result<std::string> MarquezClient::DeleteObject(const ObjectRef& object, json::Sink& sink) {
  return exchange(http::Method::kDelete, objectTarget(object),
                  "failed to delete " + kindWord(object.kind), sink);
}

Result<std::string> MarquezClient::Tag(const ObjectRef& object, std::string_view field,
                                       std::string_view tag, bool remove, json::Sink& sink) {
  std::string target = objectTarget(object);
  if (!field.empty()) target += "/fields/" + escapeSegment(field);
  target += "/tags/" + escapeSegment(tag);
  return exchange(remove ? http::Method::kDelete : http::Method::kPost, target,
                  (remove ? "failed to untag " : "failed to tag ") + kindWord(object.kind), sink);
}

Result<std::string> MarquezClient::PutTag(std::string_view name,
                                          const std::optional<std::string>& description,
                                          json::Sink& sink) {
  // Without a description the server keeps the one the tag has.
  std::string request = "{";
  if (description) {
    request += "\"description\":";
    json::AppendQuoted(request, *description);
  }
  request += "}";
  return exchange(http::Method::kPut, "/api/v1/tags/" + escapeSegment(name), "failed to create tag",
                  sink, request);
}

Status MarquezClient::GetTags(ItemSink& items) {
  return wholeList("/api/v1/tags", "failed to get tags", "tags", "name", 0, items);
}

Status MarquezClient::GetVersions(const ObjectRef& object, ItemSink& items) {
  return wholeList(objectTarget(object) + "/versions",
                   "failed to get " + kindWord(object.kind) + " versions", "versions", "version", 0,
                   items);
}

}  // namespace lintrace
