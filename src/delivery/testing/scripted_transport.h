// What the delivery tests share: a scripted event transport that records
// what it was given, and a fresh folder per test.
#ifndef LINTRACE_DELIVERY_TESTING_SCRIPTED_TRANSPORT_H_
#define LINTRACE_DELIVERY_TESTING_SCRIPTED_TRANSPORT_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "delivery/event_transport.h"

namespace lintrace::delivery::testing {

// Answers each Send with the next scripted result; the last one repeats.
class ScriptedTransport final : public EventTransport {
 public:
  explicit ScriptedTransport(std::vector<Delivered> script) : script_(std::move(script)) {}
  Delivered Send(std::string_view event) override {
    sent.emplace_back(event);
    deadlines.push_back(deadline_);
    const std::size_t at = std::min(next_++, script_.size() - 1);
    return script_[at];
  }
  std::string Destination() const override { return destination; }
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
  }
  std::vector<std::string> sent;
  // The deadline each Send was given.
  std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;
  std::string destination;

 private:
  std::vector<Delivered> script_;
  std::size_t next_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

inline Delivered Ok() { return {}; }
inline Delivered Transient(std::string text,
                           std::optional<std::chrono::milliseconds> wait = std::nullopt) {
  return std::unexpected(Failure{Error(std::move(text)), true, wait});
}
inline Delivered Final(std::string text) {
  return std::unexpected(Failure{Error(std::move(text)), false, {}});
}

// A new empty folder under the system's temporary one, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lintrace-outbox-XXXXXX");
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lintrace::delivery::testing

#endif  // LINTRACE_DELIVERY_TESTING_SCRIPTED_TRANSPORT_H_
