/*
 * Turns the texts of the per-dataset and label options into facets on an event. The constructors
 * register the options and keep pointers to the values that parsing fills; the two `apply` methods
 * read them afterwards. `describeRunEvent` joins the steps: job labels, the run's tags from the
 * configuration, then the datasets' facets. `DatasetOptions::apply` also leaves the parsed
 * assertions in `assertions_`, which `applyReport` reads again, so `addTestReport` has to come
 * after it. Option problems leave through `set.fail`, whose result is handed up as the exit
 * status.
 */
#include "main/dataset_options.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "main/facet_options.h"
#include "openlineage/test_report.h"

namespace lintrace {
namespace {

using option_problem::InvalidContent;
using option_problem::InvalidValue;

// The dataset names of one side of the event.
std::vector<std::string_view> namesOf(const std::vector<Dataset>& list) {
  std::vector<std::string_view> names;
  for (const Dataset& d : list) names.push_back(d.Name);
  return names;
}

// The longest of `names` that `value` begins with, followed by `sep`, and
// what follows the separator. Names may themselves hold the separator
// ("s3://bucket/day=1", "postgres://db:5432/t"), so the event's own names
// decide where a name ends.
std::optional<std::pair<std::string, std::string_view>> splitName(
    std::string_view value, char sep, const std::vector<std::string_view>& names) {
  std::optional<std::pair<std::string, std::string_view>> best;
  for (std::string_view name : names) {
    // The size test comes first and is strict, which keeps `value[name.size()]` in range. A value
    // that is just a name, with no separator after it, does not match.
    if (value.size() > name.size() && value.starts_with(name) && value[name.size()] == sep &&
        (!best || best->first.size() < name.size())) {
      // The name is copied, but the rest is a view into `value` and is good only as long as that
      // text. It may be empty: "t=" matches "t" and leaves "", which the caller has to judge.
      best.emplace(std::string(name), value.substr(name.size() + 1));
    }
  }
  return best;
}

// "no dataset "<name>" among -inputs and -outputs", the name taken up to
// the first separator.
std::string unknownName(std::string_view value, char sep, std::string_view among) {
  // Without a separator `find` gives npos and `substr` then takes the whole value, so the message
  // quotes all of it.
  return "no dataset " + Quote(value.substr(0, value.find(sep))) + " among " + std::string(among);
}

// Calls `f` on all datasets of that name, duplicates included. No match is not an error here, so
// callers can run it on both sides of the event and let the side without the name do nothing.
template <typename F>
void forEachNamed(std::vector<Dataset>& list, std::string_view name, F f) {
  for (Dataset& d : list) {
    if (d.Name == name) f(d);
  }
}

// A word in capitals, digits, "_" or blanks, beginning with a capital: the
// SOURCE of a tag or the TYPE of an owner.
bool isCapitalWord(std::string_view s) {
  // The emptiness test guards `s[0]`. It also makes a trailing colon, as in "prod:", part of the
  // text instead of an empty suffix.
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
  });
}

// TEXT[:WORD] split where WORD is a capital word; else all of it is TEXT.
std::pair<std::string, std::string> splitCapitalSuffix(std::string_view s) {
  // Looking from the right lets the text hold colons itself: "team:data:MAINTAINER" gives
  // "team:data" and "MAINTAINER", while "user:jdoe" stays whole because "jdoe" is no capital word.
  // The text part can come out empty, as for ":ADMIN".
  const std::size_t colon = s.rfind(':');
  if (colon != std::string_view::npos && isCapitalWord(s.substr(colon + 1))) {
    return {std::string(s.substr(0, colon)), std::string(s.substr(colon + 1))};
  }
  return {std::string(s), ""};
}

}  // namespace

// Cuts at commas and then at a piece's first colon, so further colons stay in the type: "a:MAP:X"
// is the field "a" of type "MAP:X". An empty text gives an empty list, not an error, and one
// nameless field refuses the whole text.
Result<std::vector<SchemaField>> parseSchemaFields(std::string_view text) {
  std::vector<SchemaField> fields;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = TrimSpace(rest.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t colon = piece.find(':');
      SchemaField field{std::string(TrimSpace(piece.substr(0, colon))), ""};
      if (colon != std::string_view::npos) {
        field.type = std::string(TrimSpace(piece.substr(colon + 1)));
      }
      if (field.name.empty()) return std::unexpected(Error("a field without a name"));
      fields.push_back(std::move(field));
    }
    // Tested after the piece is handled, so the last piece, which has no comma behind it, is still
    // taken.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return fields;
}

