// An error is a text for the user and, when it wraps another error, that
// cause. The text already holds the cause's text ("context: cause"), joined
// once when the error is made, so printing an error is printing its text.
#ifndef LINTRACE_BASE_ERROR_H_
#define LINTRACE_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lintrace {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // "context: <cause's text>", keeping the cause reachable.
  static Error Wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.text_);
    e.transient_ = cause.transient_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Marks a failure that may pass by itself (no connection, a time limit
  // that struck): the same request may succeed when tried again. Wrap keeps
  // the mark of its cause.
  Error Transient() && {
    transient_ = true;
    return std::move(*this);
  }
  bool transient() const { return transient_; }

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr for a leaf.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  bool transient_ = false;
};

template <typename T>
using Result = std::expected<T, Error>;

// For operations that yield nothing but may fail.
using Status = std::expected<void, Error>;

}  // namespace lintrace

#endif  // LINTRACE_BASE_ERROR_H_
