#include "delivery/file_transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace lintrace::delivery {
namespace {

// Closes on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

Failure FileFailure(std::string_view what, const std::string& path, int err) {
  // A disk or a quota that is full may have room later; anything else
  // (no such folder, no permission) stays as it is.
  const bool transient = err == ENOSPC || err == EDQUOT || err == EINTR || err == EAGAIN;
  Error error("file: " + std::string(what) + " " + path + ": " + std::strerror(err));
  return Failure{transient ? std::move(error).Transient() : std::move(error), transient, {}};
}

// Writes all of `bytes`, going on after a short write; errno on failure.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string FileTransport::EventFileName(const std::string& path,
                                         std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  long fraction = static_cast<long>(micros % 1000000);
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return path + "-" + stamp + ".json";
}

Delivered FileTransport::Send(std::string_view event) {
  return append_ ? Append(event) : Create(event);
}

Delivered FileTransport::Append(std::string_view event) {
  Fd file{open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(FileFailure("cannot open", path_, errno));
  // Every writer takes the lock before it writes, so a line goes in whole
  // between two others; O_APPEND alone does not promise that for a write
  // the kernel splits.
  while (flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(FileFailure("cannot lock", path_, errno));
  }
  struct stat before {};
  if (fstat(file.fd, &before) != 0) {
    return std::unexpected(FileFailure("cannot read the size of", path_, errno));
  }
  std::string line(event);
  line += '\n';
  int err = WriteAll(file.fd, line);
  if (err == 0 && fsync(file.fd) != 0) err = errno;
  if (err != 0) {
    // Under the lock nobody wrote after us: what went in of the line comes
    // out again, so the file holds whole lines only.
    if (ftruncate(file.fd, before.st_size) == 0) fsync(file.fd);
    return std::unexpected(FileFailure("cannot write", path_, err));
  }
  return {};
}

Delivered FileTransport::Create(std::string_view event) {
  const std::string name = EventFileName(path_, now_());
  Fd file{open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(FileFailure("cannot create", name, errno));
  std::string line(event);
  line += '\n';
  int err = WriteAll(file.fd, line);
  if (err == 0 && fsync(file.fd) != 0) err = errno;
  if (err != 0) {
    unlink(name.c_str());
    return std::unexpected(FileFailure("cannot write", name, err));
  }
  // The new name itself is on disk once its folder is.
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  Fd dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) fsync(dir.fd);
  return {};
}

}  // namespace lintrace::delivery
