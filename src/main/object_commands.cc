// One namespace, dataset or job: show, tag and untag, delete, versions; and
// the server's tags. Each text form is for a person; -format json writes the
// server's answer.
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "json/json.h"
#include "json/stream.h"
#include "main/commands.h"
#include "main/handler_steps.h"
#include "main/json_forms.h"

namespace lintrace {
namespace {

using Kind = ObjectRef::Kind;

std::string_view kindWord(Kind kind) {
  return kind == Kind::kNamespace ? "namespace" : kind == Kind::kDataset ? "dataset" : "job";
}

// 'ns/name', or 'ns' for a namespace, control characters escaped.
std::string quotedRef(const ObjectRef& ref) {
  std::string out = "'";
  AppendEscapedControls(out, ref.ns);
  if (ref.kind != Kind::kNamespace) {
    out += '/';
    AppendEscapedControls(out, ref.name);
  }
  out += '\'';
  return out;
}

// "Error getting dataset: <cause>", as the other reads report theirs.
int failed(Context& ctx, std::string_view doing, std::string_view what, const Error& error) {
  ctx.err << "Error " << doing << ' ' << what << ": " << error.text() << '\n';
  return kExitFailure;
}

// As failed, for the object `ref`: a job the server does not know may be
// filed under a parent, which the hint names.
int failedOn(Context& ctx, MarquezClient& client, std::string_view doing, std::string_view what,
             const ObjectRef& ref, const Error& error) {
  failed(ctx, doing, what, error);
  if (ref.kind == Kind::kJob) hintChildJobs(ctx, client, ref.ns, ref.name);
  return kExitFailure;
}

// A value as the text forms show it: a text as it is (control characters
// escaped), a number or boolean in the JSON form, "-" for null or missing.
void shown(ChunkedOutput& lines, const json::Value* value) {
  if (value != nullptr && value->is_text()) {
    lines << Visible{value->AsText()};
  } else if (value != nullptr && (value->kind() == json::Value::Kind::kNumber ||
                                  value->kind() == json::Value::Kind::kBool)) {
    json::WriteCompact(lines.buffer(), *value);
  } else {
    lines << "-";
  }
}

void line(ChunkedOutput& lines, std::string_view label, const json::Value* value) {
  lines << "  " << label << ": ";
  shown(lines, value);
  lines << "\n";
}

// The texts of an array (tags), joined with ", "; "-" when there are none.
void joined(ChunkedOutput& lines, const json::Value* array) {
  const char* comma = "";
  bool any = false;
  for (const json::Value& item :
       array != nullptr ? array->Items() : std::span<const json::Value>{}) {
    if (!item.is_text()) continue;
    lines << comma << Visible{item.AsText()};
    comma = ", ";
    any = true;
  }
  if (!any) lines << "-";
}

void datasetRefs(ChunkedOutput& lines, std::string_view label, const json::Value* refs) {
  lines << "  " << label << ":";
  if (refs == nullptr || refs->Items().empty()) {
    lines << " -\n";
    return;
  }
  lines << "\n";
  for (const json::Value& ref : refs->Items()) {
    lines << "    • " << Visible{ref.TextAt("namespace")} << "/" << Visible{ref.TextAt("name")}
          << "\n";
  }
}

void printDataset(ChunkedOutput& lines, const json::Value& dataset) {
  line(lines, "Type", dataset.Find("type"));
  line(lines, "Source", dataset.Find("sourceName"));
  line(lines, "Current version", dataset.Find("currentVersion"));
  line(lines, "Description", dataset.Find("description"));
  lines << "  Tags: ";
  joined(lines, dataset.ArrayAt("tags"));
  lines << "\n  Facets: ";
  const json::Value* facets = dataset.ObjectAt("facets");
  writeFacetNames(lines, facets);
  lines << "\n  Fields:";
  const json::Value* fields = dataset.ArrayAt("fields");
  if (fields == nullptr || fields->Items().empty()) lines << " -";
  lines << "\n";
  for (const json::Value& field :
       fields != nullptr ? fields->Items() : std::span<const json::Value>{}) {
    lines << "    • " << Visible{field.TextAt("name")} << " ";
    shown(lines, field.Find("type"));
    const json::Value* tags = field.ArrayAt("tags");
    if (tags != nullptr && !tags->Items().empty()) {
      lines << " [";
      joined(lines, tags);
      lines << "]";
    }
    const json::Value* description = field.Find("description");
    if (description != nullptr && description->is_text()) {
      lines << " - " << Visible{description->AsText()};
    }
    lines << "\n";
  }
  // The quality results the last run reported, when the server has them.
  const json::Value* quality =
      facets != nullptr ? facets->ObjectAt("dataQualityAssertions") : nullptr;
  const json::Value* assertions = quality != nullptr ? quality->ArrayAt("assertions") : nullptr;
  if (assertions != nullptr && !assertions->Items().empty()) {
    lines << "  Quality:\n";
    for (const json::Value& assertion : assertions->Items()) {
      lines << "    • " << Visible{assertion.TextAt("assertion")};
      if (!assertion.TextAt("column").empty()) {
        lines << " (" << Visible{assertion.TextAt("column")} << ")";
      }
      const json::Value* success = assertion.Find("success");
      lines << ": "
            << (success == nullptr || success->kind() != json::Value::Kind::kBool ? "-"
                : success->AsBool()                                               ? "pass"
                                                                                  : "fail")
            << "\n";
    }
  }
}

void printJob(ChunkedOutput& lines, const json::Value& job) {
  line(lines, "Type", job.Find("type"));
  line(lines, "Location", job.Find("location"));
  line(lines, "Description", job.Find("description"));
  line(lines, "Parent job", job.Find("parentJobName"));
  lines << "  Tags: ";
  joined(lines, job.ArrayAt("tags"));
  lines << "\n  Latest run:";
  const json::Value* run = job.ObjectAt("latestRun");
  if (run == nullptr) {
    lines << " -\n";
  } else {
    lines << " " << Visible{run->TextAt("id")} << " [" << Visible{run->TextAt("state")} << "]\n";
    lines << "    Started: ";
    shown(lines, run->Find("startedAt"));
    lines << "\n    Ended: ";
    shown(lines, run->Find("endedAt"));
    lines << "\n";
    const json::Value* facets = run->ObjectAt("facets");
    const json::Value* error = facets != nullptr ? facets->ObjectAt("errorMessage") : nullptr;
    if (error != nullptr) {
      lines << "    Error: ";
      shown(lines, error->Find("message"));
      lines << "\n";
    }
  }
  datasetRefs(lines, "Inputs", job.ArrayAt("inputs"));
  datasetRefs(lines, "Outputs", job.ArrayAt("outputs"));
}

void printNamespace(ChunkedOutput& lines, const json::Value& space) {
  line(lines, "Owner", space.Find("ownerName"));
  line(lines, "Description", space.Find("description"));
  if (const json::Value* hidden = space.Find("isHidden");
      hidden != nullptr && hidden->kind() == json::Value::Kind::kBool) {
    lines << "  Hidden: " << (hidden->AsBool() ? "yes" : "no") << "\n";
  }
}

// The object under its header, as `show` prints it.
void printObject(std::ostream& out, const ObjectRef& ref, const json::Value& object) {
  ChunkedOutput lines(out);
  lines << (ref.kind == Kind::kNamespace ? "Namespace "
            : ref.kind == Kind::kDataset ? "Dataset "
                                         : "Job ")
        << quotedRef(ref) << ":\n\n";
  if (ref.kind == Kind::kDataset) printDataset(lines, object);
  if (ref.kind == Kind::kJob) printJob(lines, object);
  if (ref.kind == Kind::kNamespace) printNamespace(lines, object);
}

// The options every object command takes: -marquez, -namespace (not for a
// namespace, which -name names) and the required -name.
struct ObjectOptions {
  std::string& marquez;
  std::string* ns;
  std::string& name;
};

ObjectOptions addObjectOptions(OptionSet& set, Context& ctx, Kind kind) {
  if (kind == Kind::kNamespace) {
    std::string& marquez = addMarquezOption(set, ctx);
    return {marquez, nullptr, set.addText("name", "", "Namespace name (required)")};
  }
  CommonOptions common =
      addCommonOptions(set, ctx, kind == Kind::kDataset ? "Dataset namespace" : "Job namespace");
  return {common.marquez, &common.ns,
          set.addText("name", "",
                      kind == Kind::kDataset ? "Dataset name (required)" : "Job name (required)")};
}

ObjectRef refOf(const ObjectOptions& options, Kind kind) {
  return kind == Kind::kNamespace ? ObjectRef{kind, options.name, ""}
                                  : ObjectRef{kind, *options.ns, options.name};
}

// An answer in the form asked for: the body indented, or the object as
// `show` prints it. `ask(sink, body)` makes the exchange.
template <typename Ask>
int printAnswer(Context& ctx, MarquezClient& client, bool as_json, const ObjectRef& ref,
                std::string_view doing, Ask ask) {
  if (as_json) {
    json::Outline outline;
    std::string body;
    if (Status got = ask(outline, &body); !got) {
      return failedOn(ctx, client, doing, kindWord(ref.kind), ref, got.error());
    }
    json::WriteIndented(ctx.out, body, outline);
    ctx.out << '\n';
    return kExitOk;
  }
  json::TreeBuilder tree;
  if (Status got = ask(tree, nullptr); !got) {
    return failedOn(ctx, client, doing, kindWord(ref.kind), ref, got.error());
  }
  printObject(ctx.out, ref, tree.Take());
  return kExitOk;
}

// The one argument besides the options (a tag's name): before them or
// after them. A second one is an option problem.
struct Positional {
  std::string value;
  std::optional<int> exit;
};
Positional parseWithWord(OptionSet& set, std::span<const std::string> args, std::string_view what) {
  Positional found;
  if (!args.empty() && !args.front().starts_with('-')) {
    found.value = args.front();
    args = args.subspan(1);
  }
  if (auto status = set.parse(args)) {
    found.exit = status;
    return found;
  }
  std::span<const std::string> rest = set.remaining();
  if (found.value.empty() && !rest.empty()) {
    // The word between options: those after it are read too.
    found.value = rest.front();
    if (auto status = set.parse(rest.subspan(1))) {
      found.exit = status;
      return found;
    }
    rest = set.remaining();
  }
  if (!rest.empty()) {
    found.exit = set.fail(option_problem::UnexpectedArgument(rest.front(), ""));
  } else if (found.value.empty()) {
    found.exit = set.fail(option_problem::Required(what));
  }
  return found;
}

int showObject(Context& ctx, Invocation& call, Kind kind) {
  OptionSet& set = call.options;
  ObjectOptions options = addObjectOptions(set, ctx, kind);
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";
  if (auto exit = requireOption(ctx, options.name, "name")) return *exit;
  auto client = makeClient(ctx, options.marquez);
  if (!client) return kExitFailure;
  const ObjectRef ref = refOf(options, kind);
  return printAnswer(
      ctx, *client, as_json, ref, "getting",
      [&](json::Sink& sink, std::string* body) { return client->GetObject(ref, sink, body); });
}

int tagObject(Context& ctx, Invocation& call, Kind kind, bool remove) {
  OptionSet& set = call.options;
  ObjectOptions options = addObjectOptions(set, ctx, kind);
  std::string* field = kind == Kind::kDataset
                           ? &set.addText("field", "", "Tag this field of the dataset instead")
                           : nullptr;
  std::string& format = addFormatOption(set);
  const Positional tag = parseWithWord(set, call.args, "a tag name");
  if (tag.exit) return *tag.exit;
  const bool as_json = format == "json";
  if (auto exit = requireOption(ctx, options.name, "name")) return *exit;
  auto client = makeClient(ctx, options.marquez);
  if (!client) return kExitFailure;
  const ObjectRef ref = refOf(options, kind);
  return printAnswer(ctx, *client, as_json, ref, remove ? "untagging" : "tagging",
                     [&](json::Sink& sink, std::string* body) {
                       return client->Tag(ref, field != nullptr ? *field : "", tag.value, remove,
                                          sink, body);
                     });
}

int deleteObject(Context& ctx, Invocation& call, Kind kind) {
  OptionSet& set = call.options;
  ObjectOptions options = addObjectOptions(set, ctx, kind);
  bool& yes = set.addBool("yes", "Delete: without it nothing is sent");
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";
  if (auto exit = requireOption(ctx, options.name, "name")) return *exit;
  const ObjectRef ref = refOf(options, kind);
  // A soft delete: the server hides the object, and the next event that
  // names it brings it back; a deleted namespace comes back with only the
  // jobs and datasets that event names.
  const std::string what = kind == Kind::kNamespace
                               ? "namespace " + quotedRef(ref) + " and all its jobs and datasets"
                               : std::string(kindWord(kind)) + " " + quotedRef(ref);
  const std::string back = kind == Kind::kNamespace
                               ? "the next event in it brings back the namespace and what that "
                                 "event names"
                               : "the next event that names it brings it back";
  if (!yes) {
    ctx.err << "Error: -yes is required: this hides " << what << " from reads and listings; "
            << back << '\n';
    return kExitUsage;
  }
  auto client = makeClient(ctx, options.marquez);
  if (!client) return kExitFailure;
  if (as_json) {
    return printAnswer(
        ctx, *client, true, ref, "deleting",
        [&](json::Sink& sink, std::string* body) { return client->DeleteObject(ref, sink, body); });
  }
  json::Outline ignored;
  if (Status done = client->DeleteObject(ref, ignored); !done) {
    return failedOn(ctx, *client, "deleting", kindWord(kind), ref, done.error());
  }
  ctx.out << "Deleted " << what << ": hidden until "
          << (kind == Kind::kNamespace ? "events name them again" : "an event names it again")
          << '\n';
  return kExitOk;
}

// The text form of the versions: one line each, kept until the listing is
// whole (a page read again takes its lines back), so that a listing that
// fails writes none.
class VersionLines : public ItemSink {
 public:
  explicit VersionLines(Kind kind) : kind_(kind) {}
  void Item(const json::FlatValue& item) override {
    compact_.clear();
    item.AppendCompact(compact_);
    Result<json::Value> version = json::Decode(compact_);
    if (!version) return;
    std::string text = "  • ";
    AppendEscapedControls(text, version->TextAt("version"));
    text += " - ";
    const json::Value* created = version->Find("createdAt");
    if (created != nullptr && created->is_text()) {
      AppendEscapedControls(text, created->AsText());
    } else {
      text += "-";
    }
    if (kind_ == Kind::kDataset) {
      const json::Value* fields = version->ArrayAt("fields");
      const std::size_t n = fields != nullptr ? fields->Items().size() : 0;
      text += " - " + std::to_string(n) + (n == 1 ? " field" : " fields");
    } else {
      const json::Value* run = version->ObjectAt("latestRun");
      const std::string_view state = run != nullptr ? run->TextAt("state") : "";
      text += " - ";
      if (state.empty()) {
        text += "-";
      } else {
        AppendEscapedControls(text, state);
      }
    }
    text += "\n";
    texts_.push_back(std::move(text));
  }
  bool TakeBack(std::size_t count) override {
    if (count > texts_.size()) return false;
    texts_.resize(texts_.size() - count);
    return true;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  Kind kind_;
  std::string compact_;
  std::vector<std::string> texts_;
};

int listVersions(Context& ctx, Invocation& call, Kind kind) {
  OptionSet& set = call.options;
  ObjectOptions options = addObjectOptions(set, ctx, kind);
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";
  if (auto exit = requireOption(ctx, options.name, "name")) return *exit;
  auto client = makeClient(ctx, options.marquez);
  if (!client) return kExitFailure;
  const ObjectRef ref = refOf(options, kind);
  const std::string what = std::string(kindWord(kind)) + " versions";
  if (as_json) {
    JsonArrayOutput items(ctx.out);
    if (Status read = client->GetVersions(ref, items); !read) {
      return failedOn(ctx, *client, "getting", what, ref, read.error());
    }
    items.Finish();
    return kExitOk;
  }
  VersionLines versions(kind);
  if (Status read = client->GetVersions(ref, versions); !read) {
    return failedOn(ctx, *client, "getting", what, ref, read.error());
  }
  const std::string described = std::string(kindWord(kind)) + " " + quotedRef(ref);
  ChunkedOutput lines(ctx.out);
  if (versions.texts().empty()) {
    lines << "No versions found for " << described << "\n";
    return kExitOk;
  }
  lines << "Versions of " << described << ":\n\n";
  for (const std::string& text : versions.texts()) lines << text;
  return kExitOk;
}

}  // namespace

int showDataset(Context& ctx, Invocation& call) { return showObject(ctx, call, Kind::kDataset); }
int showJob(Context& ctx, Invocation& call) { return showObject(ctx, call, Kind::kJob); }
int showNamespace(Context& ctx, Invocation& call) {
  return showObject(ctx, call, Kind::kNamespace);
}
int tagDataset(Context& ctx, Invocation& call) {
  return tagObject(ctx, call, Kind::kDataset, false);
}
int untagDataset(Context& ctx, Invocation& call) {
  return tagObject(ctx, call, Kind::kDataset, true);
}
int tagJob(Context& ctx, Invocation& call) { return tagObject(ctx, call, Kind::kJob, false); }
int untagJob(Context& ctx, Invocation& call) { return tagObject(ctx, call, Kind::kJob, true); }
int deleteDataset(Context& ctx, Invocation& call) {
  return deleteObject(ctx, call, Kind::kDataset);
}
int deleteJob(Context& ctx, Invocation& call) { return deleteObject(ctx, call, Kind::kJob); }
int deleteNamespace(Context& ctx, Invocation& call) {
  return deleteObject(ctx, call, Kind::kNamespace);
}
int datasetVersions(Context& ctx, Invocation& call) {
  return listVersions(ctx, call, Kind::kDataset);
}
int jobVersions(Context& ctx, Invocation& call) { return listVersions(ctx, call, Kind::kJob); }

int listTags(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& format = addFormatOption(set);
  if (auto status = set.parse(call.args)) return *status;
  const bool as_json = format == "json";
  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  if (as_json) {
    JsonArrayOutput items(ctx.out);
    if (Status read = client->GetTags(items); !read) {
      return failed(ctx, "getting", "tags", read.error());
    }
    items.Finish();
    return kExitOk;
  }
  Items tags({"name", "description"});
  if (Status read = client->GetTags(tags); !read)
    return failed(ctx, "getting", "tags", read.error());
  ChunkedOutput lines(ctx.out);
  if (tags.empty()) {
    lines << "No tags found\n";
    return kExitOk;
  }
  lines << "Tags:\n\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    lines << "  • " << Visible{tags.Text(i, "name")};
    if (!tags.Text(i, "description").empty()) {
      lines << " - " << Visible{tags.Text(i, "description")};
    }
    lines << "\n";
  }
  return kExitOk;
}

int createTag(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& description = set.addText("description", "", "What the tag means");
  std::string& format = addFormatOption(set);
  const Positional name = parseWithWord(set, call.args, "a tag name");
  if (name.exit) return *name.exit;
  const bool as_json = format == "json";
  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  // Without -description the tag keeps the one it has.
  const std::optional<std::string> given =
      set.given("description") ? std::optional<std::string>(description) : std::nullopt;
  json::Outline outline;
  json::TreeBuilder tree;
  std::string body;
  Status made = as_json ? client->PutTag(name.value, given, outline, &body)
                        : client->PutTag(name.value, given, tree);
  if (!made) return failed(ctx, "creating", "tag", made.error());
  if (as_json) {
    json::WriteIndented(ctx.out, body, outline);
    ctx.out << '\n';
    return kExitOk;
  }
  const json::Value tag = tree.Take();
  ChunkedOutput lines(ctx.out);
  lines << "Tag '" << Visible{tag.TextAt("name")} << "': ";
  shown(lines, tag.Find("description"));
  lines << "\n";
  return kExitOk;
}

}  // namespace lintrace