// The members point at the values returned by the set, so the set must outlive this object, and
// the values mean something only after it has parsed the arguments.
DatasetOptions::DatasetOptions(OptionSet& set) {
  schema_ = &set.addList("schema", "Fields of a dataset as NAME=COL:TYPE,COL:TYPE");
  rows_ = &set.addList("rows", "Rows read from an input or written to an output as NAME=N");
  bytes_ = &set.addList("bytes", "Bytes read from an input or written to an output as NAME=N");
  lineage_ =
      &set.addList("column-lineage", "Column lineage of an output as OUT#COL=IN#COL[,IN#COL...]");
  facets_ = &set.addList("dataset-facets",
                         "Facets of a dataset as NAME=JSON, NAME=@FILE or NAME=@- (placed by "
                         "their schema)");
  asserts_ = &set.addList(
      "assert", "Data quality assertion on an input as NAME:ASSERTION[:COLUMN]=pass|fail");
  junit_ = &set.addText("junit", "", "JUnit XML report to send as the run's test results");
  set.setTakesFile("junit");
  junit_dataset_ = &set.addText("junit-dataset", "", "Input that the -junit report's tests check");
}

// Works option by option in a fixed order, and a facet put later replaces one with the same key. A
// "schema" facet from -dataset-facets thus wins over -schema, and -assert wins over assertions
// given as JSON. A refusal part way leaves the facets already placed where they are, so the event
// should not be used after a status is returned.
std::optional<int> DatasetOptions::apply(JSONSource& source, OptionSet& set,
                                         std::string_view producer, std::vector<Dataset>& inputs,
                                         std::vector<Dataset>& outputs,
                                         const std::string& inputs_ns) {
  // These views point into the datasets' own `Name` strings. Neither list may grow, and no name
  // may change, while they are in use; the steps below touch just the facet maps.
  std::vector<std::string_view> all = namesOf(inputs);
  // Copied before the outputs' names are appended to `all`, since -assert and the checks on
  // -dataset-facets need the inputs alone.
  const std::vector<std::string_view> input_names = all;
  const std::vector<std::string_view> output_names = namesOf(outputs);
  all.insert(all.end(), output_names.begin(), output_names.end());
  auto both = [&](std::string_view name, auto f) {
    forEachNamed(inputs, name, f);
    forEachNamed(outputs, name, f);
  };

  for (const std::string& value : *schema_) {
    auto named = splitName(value, '=', all);
    if (!named)
      return set.fail(
          InvalidValue("schema", value, unknownName(value, '=', "-inputs and -outputs")));
    auto fields = parseSchemaFields(named->second);
    if (!fields) return set.fail(InvalidValue("schema", value, fields.error().text()));
    const std::string facet = SchemaFacet(producer, *fields);
    // Repeating -schema for one dataset does not merge the fields: the last value replaces the
    // facet.
    both(named->first, [&](Dataset& d) { d.facets.insert_or_assign("schema", facet); });
  }

  // Row and byte counts, gathered per dataset name before their facets.
  std::map<std::string, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> counts;
  // One facet carries both counts. "-rows t=1 -bytes t=2" is therefore collected as the pair (1,
  // 2) first; writing a facet per option would let the second replace the first.
  for (auto [list, option] : {std::pair{rows_, "rows"}, std::pair{bytes_, "bytes"}}) {
    for (const std::string& value : *list) {
      auto named = splitName(value, '=', all);
      if (!named) {
        return set.fail(
            InvalidValue(option, value, unknownName(value, '=', "-inputs and -outputs")));
      }
      auto n = parseInt(named->second);
      if (!n || *n < 0) return set.fail(InvalidValue(option, value, "want a count of 0 or more"));
      // A new entry starts with both counts unset, so a count that was not given reaches
      // `StatisticsFacet` as nullopt and not as 0. The same option given twice for a name keeps
      // the last number.
      auto& [rows, bytes] = counts[named->first];
      (list == rows_ ? rows : bytes) = *n;
    }
  }
  // The same counts go to both sides when a name is an input and an output, but under a different
  // facet key, map and target on each.
  for (const auto& [name, count] : counts) {
    forEachNamed(inputs, name, [&](Dataset& d) {
      d.input_facets.insert_or_assign(
          "inputStatistics",
          StatisticsFacet(producer, FacetTarget::kInputDataset, count.first, count.second));
    });
    forEachNamed(outputs, name, [&](Dataset& d) {
      d.output_facets.insert_or_assign(
          "outputStatistics",
          StatisticsFacet(producer, FacetTarget::kOutputDataset, count.first, count.second));
    });
  }

  // Column lineage, per output, the columns in the order first named.
  std::map<std::string, std::vector<ColumnSource>> lineage;
  for (const std::string& value : *lineage_) {
    const std::size_t hash = value.find('#');
    // The "=" is looked for after the first "#", so an output name may hold "=": in "day=1#c=t#a"
    // the cut falls after "c". With no "#" this is npos too, and the one test below covers both
    // cases.
    const std::size_t eq = hash == std::string::npos ? hash : value.find('=', hash);
    if (eq == std::string::npos) {
      return set.fail(InvalidValue("column-lineage", value, "want OUT#COL=IN#COL[,IN#COL...]"));
    }
    const std::string_view left = std::string_view(value).substr(0, eq);
    // The column follows the last "#" left of the cut, so "a#b#c=..." means column "c" of "a#b".
    // There is at least one "#" in `left`, hence `cut` is a real position.
    const std::size_t cut = left.rfind('#');
    const std::string out(left.substr(0, cut));
    const std::string column(left.substr(cut + 1));
    if (std::find(output_names.begin(), output_names.end(), out) == output_names.end()) {
      return set.fail(
          InvalidValue("column-lineage", value, "no dataset " + Quote(out) + " among -outputs"));
    }
    if (column.empty()) return set.fail(InvalidValue("column-lineage", value, "an empty column"));
    std::vector<InputField> sources;
    std::string_view rest = std::string_view(value).substr(eq + 1);
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = TrimSpace(rest.substr(0, comma));
      const std::size_t at = piece.rfind('#');
      // Refuses a piece without "#", with nothing before it or with nothing after it. An empty
      // piece fails as well, so a trailing comma is an error here, unlike in -schema.
      if (at == std::string_view::npos || at == 0 || at + 1 == piece.size()) {
        return set.fail(InvalidValue("column-lineage", value, "want IN#COL for each input"));
      }
      InputField field{inputs_ns, std::string(piece.substr(0, at)),
                       std::string(piece.substr(at + 1))};
      // An input of the event lends its own namespace; any other name keeps `inputs_ns`. If
      // several inputs share the name, the last one decides.
      for (const Dataset& d : inputs) {
        if (d.Name == field.name) field.ns = d.Namespace;
      }
      sources.push_back(std::move(field));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    std::vector<ColumnSource>& columns = lineage[out];
    // A vector searched in sequence keeps the columns in the order given. Naming a column again,
    // as in "o#c=a#x" and then "o#c=b#y", extends its sources to both instead of replacing them;
    // repeated sources are not removed.
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const ColumnSource& c) { return c.column == column; });
    if (it == columns.end()) {
      columns.push_back({column, std::move(sources)});
    } else {
      it->inputs.insert(it->inputs.end(), sources.begin(), sources.end());
    }
  }
  // Built once all values are read, because a single facet holds all columns of an output.
  for (const auto& [out, columns] : lineage) {
    const std::string facet = ColumnLineageFacet(producer, columns);
    forEachNamed(outputs, out,
                 [&](Dataset& d) { d.facets.insert_or_assign("columnLineage", facet); });
  }

  for (const std::string& value : *facets_) {
    auto named = splitName(value, '=', all);
    if (!named) {
      return set.fail(
          InvalidValue("dataset-facets", value, unknownName(value, '=', "-inputs and -outputs")));
    }
    auto text = source.read(std::string(named->second));
    if (!text) {
      return set.fail(InvalidContent("dataset-facets", text.error().text()));
    }
    auto placed = ParseDatasetFacets(*text, producer);
    if (!placed) {
      return set.fail(InvalidContent("dataset-facets", placed.error().text()));
    }
    const std::string& name = named->first;
    const bool is_input =
        std::find(input_names.begin(), input_names.end(), name) != input_names.end();
    const bool is_output =
        std::find(output_names.begin(), output_names.end(), name) != output_names.end();
    // Without this test and the next, `forEachNamed` would find no dataset on the missing side and
    // the facet would be dropped silently. Both run before anything from this value is placed.
    if (!placed->input.empty() && !is_input) {
      return set.fail(InvalidContent("dataset-facets", "facet " +
                                                           Quote(placed->input.begin()->first) +
                                                           " belongs to an input, and " +
                                                           Quote(name) + " is not among -inputs"));
    }
    if (!placed->output.empty() && !is_output) {
      return set.fail(InvalidContent("dataset-facets", "facet " +
                                                           Quote(placed->output.begin()->first) +
                                                           " belongs to an output, and " +
                                                           Quote(name) + " is not among -outputs"));
    }
    // Facets that belong to neither side in particular go to both; the input and output ones below
    // go to their own maps.
    both(name, [&](Dataset& d) {
      for (const auto& [key, facet] : placed->facets) d.facets.insert_or_assign(key, facet);
    });
    forEachNamed(inputs, name, [&](Dataset& d) {
      for (const auto& [key, facet] : placed->input) d.input_facets.insert_or_assign(key, facet);
    });
    forEachNamed(outputs, name, [&](Dataset& d) {
      for (const auto& [key, facet] : placed->output) d.output_facets.insert_or_assign(key, facet);
    });
  }

  for (const std::string& value : *asserts_) {
    const std::size_t eq = value.rfind('=');
    const std::string_view result =
        eq == std::string::npos ? std::string_view() : std::string_view(value).substr(eq + 1);
    if (result != "pass" && result != "fail") {
      return set.fail(InvalidValue("assert", value, "want NAME:ASSERTION[:COLUMN]=pass or =fail"));
    }
    auto named = splitName(std::string_view(value).substr(0, eq), ':', input_names);
    if (!named) return set.fail(InvalidValue("assert", value, unknownName(value, ':', "-inputs")));
    // The name is already off, so "not_null:id" splits at its first colon into assertion and
    // column; further colons stay in the column.
    const std::size_t colon = named->second.find(':');
    Assertion a{std::string(named->second.substr(0, colon)), result == "pass", ""};
    if (colon != std::string_view::npos) a.column = named->second.substr(colon + 1);
    if (a.assertion.empty()) return set.fail(InvalidValue("assert", value, "an empty assertion"));
    // Appended to a member that is not cleared, so calling `apply` twice on one object would
    // record the assertions twice.
    assertions_.emplace_back(named->first, std::move(a));
  }
  if (!junit_dataset_->empty()) {
    if (junit_->empty()) return set.fail(option_problem::Needs("junit-dataset", "-junit"));
    // The whole value has to equal an input's name, as nothing follows it. Checking here reports a
    // wrong name before the report is opened.
    if (std::find(input_names.begin(), input_names.end(), *junit_dataset_) == input_names.end()) {
      return set.fail(InvalidValue("junit-dataset", *junit_dataset_,
                                   "no dataset " + Quote(*junit_dataset_) + " among -inputs"));
    }
  }
  // Grouped by copying, because `applyReport` still needs `assertions_`. Within an input the order
  // of the options is kept.
  std::map<std::string, std::vector<Assertion>> by_input;
  for (const auto& [name, a] : assertions_) by_input[name].push_back(a);
  for (const auto& [name, list] : by_input) {
    const std::string facet = AssertionsFacet(producer, list);
    forEachNamed(inputs, name, [&](Dataset& d) {
      d.input_facets.insert_or_assign("dataQualityAssertions", facet);
    });
  }
  return std::nullopt;
}

