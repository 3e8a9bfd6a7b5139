// The handle on one Marquez server: event submission and the read queries.
#ifndef LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
#define LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/system.h"
#include "http/transport.h"
#include "json/json.h"
#include "json/stream.h"
#include "openlineage/event.h"

namespace lintrace {

class MarquezClient {
 public:
  MarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                Clock clock = SystemNow)
      : BaseURL(std::move(base_url)), HTTPClient(std::move(transport)), now_(std::move(clock)) {}

  // Fills an empty SchemaURL and an empty EventTime of `event` (the time
  // from the client's clock; the writes stay), then posts it to
  // BaseURL + "/api/v1/lineage". Success is any status from 200 to 299.
  // The event time is filled here and nowhere else.
  [[nodiscard]] Status SendEvent(OpenLineageEvent& event);

  // The list queries: the items of the answer's envelope, in order. Success
  // is exactly status 200.
  [[nodiscard]] Result<std::vector<json::Value>> GetNamespaces();
  [[nodiscard]] Result<std::vector<json::Value>> GetJobs(std::string_view ns);
  [[nodiscard]] Result<std::vector<json::Value>> GetDatasets(std::string_view ns);
  [[nodiscard]] Result<std::vector<json::Value>> GetJobRuns(std::string_view ns,
                                                            std::string_view job);
  // The whole answer, an object or null, decoded piece by piece into
  // `sink` as it arrives; on success, also the answer's body.
  [[nodiscard]] Result<std::string> GetLineage(std::string_view ns, std::string_view name,
                                               std::int64_t depth, json::Sink& sink);

  std::string BaseURL;  // exactly as given: not trimmed, not checked
  std::unique_ptr<http::Transport> HTTPClient;

 private:
  // The request URL: BaseURL followed by `target`, parsed once; the parse
  // error (nothing is sent) under `context`.
  [[nodiscard]] Result<http::URL> url(std::string_view target, std::string_view context) const;
  // One GET with status 200, read up to the end of its first JSON value;
  // the answer, or the error under `context`. `body_complete` sees the
  // body's pieces as they arrive and says when the first value has ended;
  // by default a FirstValueEnd does.
  [[nodiscard]] Result<http::Response> get(
      std::string_view target, std::string_view context,
      std::function<bool(std::string_view)> body_complete = nullptr);

  Clock now_;
};

MarquezClient NewMarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                               Clock clock = SystemNow);

// A name inside a query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string escapeName(std::string_view name);

// A name as one URL path segment: escapeName, and a lone "." or ".." as
// %2E / %2E%2E, so that nothing on the way reads it as a dot segment.
std::string escapeSegment(std::string_view name);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
