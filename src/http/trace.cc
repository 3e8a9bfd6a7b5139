#include "http/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace lintrace::http {
namespace {

class TracingTransport final : public Transport {
 public:
  TracingTransport(std::unique_ptr<Transport> inner, std::ostream& out)
      : inner_(std::move(inner)), out_(out) {}

  [[nodiscard]] Result<Response> RoundTrip(const Request& request) override {
    const auto started = std::chrono::steady_clock::now();
    // A body read as it arrives is not kept: its pieces are counted on
    // their way to the reader.
    std::uint64_t fed = 0;
    Result<Response> response = [&] {
      if (!request.use.Fed()) return inner_->RoundTrip(request);
      Request counted = request;
      counted.use.feed = [&fed, &feed = request.use.feed](std::string_view piece) {
        fed += piece.size();
        return feed(piece);
      };
      return inner_->RoundTrip(counted);
    }();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    out_ << "trace: " << MethodWord(request.method) << ' '
         << RedactPassword(request.url.ForRequest()) << ' ';
    if (response) {
      out_ << response->status;
    } else {
      out_ << "failed";
    }
    const std::uint64_t kept = response ? response->body.size() : 0;
    out_ << ", sent " << request.body.size() << " bytes, received " << std::max(fed, kept)
         << " bytes, " << ms << " ms\n";
    return response;
  }

 private:
  std::unique_ptr<Transport> inner_;
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Transport> NewTracingTransport(std::unique_ptr<Transport> inner,
                                               std::ostream& out) {
  return std::make_unique<TracingTransport>(std::move(inner), out);
}

}  // namespace lintrace::http