// Collects everything while the report is read and changes `run` and `inputs` only after the read
// has succeeded, so a failed read leaves both as they were.
Status DatasetOptions::applyReport(std::string_view producer, Facets& run,
                                   std::vector<Dataset>& inputs) const {
  std::vector<Assertion> assertions;
  TestFacetWriter facet(producer);
  const bool assert = !junit_dataset_->empty();
  Status read = ReadTestReport(*junit_, [&](TestResult&& r) {
    // A skipped case checked nothing, so it yields no assertion, though it still goes into the
    // "test" facet. Any other outcome than a pass counts as not successful.
    if (assert && r.outcome != TestOutcome::kSkip) {
      assertions.push_back({r.name, r.outcome == TestOutcome::kPass, ""});
    }
    facet.Add(r);
  });
  if (!read) return read;
  run.insert_or_assign("test", std::move(facet).Finish());
  if (!assert) return {};
  // The facet written below replaces the one `apply` put on this input, so its -assert entries
  // have to be added again. Two cases run, one skipped and one -assert give three assertions.
  for (const auto& [name, a] : assertions_) {
    if (name == *junit_dataset_) assertions.push_back(a);
  }
  const std::string facet_text = AssertionsFacet(producer, assertions);
  forEachNamed(inputs, *junit_dataset_, [&](Dataset& d) {
    d.input_facets.insert_or_assign("dataQualityAssertions", facet_text);
  });
  return {};
}

