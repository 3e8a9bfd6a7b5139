#include "openlineage/marquez_client.h"

namespace lintrace {
namespace {

Error apiError(const http::Response& response) {
  return Error("API error (status " + std::to_string(response.status) + "): " + response.body);
}

}  // namespace

MarquezClient NewMarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport) {
  return MarquezClient(std::move(base_url), std::move(transport));
}

std::string escapeName(std::string_view name) {
  // Namespaces such as "postgres://db:5432" are normal; written raw, their
  // "/" would split the path and a "?", "#", "&" or "%" would change which
  // resource the request reaches. The server decodes what it receives.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string escapeSegment(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  return escapeName(name);
}

Status MarquezClient::SendEvent(OpenLineageEvent& event) {
  if (event.SchemaURL.empty()) event.SchemaURL = kSchemaURL;
  if (event.EventTime.empty()) event.EventTime = currentTimestamp();

  http::Request request;
  request.method = "POST";
  request.url = BaseURL + "/api/v1/lineage";
  request.content_type = "application/json";
  request.body = encodeEvent(event);
  request.skip_body_on_success = true;

  if (auto ok = http::CheckURL(request.url); !ok) {
    return std::unexpected(Error::Wrap("failed to create request", std::move(ok.error())));
  }
  auto response = HTTPClient->RoundTrip(request);
  if (!response) {
    return std::unexpected(Error::Wrap("failed to send request", std::move(response.error())));
  }
  if (static_cast<unsigned>(response->status - 200) < 100) return {};
  // A body cut short still stands for the answer: the error says what the
  // server sent up to there.
  return std::unexpected(apiError(*response));
}

Result<std::string> MarquezClient::get(const std::string& url, std::string_view context) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  // Only the first JSON value is decoded, so the body is read up to its end
  // and no further.
  json::FirstValueEnd first_value;
  request.body_complete = [&first_value](std::string_view piece) {
    return first_value.Feed(piece);
  };
  if (auto ok = http::CheckURL(url); !ok) {
    return std::unexpected(Error::Wrap(context, std::move(ok.error())));
  }
  auto response = HTTPClient->RoundTrip(request);
  if (!response) return std::unexpected(Error::Wrap(context, std::move(response.error())));
  if (response->status != 200) return std::unexpected(apiError(*response));
  if (response->body_error) {
    // The decoder only needs the first value: an answer that holds it whole
    // before the break still decodes; otherwise the break is the cause.
    if (json::Decode(response->body)) return std::move(response->body);
    return std::unexpected(Error::Wrap("failed to decode response", *response->body_error));
  }
  return std::move(response->body);
}

namespace {

Result<std::vector<json::Value>> decodeList(Result<std::string> body, std::string_view key) {
  if (!body) return std::unexpected(std::move(body.error()));
  auto list = json::DecodeEnvelope(*body, key);
  if (!list) return std::unexpected(Error::Wrap("failed to decode response", list.error()));
  return list;
}

}  // namespace

Result<std::vector<json::Value>> MarquezClient::GetNamespaces() {
  return decodeList(get(BaseURL + "/api/v1/namespaces", "failed to get namespaces"), "namespaces");
}

Result<std::vector<json::Value>> MarquezClient::GetJobs(std::string_view ns) {
  return decodeList(
      get(BaseURL + "/api/v1/namespaces/" + escapeSegment(ns) + "/jobs", "failed to get jobs"),
      "jobs");
}

Result<std::vector<json::Value>> MarquezClient::GetDatasets(std::string_view ns) {
  return decodeList(get(BaseURL + "/api/v1/namespaces/" + escapeSegment(ns) + "/datasets",
                        "failed to get datasets"),
                    "datasets");
}

Result<std::vector<json::Value>> MarquezClient::GetJobRuns(std::string_view ns,
                                                           std::string_view job) {
  return decodeList(get(BaseURL + "/api/v1/namespaces/" + escapeSegment(ns) + "/jobs/" +
                            escapeSegment(job) + "/runs",
                        "failed to get job runs"),
                    "runs");
}

Result<json::Value> MarquezClient::GetLineage(std::string_view ns, std::string_view name,
                                              std::int64_t depth) {
  auto body = get(BaseURL + "/api/v1/lineage?nodeId=dataset:" + escapeName(ns) + ":" +
                      escapeName(name) + "&depth=" + std::to_string(depth),
                  "failed to get lineage");
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = json::DecodeObject(*body);
  if (!value) return std::unexpected(Error::Wrap("failed to decode response", value.error()));
  return value;
}

}  // namespace lintrace
