// A buffered output stream over a file descriptor that keeps the first write
// error instead of losing it, so that the entry can tell lost output from
// success before it chooses the exit status.
#ifndef LINTRACE_BASE_OUTPUT_H_
#define LINTRACE_BASE_OUTPUT_H_

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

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
