#include "base/line_reader.h"

#include <cerrno>

namespace lintrace {
namespace {
constexpr std::size_t kPiece = 65536;
}  // namespace

LineReader::Got LineReader::Next(std::string_view& line) {
  if (error_ != 0 || stopped_ == Got::kTooLong) return stopped_;
  while (true) {
    const std::size_t newline = buffer_.find('\n', scan_);
    if (newline != std::string::npos) {
      if (newline - start_ > max_) return stopped_ = Got::kTooLong;
      line = std::string_view(buffer_).substr(start_, newline - start_);
      start_ = scan_ = newline + 1;
      return Got::kLine;
    }
    scan_ = buffer_.size();
    if (buffer_.size() - start_ > max_) return stopped_ = Got::kTooLong;
    if (end_) {
      if (start_ == buffer_.size()) return Got::kEnd;
      line = std::string_view(buffer_).substr(start_);
      start_ = scan_ = buffer_.size();
      return Got::kLine;
    }
    // The lines handed on are done with: only the one begun is kept.
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
    // peek waits for the next piece to arrive; readsome then takes what
    // came, however little, so that a line is not held back waiting for
    // more. Neither throws: a failed read sets badbit.
    errno = 0;
    if (in_.peek() == std::istream::traits_type::eof()) {
      if (in_.bad()) {
        error_ = errno != 0 ? errno : EIO;
        return stopped_ = Got::kFailed;
      }
      end_ = true;
      continue;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kPiece);
    const std::streamsize got = in_.readsome(buffer_.data() + had, kPiece);
    buffer_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) buffer_ += static_cast<char>(in_.get());  // a stream that keeps no buffer
  }
}

}  // namespace lintrace
