// The outbox: a folder of events kept for later delivery, one file each.
//
// A kept event is written to a temporary file (".tmp-<name>"), flushed to
// disk, renamed to its final name and the folder flushed, so that a final
// name always holds a whole event, whenever the process dies. Final names
// sort in the order the events were kept:
//
//   <UTC time, microseconds>-<process ID, ten digits>-<8 random hex>.json
//   20240501T083015.123456Z-0000012345-9f3a61c0.json
//
// so that many processes keeping events at once never collide. Beside each
// event, "<stem>.to" holds where it was going (transport and URL, never a
// secret), written before the event's own name exists. Adding needs no
// lock; whoever sends holds an exclusive lock on the folder (flock(2) on
// the folder itself), so that two senders never send the same file. Events
// the server refused, and files that are not events, go to "refused/" with
// the reason beside them ("<name>.answer").
//
// The sender notes each delivered name in ".delivered", one line a name,
// with one append as soon as its 2xx has arrived, and removes the files
// beside the sending; the next sender removes whatever a kill left listed
// there before it sends, so a delivered file that outlived its sender is
// not sent again.
//
// The folder is trusted only when it is the user's own: it must belong to
// the user and be closed to writing by group and others, or anyone could
// put an event there for the user's key to carry. Each kept file is read
// only when it is a regular file of the user's, not followed through a
// link, and no larger than kMaxKeptEvent.
#ifndef LINTRACE_DELIVERY_OUTBOX_H_
#define LINTRACE_DELIVERY_OUTBOX_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/system.h"

namespace lintrace::delivery {

// The largest event the outbox keeps or reads, far above any real event.
inline constexpr std::size_t kMaxKeptEvent = 64 * 1024 * 1024;

// A kept file as read: the event, or why it cannot be one.
struct KeptFile {
  bool gone = false;  // delivered by another sender meanwhile
  std::string event;
  // Where it was going; empty when no record of it was kept with it.
  std::string destination;
  // Not empty: the file is not a kept event (a link, a FIFO, a folder,
  // another user's file, too large) and is never sent.
  std::string rejected;
};

class OutboxStore {
 public:
  // Opens the folder, creating it (and missing parents) with mode 0700. A
  // folder that belongs to another user, or that group or others may write
  // to, is refused with the way to mend it.
  [[nodiscard]] static Result<OutboxStore> Open(std::string dir, Clock now, RandomSource random);

  OutboxStore(OutboxStore&& other) noexcept;
  OutboxStore& operator=(OutboxStore&&) = delete;
  OutboxStore(const OutboxStore&) = delete;
  ~OutboxStore();

  const std::string& dir() const { return dir_; }
  std::string PathOf(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Keeps `event`, bound for `destination` (empty: unknown), under a new
  // final name, which it returns, behind every event this store has listed
  // or kept. On failure nothing of it has a final name.
  [[nodiscard]] Result<std::string> Keep(std::string_view event, std::string_view destination = {});

  // The final names, oldest first.
  [[nodiscard]] Result<std::vector<std::string>> List();

  // A kept event and its destination, or why the file is none. An error
  // means the folder itself could not be read.
  [[nodiscard]] Result<KeptFile> Read(std::string_view name) const;

  // Where a kept event was going, read from its record alone: empty when
  // it has none (or it cannot be read: the event's own reading says why).
  std::string DestinationOf(std::string_view name) const;

  // Removes a kept event and its destination record.
  [[nodiscard]] Status Remove(std::string_view name);

  // Moves a kept event (whatever the file is) and its destination record
  // to refused/, with `answer` in refused/<name>.answer (written first);
  // the event's new path. Only the holder of the lock refuses, so a
  // temporary file already in refused/ is a dead refusal's and is replaced.
  [[nodiscard]] Result<std::string> Refuse(std::string_view name, std::string_view answer);

  // Removes a refused event from refused/, with its answer and its
  // destination record: for an event that fails as it would have at once.
  void RemoveRefused(std::string_view name);

  // Removes temporary files, in the folder and in refused/, and destination
  // records without their event, older than `age`: their writers died
  // before the rename.
  void RemoveStale(std::chrono::seconds age);

  // The exclusive lock of a sender, released when it goes.
  class Lock {
   public:
    explicit Lock(int fd) : fd_(fd) {}
    Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lock& operator=(Lock&&) = delete;
    ~Lock();

   private:
    int fd_;
  };
  // Waits for the lock.
  [[nodiscard]] Result<Lock> LockFolder();
  // The lock, or nullopt when another sender holds it.
  [[nodiscard]] Result<std::optional<Lock>> TryLockFolder();

  // Notes `name` as delivered in ".delivered" (one append; no flush to
  // disk: a kill loses nothing of it, and a lost note only means a copy
  // sent again). The holder of the lock alone calls it.
  [[nodiscard]] Status NoteDelivered(std::string_view name);
  // Removes the files ".delivered" names, and then it: what an earlier
  // sender delivered and did not remove. With `remove` false only the
  // list goes (its files are gone). The holder of the lock alone.
  [[nodiscard]] Status RemoveDelivered(bool remove = true);

  // Whether `name` is a final name that this store kept (its process, and
  // not before its first Keep).
  bool KeptHere(std::string_view name) const;

  // The moment a final name was kept, read from the name.
  static std::optional<std::chrono::system_clock::time_point> KeptAt(std::string_view name);

 private:
  OutboxStore(std::string dir, int dir_fd, Clock now, RandomSource random);
  std::string NextName();

  std::string dir_;
  int dir_fd_;
  int delivered_fd_ = -1;  // ".delivered", opened at the first note
  Clock now_;
  RandomSource random_;
  // The newest time a name was given, listed or kept, in microseconds since
  // the epoch: the next name is later still.
  std::int64_t last_micros_ = 0;
  std::string pid_part_;    // "-<ten digits>-"
  std::string first_kept_;  // the first name this store kept
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_OUTBOX_H_
