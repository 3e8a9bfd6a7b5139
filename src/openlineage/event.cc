#include "openlineage/event.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace lintrace {
namespace {

void appendFacets(std::string& out, const Facets& facets) {
  if (facets.empty()) return;
  out += ",\"facets\":{";
  bool first = true;
  for (const auto& [key, value] : facets) {
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, key);
    out += ':';
    json::WriteCompact(out, value);
  }
  out += '}';
}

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

Result<std::string> generateUUID() {
  std::uint8_t b[16] = {};
  std::size_t filled = 0;
  // getrandom(2) may return short or be interrupted; a few attempts are
  // plenty, and a source that keeps failing must not yield a guessable ID.
  for (int attempt = 0; attempt < 8 && filled < sizeof b; ++attempt) {
    const ssize_t n = getrandom(b + filled, sizeof b - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return std::unexpected(Error(std::string("random source failed: ") + std::strerror(errno)));
    }
  }
  if (filled < sizeof b) return std::unexpected(Error("random source failed: short read"));

  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(text, 36);
}

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  out += 'Z';
  return out;
}

std::string currentTimestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto t = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
  return formatTimestamp(t);
}

}  // namespace lintrace
