// A buffered output stream over a file descriptor that keeps the first write
// error instead of losing it, so that the entry can tell lost output from
// success before it chooses the exit status.
#ifndef LINTRACE_BASE_OUTPUT_H_
#define LINTRACE_BASE_OUTPUT_H_

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace lintrace {

class FdWriter final : public std::streambuf {
 public:
  // Output is gathered up to `capacity` bytes and written when the buffer
  // is full, on flush and when the writer is destroyed.
  explicit FdWriter(int fd, std::size_t capacity = 64 * 1024);
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Writes out what is buffered; false when this or an earlier write
  // failed. After a failure, further output is dropped.
  bool Flush();

  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes all of [data, data + size) or records why not.
  void WriteAll(const char* data, std::size_t size);

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// Gathers a report's or a document's output in one buffer and hands it to
// the stream in large pieces: a listing may have a hundred thousand lines,
// and a document may be larger than memory should hold twice. Writers that
// append to a string themselves use buffer() and call MaybeFlush() at the
// points where a piece may go.
class ChunkedOutput {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;

  explicit ChunkedOutput(std::ostream& out, std::size_t chunk = kChunk)
      : out_(out), chunk_(chunk) {}
  ~ChunkedOutput() { Flush(); }
  ChunkedOutput(const ChunkedOutput&) = delete;
  ChunkedOutput& operator=(const ChunkedOutput&) = delete;

  ChunkedOutput& operator<<(std::string_view text) {
    buf_ += text;
    MaybeFlush();
    return *this;
  }
  ChunkedOutput& operator<<(Visible text) {
    AppendEscapedControls(buf_, text.text);
    MaybeFlush();
    return *this;
  }

  std::string& buffer() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= chunk_) Flush();
  }
  // Hands over what is gathered.
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  std::ostream& out_;
  std::size_t chunk_;
  std::string buf_;
};

// Writes `text` to standard error unbuffered, as much of it as the
// descriptor takes.
void WriteStandardError(std::string_view text);

// Writes out what `out` holds, before the exit status is chosen. When that
// fails because the reader of a pipe has gone, the process ends as the
// default action of SIGPIPE ends it, without a message, as other tools in a
// pipeline do; on any other failure "Error writing output: <reason>" goes to
// standard error and the result is false.
[[nodiscard]] bool FinishOutput(FdWriter& out);

// The system's text for an errno value, its first letter in lower case so
// that it reads as the end of a sentence ("no space left on device").
std::string SystemErrorText(int error);

}  // namespace lintrace

#endif  // LINTRACE_BASE_OUTPUT_H_
