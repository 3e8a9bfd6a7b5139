#include "base/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/ascii.h"

namespace lintrace {

FdWriter::FdWriter(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity > 0 ? capacity : 1) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdWriter::~FdWriter() { Flush(); }

bool FdWriter::Flush() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (pending > 0) WriteAll(buffer_.data(), pending);
  return error_ == 0;
}

FdWriter::int_type FdWriter::overflow(int_type c) {
  Flush();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FdWriter::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;  // an empty text may come as a null pointer
  const auto size = static_cast<std::size_t>(n);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (size <= room) {
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
  } else if (size < buffer_.size()) {
    Flush();
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
  } else {
    // Longer than the buffer: what is buffered goes first, then this
    // directly.
    Flush();
    WriteAll(s, size);
  }
  return n;
}

int FdWriter::sync() {
  Flush();
  // The stream stays good: the error is reported once, by the entry.
  return 0;
}

void FdWriter::WriteAll(const char* data, std::size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t n = write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever gave it to us.
      pollfd p{fd_, POLLOUT, 0};
      (void)poll(&p, 1, -1);
    } else {
      error_ = n < 0 ? errno : EIO;
    }
  }
}

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Ends the process as the default action of SIGPIPE does, whatever the
// action was.
[[noreturn]] void EndByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached
}

}  // namespace

bool FinishOutput(FdWriter& out) {
  if (out.Flush()) return true;
  if (out.error() == EPIPE) EndByBrokenPipe();
  WriteStandardError("Error writing output: " + SystemErrorText(out.error()) + "\n");
  return false;
}

std::string SystemErrorText(int error) {
  char buffer[128];
  std::string text = strerror_r(error, buffer, sizeof buffer);
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);
  return text;
}

}  // namespace lintrace
