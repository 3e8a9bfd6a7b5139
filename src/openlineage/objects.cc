// One namespace, dataset or job: its read, its soft delete, its tags and
// versions, and the server's tag list.
#include <optional>
#include <string>

#include "json/json.h"
#include "openlineage/marquez_client.h"

namespace lintrace {
namespace {

// These words finish the error contexts built below, as in "failed to get dataset versions". The
// switch names each enumerator and has no default, so a value outside the three drops through to
// the empty text.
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
  // A namespace takes neither branch, so its name member is ignored. Each name is escaped on its
  // own before it is joined, while the slashes between segments stay literal.
  if (object.kind == ObjectRef::Kind::kDataset) target += "/datasets/" + escapeSegment(object.name);
  if (object.kind == ObjectRef::Kind::kJob) target += "/jobs/" + escapeSegment(object.name);
  return target;
}

}  // namespace

Status MarquezClient::GetObject(const ObjectRef& object, json::Sink& sink, std::string* body) {
  return readOne(objectTarget(object), "failed to get " + kindWord(object.kind), sink, body);
}

Status MarquezClient::DeleteObject(const ObjectRef& object, json::Sink& sink, std::string* body) {
  return readOne(objectTarget(object), "failed to delete " + kindWord(object.kind), sink, body,
                 http::Method::kDelete);
}

// An empty field tags the object itself. With dataset b in namespace a, field c and tag d, the
// target is /api/v1/namespaces/a/datasets/b/fields/c/tags/d. Adding and removing share that route
// and differ in the HTTP method and the error context.
Status MarquezClient::Tag(const ObjectRef& object, std::string_view field, std::string_view tag,
                          bool remove, json::Sink& sink, std::string* body) {
  std::string target = objectTarget(object);
  if (!field.empty()) target += "/fields/" + escapeSegment(field);
  target += "/tags/" + escapeSegment(tag);
  return readOne(target, (remove ? "failed to untag " : "failed to tag ") + kindWord(object.kind),
                 sink, body, remove ? http::Method::kDelete : http::Method::kPost);
}

Status MarquezClient::PutTag(std::string_view name, const std::optional<std::string>& description,
                             json::Sink& sink, std::string* body) {
  // Without a description the server keeps the one the tag has.
  std::string request = "{";
  // This tests presence, not content: a present but empty description is still sent as an empty
  // text, while nullopt leaves the request body as {}.
  if (description) {
    request += "\"description\":";
    json::AppendQuoted(request, *description);
  }
  request += "}";
  return readOne("/api/v1/tags/" + escapeSegment(name), "failed to create tag", sink, body,
                 http::Method::kPut, request);
}

Status MarquezClient::GetTags(ItemSink& items) {
  return List({"/api/v1/tags", "failed to get tags", "tags", {{"name"}}}, items);
}

Status MarquezClient::GetVersions(const ObjectRef& object, ItemSink& items) {
  // The versions hang below the object's own route, and the version member is what identifies an
  // item in the listing.
  return List({objectTarget(object) + "/versions",
               "failed to get " + kindWord(object.kind) + " versions",
               "versions",
               {{"version"}}},
              items);
}

}  // namespace lintrace
