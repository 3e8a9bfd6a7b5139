/*
 * Writes a run event as compact JSON by appending to one string, and makes the run IDs and
 * timestamps that go into it. The encoder writes the fixed members in order and leaves jobs,
 * datasets and facets to small helpers, which add nothing for an empty collection. Each helper for
 * an optional member writes its own leading comma, so it can only follow a member already written.
 */
#include "openlineage/event.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/ascii.h"

namespace lintrace {
namespace {

void appendFacets(std::string& out, const Facets& facets) {
  if (facets.empty()) return;
  out += ",\"facets\":{";
  bool first = true;
  // The map is walked in key order, so the output does not depend on the order of insertion. The
  // key is escaped but the value is copied raw: it must already be valid JSON or the whole event
  // is broken.
  for (const auto& [key, value] : facets) {
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, key);
    out += ':';
    out += value;
  }
  out += '}';
}

// Serves both jobs and datasets, which have the same shape on the wire.
void appendNamed(std::string& out, const std::string& ns, const std::string& name,
                 const Facets& facets) {
  out += "{\"namespace\":";
  json::AppendQuoted(out, ns);
  out += ",\"name\":";
  json::AppendQuoted(out, name);
  appendFacets(out, facets);
  out += '}';
}

void appendDatasets(std::string& out, const char* key, const std::vector<Dataset>& list) {
  if (list.empty()) return;
  out += ",\"";
  // The key is not escaped, so it must be a plain literal such as those passed below.
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    appendNamed(out, list[i].Namespace, list[i].Name, list[i].facets);
  }
  out += ']';
}

}  // namespace

std::string encodeEvent(const OpenLineageEvent& e) {
  std::string out;
  out.reserve(256);
  out += "{\"eventType\":";
  json::AppendQuoted(out, e.EventType);
  out += ",\"eventTime\":";
  json::AppendQuoted(out, e.EventTime);
  out += ",\"producer\":";
  json::AppendQuoted(out, e.Producer);
  // This is the only top-level text that is dropped when empty; an empty event type, time or
  // producer is written as "".
  if (!e.SchemaURL.empty()) {
    out += ",\"schemaURL\":";
    json::AppendQuoted(out, e.SchemaURL);
  }
  out += ",\"job\":";
  appendNamed(out, e.job.Namespace, e.job.Name, e.job.facets);
  out += ",\"run\":{\"runId\":";
  json::AppendQuoted(out, e.run.RunID);
  appendFacets(out, e.run.facets);
  out += '}';
  appendDatasets(out, "inputs", e.Inputs);
  appendDatasets(out, "outputs", e.Outputs);
  out += '}';
  return out;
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
