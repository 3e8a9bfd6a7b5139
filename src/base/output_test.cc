/*
 * Checks the two output buffers against real descriptors and a string stream: when bytes leave the
 * buffer, in what order they arrive, and which error remains after a failed write. The pipe tests
 * read or close the far end directly, so they see what reached the pipe rather than what the
 * writer still holds. Descriptors are closed by hand.
 */
#include "base/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <sstream>
#include <string>

namespace lintrace {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(FdWriterTest, HoldsOutputUntilFullOrFlushedAndKeepsItsOrder) {
  int fds[2];
  // Non-blocking, so that reading the still empty pipe returns -1 at once instead of hanging the
  // test.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  FdWriter writer(fds[1], 8);
  std::ostream out(&writer);
  out << "abc";
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);  // nothing written yet
  out << "defghij" << 'k' << std::string(20, 'x') << "end";
  EXPECT_TRUE(writer.Flush());
  close(fds[1]);
  EXPECT_EQ(ReadAll(fds[0]), "abcdefghijk" + std::string(20, 'x') + "end");
  EXPECT_EQ(writer.error(), 0);
  close(fds[0]);
}

TEST(ChunkedOutputTest, HandsOverWholeChunksAndTheRestAtTheEnd) {
  std::ostringstream out;
  {
    ChunkedOutput chunked(out, 4);
    chunked << "ab";
    EXPECT_EQ(out.str(), "");
    chunked.buffer() += "cd";  // a writer appending itself
    EXPECT_EQ(out.str(), "");
    chunked.MaybeFlush();
    EXPECT_EQ(out.str(), "abcd");
    chunked << "e"
            << "";
    // One byte is below the chunk of 4, so "e" stays behind until the destructor flushes it at the
    // end of this block.
    EXPECT_EQ(out.str(), "abcd");
  }
  EXPECT_EQ(out.str(), "abcde");
}

TEST(FdWriterTest, KeepsTheFirstWriteError) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  FdWriter writer(full);
  std::ostream out(&writer);
  out << "lost\n";
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_EQ(SystemErrorText(writer.error()), "no space left on device");
  out << "dropped as well\n";
  EXPECT_FALSE(writer.Flush());
  EXPECT_TRUE(out.good());  // the stream itself goes on: the entry reports
  close(full);

  // A reader that has gone, with SIGPIPE ignored as it is once a request
  // has been made.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // With the default action the write would end the test process before EPIPE could be seen.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  FdWriter broken(fds[1]);
  std::ostream to_broken(&broken);
  to_broken << "x" << std::flush;
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(broken.error(), EPIPE);
  close(fds[1]);
}

}  // namespace
}  // namespace lintrace
