#include "openlineage/event.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/ascii.h"

namespace lintrace {
namespace {

void appendFacets(std::string& out, std::string_view key, const Facets& facets) {
  if (facets.empty()) return;
  out += ",\"";
  out += key;
  out += "\":{";
  bool first = true;
  for (const auto& [name, value] : facets) {
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, name);
    out += ':';
    out += value;
  }
  out += '}';
}

void openNamed(std::string& out, const std::string& ns, const std::string& name) {
  out += "{\"namespace\":";
  json::AppendQuoted(out, ns);
  out += ",\"name\":";
  json::AppendQuoted(out, name);
}

void appendJob(std::string& out, const Job& job) {
  out += ",\"job\":";
  openNamed(out, job.Namespace, job.Name);
  appendFacets(out, "facets", job.facets);
  out += '}';
}

// Which of a dataset's facet maps go out: a run event's inputs carry their
// input facets, its outputs their output facets; a static event neither.
enum class Use { kInput, kOutput, kStatic };

void appendDataset(std::string& out, const Dataset& dataset, Use use) {
  openNamed(out, dataset.Namespace, dataset.Name);
  appendFacets(out, "facets", dataset.facets);
  if (use == Use::kInput) appendFacets(out, "inputFacets", dataset.input_facets);
  if (use == Use::kOutput) appendFacets(out, "outputFacets", dataset.output_facets);
  out += '}';
}

void appendDatasets(std::string& out, const char* key, const std::vector<Dataset>& list, Use use) {
  if (list.empty()) return;
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    appendDataset(out, list[i], use);
  }
  out += ']';
}

// The members every event begins with: the time, the producer, the schema.
void appendHead(std::string& out, const std::string& time, const std::string& producer,
                const std::string& schema_url) {
  out += "\"eventTime\":";
  json::AppendQuoted(out, time);
  out += ",\"producer\":";
  json::AppendQuoted(out, producer);
  if (!schema_url.empty()) {
    out += ",\"schemaURL\":";
    json::AppendQuoted(out, schema_url);
  }
}

// About the bytes of an event's facets: the buffer is made big enough
// once, so that an event with a large facet (a test report's) is not
// copied as it grows.
std::size_t facetBytes(const OpenLineageEvent& e) {
  std::size_t n = 0;
  auto add = [&n](const Facets& facets) {
    for (const auto& [name, facet] : facets) n += name.size() + facet.size() + 4;
  };
  add(e.job.facets);
  add(e.run.facets);
  for (const auto* list : {&e.Inputs, &e.Outputs}) {
    for (const Dataset& d : *list) {
      add(d.facets);
      add(d.input_facets);
      add(d.output_facets);
    }
  }
  return n;
}

}  // namespace

std::string encodeEvent(const OpenLineageEvent& e) {
  std::string out;
  out.reserve(256 + facetBytes(e));
  out += "{\"eventType\":";
  json::AppendQuoted(out, e.EventType);
  out += ',';
  appendHead(out, e.EventTime, e.Producer, e.SchemaURL);
  appendJob(out, e.job);
  out += ",\"run\":{\"runId\":";
  json::AppendQuoted(out, e.run.RunID);
  appendFacets(out, "facets", e.run.facets);
  out += '}';
  appendDatasets(out, "inputs", e.Inputs, Use::kInput);
  appendDatasets(out, "outputs", e.Outputs, Use::kOutput);
  out += '}';
  return out;
}

std::string encodeEvent(const JobEvent& e) {
  std::string out = "{";
  appendHead(out, e.EventTime, e.Producer, e.SchemaURL);
  appendJob(out, e.job);
  appendDatasets(out, "inputs", e.Inputs, Use::kStatic);
  appendDatasets(out, "outputs", e.Outputs, Use::kStatic);
  out += '}';
  return out;
}

std::string encodeEvent(const DatasetEvent& e) {
  std::string out = "{";
  appendHead(out, e.EventTime, e.Producer, e.SchemaURL);
  out += ",\"dataset\":";
  appendDataset(out, e.dataset, Use::kStatic);
  out += '}';
  return out;
}

namespace {

// The edits (a letter put in, left out, changed, or two neighbours swapped)
// that turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

Status checkEventType(std::string_view type) {
  std::string_view nearest;
  std::size_t best = 3;  // nearer than this is a likely slip
  for (const std::string_view known : kEventTypes) {
    if (type == known) return {};
    // "COMPLETED", "FAILED": the word with an ending.
    const std::size_t distance = type.starts_with(known) ? 1 : editDistance(type, known);
    if (distance < best) best = distance, nearest = known;
  }
  if (nearest.empty() || type.size() < 3) {
    return std::unexpected(Error("want start, running, complete, abort, fail or other"));
  }
  return std::unexpected(Error("did you mean \"" + ascii::ToLower(nearest) + "\"?"));
}

Result<std::string> generateUUID(const RandomSource& random) {
  std::uint8_t b[16] = {};
  // The check comes before any byte is used, since the array starts as zeros and would otherwise
  // yield a valid-looking ID.
  if (Status filled = random(b); !filled) {
    return std::unexpected(Error::Wrap("random source failed", std::move(filled.error())));
  }
  // The high four bits of byte 6 are replaced, so 0xff becomes 0x4f. In byte 8 only the top two
  // bits are, so 0xff becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof b; ++i) {
    // Hyphens go in front of bytes 4, 6, 8 and 10, which is after 8, 12, 16 and 20 digits. With
    // the 32 digits that makes the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    ascii::AppendHex(text, b[i], 2, ascii::HexCase::kLower);
  }
  return text;
}

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the remainder non-negative before 1970 too: half a
  // second before the epoch gives second -1 and 500000000 nanoseconds.
  const auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  // The calendar by arithmetic alone: the C library's conversion would read
  // the local time zone file first, which UTC does not need.
  const auto day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss time(secs - day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                        static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  // The trimming loop needs a digit other than zero to stop at. For 120000000 the text
  // ".120000000" is cut to ".12"; for zero it would be cut down to a lone ".".
  if (nanos != 0) {
    char frac[16];
    // The padding to nine digits keeps the place value: 1 nanosecond becomes ".000000001", not
    // ".1".
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  out += 'Z';
  return out;
}

}  // namespace lintrace
