#include "http/trace.h"

#include <chrono>

namespace lintrace::http {
namespace {

class TracingTransport final : public Transport {
 public:
  TracingTransport(std::unique_ptr<Transport> inner, std::ostream& out)
      : inner_(std::move(inner)), out_(out) {}

  [[nodiscard]] Result<Response> RoundTrip(const Request& request) override {
    const auto started = std::chrono::steady_clock::now();
    Result<Response> response = inner_->RoundTrip(request);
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
    out_ << ", sent " << request.body.size() << " bytes, received "
         << (response ? response->body.size() : 0) << " bytes, " << ms << " ms\n";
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