LabelOptions::LabelOptions(OptionSet& set, std::string_view what) {
  const std::string of(what);
  tags_ = &set.addList("tag", "Tag of the " + of + " as KEY=VALUE or KEY=VALUE:SOURCE");
  owners_ = &set.addList("owner", "Owner of the " + of + " as NAME or NAME:TYPE");
}

// Configured tags go in first and those of the options second, which is what lets an option
// override the configuration. Tags are stored before the owners are read, so a refused owner
// leaves the tags in `into`.
std::optional<int> LabelOptions::apply(OptionSet& set, std::string_view producer,
                                       FacetTarget target,
                                       const std::vector<config::TagSetting>& configured,
                                       Facets& into) const {
  std::vector<Tag> tags;
  auto put = [&](Tag tag) {
    auto same =
        std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.key == tag.key; });
    // The new tag takes the old one's place in the order and replaces it whole, source included:
    // "env=prod:DBT CORE" followed by "env=test" leaves no source.
    if (same != tags.end()) {
      *same = std::move(tag);
    } else {
      tags.push_back(std::move(tag));
    }
  };
  for (const config::TagSetting& t : configured) put({t.key, t.value, t.source});
  for (const std::string& value : *tags_) {
    // The first "=" ends the key, so the value may hold more of them. An empty key is refused, an
    // empty value is not.
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) {
      return set.fail(InvalidValue("tag", value, "want KEY=VALUE or KEY=VALUE:SOURCE"));
    }
    auto [tag_value, tag_source] = splitCapitalSuffix(std::string_view(value).substr(eq + 1));
    put({value.substr(0, eq), std::move(tag_value), std::move(tag_source)});
  }
  if (!tags.empty()) into.insert_or_assign("tags", TagsFacet(producer, target, tags));

  // Owners are not merged by name as tags are by key: an owner given twice is listed twice.
  std::vector<Owner> owners;
  for (const std::string& value : *owners_) {
    auto [name, type] = splitCapitalSuffix(value);
    if (name.empty()) return set.fail(InvalidValue("owner", value, "want NAME or NAME:TYPE"));
    owners.push_back({std::move(name), std::move(type)});
  }
  if (!owners.empty()) into.insert_or_assign("ownership", OwnershipFacet(producer, target, owners));
  return std::nullopt;
}

