// Events into files: one line each appended to one file, or one new file
// each. A step of a pipeline that writes through this and its neighbours
// doing the same never see their lines interleave.
#ifndef LINTRACE_DELIVERY_FILE_TRANSPORT_H_
#define LINTRACE_DELIVERY_FILE_TRANSPORT_H_

#include <string>

#include "base/system.h"
#include "delivery/event_transport.h"

namespace lintrace::delivery {

class FileTransport final : public EventTransport {
 public:
  // With `append`, every event is one line added to `path`; without, each
  // goes to a new file "<path>-<UTC time to the microsecond>.json" (such as
  // events-2024-05-01T08:30:15.120000Z.json), dated by `now`.
  FileTransport(std::string path, bool append, Clock now)
      : path_(std::move(path)), append_(append), now_(std::move(now)) {}

  // Success means the bytes are on disk (fsync). Appending holds an
  // exclusive lock on the file while the line is written, and a line that
  // cannot be written whole is taken back out. A full disk or quota is
  // transient.
  [[nodiscard]] Delivered Send(std::string_view event) override;

  std::string Destination() const override { return "file " + path_; }

  // The name of the file of an event sent at `t` without `append`.
  static std::string EventFileName(const std::string& path,
                                   std::chrono::system_clock::time_point t);

 private:
  Delivered Append(std::string_view event);
  Delivered Create(std::string_view event);

  std::string path_;
  bool append_;
  Clock now_;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_FILE_TRANSPORT_H_