bool addTestReport(Context& ctx, const DescriptionOptions& options, OpenLineageEvent& event,
                   std::string_view prefix) {
  // No event goes out when sending is off: nothing to read the report for.
  if (!options.datasets.has_report() || config::IsDisabled(ctx.env)) return true;
  // The producer is taken from the event and written into the facets, so it must be set before
  // this call.
  Status read = options.datasets.applyReport(event.Producer, event.run.facets, event.Inputs);
  if (!read) ctx.err << prefix << "cannot read the test report: " << read.error().text() << '\n';
  return read.has_value();
}

const config::Configuration* quietConfiguration(Context& ctx) {
  // A refused configuration is stored too, so it is resolved once and `openDelivery` can later
  // report the same error. The pointer returned leads into `ctx.config` and holds as long as that
  // is not replaced.
  if (!ctx.config) ctx.config = config::Resolve(ctx.env, ctx.read_config);
  return *ctx.config ? &**ctx.config : nullptr;
}

std::optional<int> describeRunEvent(Context& ctx, JSONSource& source, OptionSet& set,
                                    DescriptionOptions& options,
                                    const RunEventOptions& event_options, OpenLineageEvent& event) {
  const config::Configuration* c = quietConfiguration(ctx);
  // A lasting empty list lets the choice below be between two references, without copying the
  // configured tags.
  static const std::vector<config::TagSetting> kNone;
  if (auto exit = options.labels.apply(set, event.Producer, FacetTarget::kJob,
                                       c ? c->job_tags : kNone, event.job.facets)) {
    return exit;
  }
  if (c != nullptr && !c->run_tags.empty()) {
    std::vector<Tag> tags;
    for (const config::TagSetting& t : c->run_tags) tags.push_back({t.key, t.value, t.source});
    // Replaces a "tags" facet the run may already have; with no configured run tags that facet is
    // left alone.
    event.run.facets.insert_or_assign("tags", TagsFacet(event.Producer, FacetTarget::kRun, tags));
  }
  const std::string& inputs_ns =
      event_options.input_ns.empty() ? event_options.common.ns : event_options.input_ns;
  return options.datasets.apply(source, set, event.Producer, event.Inputs, event.Outputs,
                                inputs_ns);
}

}  // namespace lintrace
