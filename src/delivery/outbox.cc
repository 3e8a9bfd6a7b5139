/*
 * Keeps events as single files in one folder, reached through a descriptor opened once, so steps
 * work on the same folder even if its path is renamed. An event enters through Keep, which names
 * it with NextName and writes the destination record and then the event with WriteDurably. List
 * finds it again by the shape of its name, Read and DestinationOf take it through ReadCarefully,
 * and Remove or Refuse ends its stay. List and NextName share last_micros_, which makes new names
 * sort behind listed ones. Helpers report failure through errno, so cleanup in between saves and
 * restores it.
 */
#include "delivery/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "base/output.h"

namespace lintrace::delivery {
namespace {

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kRecordSuffix = ".to";
constexpr char kDelivered[] = ".delivered";
// A destination is one short line.
constexpr std::size_t kMaxRecord = 4096;
constexpr char kRefused[] = "refused";
// "20240501T083015.123456Z-0000012345-9f3a61c0.json"
constexpr std::size_t kTimeLength = 23;
// The parts add up to 23 + 1 + 10 + 1 + 8 + 5 = 48 characters. Fixed widths let names be cut at
// fixed offsets and compared as plain text.
constexpr std::size_t kNameLength = kTimeLength + 1 + 10 + 1 + 8 + kSuffix.size();

// Reads errno at the moment of the call, so callers that close or unlink something first put the
// saved value back.
std::unexpected<Error> SystemError(std::string context) {
  return std::unexpected(Error(context + ": " + SystemErrorText(errno)));
}

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The gate for what List returns and what RemoveDelivered deletes: no slash can pass, so an
// accepted name stays inside the folder. Only the shape is tested, so a month of 13 passes.
bool IsFinalName(std::string_view name) {
  if (name.size() != kNameLength || !name.ends_with(kSuffix)) return false;
  return Digits(name.substr(0, 8)) && name[8] == 'T' && Digits(name.substr(9, 6)) &&
         name[15] == '.' && Digits(name.substr(16, 6)) && name[22] == 'Z' && name[23] == '-' &&
         Digits(name.substr(24, 10)) && name[34] == '-' &&
         std::all_of(name.begin() + 35, name.begin() + 43,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::int64_t ToMicros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// For example, 1714552215123456 splits into 1714552215 seconds and 123456 microseconds and becomes
// "20240501T083015.123456Z".
std::string FormatMicros(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(micros % 1000000));
  return text;
}

// Writes all of `data` to `fd`.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than it was given; with 10 left and 4 written, the next round
    // starts at the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `bytes` to a temporary file in `dir_fd`, flushes it, renames it to
// `name` and, with `sync_folder`, flushes the folder. On failure the
// temporary file is gone and errno tells why. With `replace_stale`, a
// temporary file already there is a dead writer's and is replaced.
bool WriteDurably(int dir_fd, const std::string& name, std::string_view bytes,
                  bool sync_folder = true, bool replace_stale = false) {
  // A write past `ulimit -f` must fail with EFBIG, not end the process.
  static const bool ignored = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
  // The temporary file sits beside its final name.
  const std::size_t slash = name.rfind('/') + 1;  // 0 when there is none
  // A rename works only within one file system, and RemoveStaleIn looks for the prefix at the
  // start of a file name, so "refused/x.answer" is written as "refused/.tmp-x.answer".
  const std::string temp = name.substr(0, slash) + std::string(kTempPrefix) + name.substr(slash);
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir_fd, temp.c_str(), kCreate, 0600);
  // Without `replace_stale` an existing temporary file is a failure and stays, as it may belong to
  // a live writer. The second open keeps O_EXCL, so it fails if another process creates the file
  // in between.
  if (fd < 0 && errno == EEXIST && replace_stale && unlinkat(dir_fd, temp.c_str(), 0) == 0) {
    fd = openat(dir_fd, temp.c_str(), kCreate, 0600);
  }
  if (fd < 0) return false;
  // The bytes must be on disk before the rename; otherwise a crash of the machine could leave the
  // final name on an empty or partial file.
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  // The descriptor is closed whether or not the writing worked, but an error of close counts only
  // when nothing failed before it, so errno keeps the first cause.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlinkat(dir_fd, temp.c_str(), 0);
    errno = saved;
    return false;
  }
  if (sync_folder && fsync(dir_fd) != 0) {
    // The name may not last: nothing is reported as kept that might not be.
    saved = errno;
    unlinkat(dir_fd, name.c_str(), 0);
    errno = saved;
    return false;
  }
  return true;
}

// "<stem>.to" beside "<stem>.json".
std::string RecordOf(std::string_view name) {
  // Cuts the last five characters without looking at them, so `name` must end in ".json".
  return std::string(name.substr(0, name.size() - kSuffix.size())) + std::string(kRecordSuffix);
}

std::string_view FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "an odd kind of file";
}

// A file of the folder read with care: never through a link, never a FIFO
// (opened without waiting for a writer), only a regular file of the
// user's, at most `cap` bytes.
struct Careful {
  bool gone = false;
  std::string bytes;
  std::string rejected;
};

// There are three outcomes: an Error when reading itself fails, `gone` or `rejected` when this one
// file cannot be used, and otherwise its bytes. The split lets a caller set one bad file aside
// without treating the whole folder as broken.
Result<Careful> ReadCarefully(int dir_fd, const std::string& name, std::size_t cap,
                              const std::string& path) {
  Careful read;
  const int fd =
      openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
        read.gone = true;
        return read;
      case ELOOP:
        read.rejected = "a symbolic link";
        return read;
      case ENXIO:
        read.rejected = "a socket";
        return read;
      case EACCES:
      case EPERM:
        read.rejected = "cannot be read: " + SystemErrorText(errno);
        return read;
      default:
        return SystemError("cannot read " + path);
    }
  }
  struct stat st {};
  // The checks look at the open descriptor and not at the name, so the file checked is the file
  // read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return SystemError("cannot read " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    read.rejected = std::string(FileKind(st.st_mode)) + ", not a regular file";
  } else if (st.st_uid != geteuid()) {
    read.rejected =
        "belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(geteuid());
  } else if (static_cast<std::uint64_t>(st.st_size) > cap) {
    read.rejected = "larger than " + std::to_string(cap) + " bytes";
  }
  if (!read.rejected.empty()) {
    close(fd);
    return read;
  }
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return SystemError("cannot read " + path);
    }
    if (n == 0) break;
    // The size from fstat may be outdated by now, so the cap is tested again before each append. A
    // file of exactly `cap` bytes is accepted.
    if (read.bytes.size() + static_cast<std::size_t>(n) > cap) {  // grew while read
      close(fd);
      read.bytes.clear();
      read.rejected = "larger than " + std::to_string(cap) + " bytes";
      return read;
    }
    read.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return read;
}

// mkdir -p with mode 0700 for each folder made.
bool MakeFolders(const std::string& dir) {
  // Takes each prefix that ends at a slash or at the end of the path: "/a/b" makes "/a" and then
  // "/a/b". Starting at 1 skips a leading slash. EEXIST is accepted even when the thing there is a
  // file, so the stat after the loop has to confirm that the whole path is a folder.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

OutboxStore::OutboxStore(std::string dir, int dir_fd, Clock now, RandomSource random)
    : dir_(std::move(dir)), dir_fd_(dir_fd), now_(std::move(now)), random_(std::move(random)) {
  char pid[16];
  // Padding keeps the length fixed: process 12345 gives "-0000012345-". The ID is taken once, so a
  // forked child that went on using the store would still name files with its parent's ID.
  std::snprintf(pid, sizeof pid, "-%010ld-", static_cast<long>(getpid()));
  pid_part_ = pid;
}

OutboxStore::OutboxStore(OutboxStore&& other) noexcept
    : dir_(std::move(other.dir_)),
      dir_fd_(other.dir_fd_),
      delivered_fd_(other.delivered_fd_),
      now_(std::move(other.now_)),
      random_(std::move(other.random_)),
      last_micros_(other.last_micros_),
      pid_part_(std::move(other.pid_part_)),
      first_kept_(std::move(other.first_kept_)) {
  // The descriptors now belong to this store; at -1 the destructor of the other one leaves them
  // open.
  other.dir_fd_ = -1;
  other.delivered_fd_ = -1;
}

OutboxStore::~OutboxStore() {
  if (dir_fd_ >= 0) close(dir_fd_);
  if (delivered_fd_ >= 0) close(delivered_fd_);
}

Status OutboxStore::NoteDelivered(std::string_view name) {
  if (delivered_fd_ < 0) {
    delivered_fd_ =
        openat(dir_fd_, kDelivered, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (delivered_fd_ < 0) return SystemError("cannot write " + PathOf(kDelivered));
  }
  std::string line(name);
  // The newline goes out in the same buffer as the name, so a note is not split into two appends
  // by design of the caller.
  line += '\n';
  if (!WriteAll(delivered_fd_, line)) return SystemError("cannot write " + PathOf(kDelivered));
  return {};
}

Status OutboxStore::RemoveDelivered(bool remove) {
  const int fd = openat(dir_fd_, kDelivered, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return SystemError("cannot read " + PathOf(kDelivered));
  }
  std::string text;
  char buffer[16384];
  // With `remove` false nothing is read, so the loop over names finds none and only the list
  // itself is unlinked.
  while (remove && text.size() < (std::size_t{64} << 20)) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Only final names: whatever else the file says removes nothing.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without its newline is still looked at. A note cut short, such as
    // "20240501T0830", fails the length test of IsFinalName.
    if (end == std::string::npos) end = text.size();
    const std::string_view name = std::string_view(text).substr(at, end - at);
    if (IsFinalName(name)) {
      // Returning on failure leaves the list in place, so a later call can go through it again.
      // Names already removed do no harm then, because Remove accepts ENOENT.
      if (Status removed = Remove(name); !removed) {
        close(fd);
        return removed;
      }
    }
    at = end + 1;
  }
  close(fd);
  // An open descriptor would go on appending to the unlinked file, and later notes would vanish
  // with it. At -1 the next NoteDelivered creates a new list.
  if (delivered_fd_ >= 0) {
    close(delivered_fd_);
    delivered_fd_ = -1;
  }
  if (unlinkat(dir_fd_, kDelivered, 0) != 0 && errno != ENOENT) {
    return SystemError("cannot remove " + PathOf(kDelivered));
  }
  return {};
}

OutboxStore::Lock::~Lock() {
  if (fd_ >= 0) {
    // A flock lock belongs to the open file description, which a forked child shares. Unlocking
    // explicitly releases it even while such a copy is still open.
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

Result<OutboxStore> OutboxStore::Open(std::string dir, Clock now, RandomSource random) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!MakeFolders(dir)) return SystemError("cannot create outbox " + dir);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot open outbox " + dir);
  struct stat st {};
  // Owner and mode come from the open descriptor, so they are those of the folder used from here
  // on, whatever happens to the path.
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return SystemError("cannot open outbox " + dir);
  }
  // Whoever may write to the folder may put events there that this user's
  // commands would send with this user's key.
  const std::string me = std::to_string(geteuid());
  if (st.st_uid != geteuid()) {
    close(fd);
    return std::unexpected(Error(
        "outbox " + dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
        me + "): use a folder of your own, or make it yours with: chown " + me + " " + dir));
  }
  // Only the write bits decide: 0755 passes and 0775 is refused. The mask 07777 keeps the file
  // type out of the mode shown.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    close(fd);
    return std::unexpected(Error("outbox " + dir + " may be written by others (mode " + mode +
                                 "): make it private with: chmod 700 " + dir));
  }
  return OutboxStore(std::move(dir), fd, std::move(now), std::move(random));
}

std::string OutboxStore::NextName() {
  // Names rise strictly even when the clock stands still or steps back: with last_micros_ at
  // 1714552215123456 and a clock reading of 1714552215123400, the next name uses 1714552215123457.
  last_micros_ = std::max(last_micros_ + 1, ToMicros(now_()));
  std::array<std::uint8_t, 4> bytes{};
  // Without random bytes the time and the process still tell names apart.
  if (random_) (void)random_(bytes);
  char random[9];
  std::snprintf(random, sizeof random, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return FormatMicros(last_micros_) + pid_part_ + random + std::string(kSuffix);
}

Result<std::string> OutboxStore::Keep(std::string_view event, std::string_view destination) {
  if (event.size() > kMaxKeptEvent) {
    return std::unexpected(Error("cannot keep event in " + dir_ + ": larger than " +
                                 std::to_string(kMaxKeptEvent) + " bytes"));
  }
  if (last_micros_ == 0) {
    // The first name goes behind every event already kept, even when this
    // machine's clock is behind the one that named them.
    if (auto names = List(); !names) return std::unexpected(std::move(names.error()));
  }
  std::string name = NextName();
  // The destination first: an event never has a final name without it.
  const std::string record = RecordOf(name);
  // The record skips its own folder flush because the one that follows the event's rename covers
  // the same folder and so both names.
  if (!destination.empty() &&
      !WriteDurably(dir_fd_, record, std::string(destination) + "\n", false)) {
    return SystemError("cannot keep event in " + dir_);
  }
  if (!WriteDurably(dir_fd_, name, event)) {
    const int saved = errno;
    // A record without its event would be an orphan. When no destination was given there is no
    // record, and the failing unlink is ignored.
    unlinkat(dir_fd_, record.c_str(), 0);
    errno = saved;
    return SystemError("cannot keep event in " + dir_);
  }
  // Set only by the first success, and from then on the lower bound that KeptHere compares names
  // with.
  if (first_kept_.empty()) first_kept_ = name;
  return name;
}

Result<std::vector<std::string>> OutboxStore::List() {
  // Opened anew instead of duplicating dir_fd_, because a duplicate shares the read position and a
  // second listing would start where the first one ended. After fdopendir succeeds, closedir also
  // closes this descriptor.
  const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot read outbox " + dir_);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return SystemError("cannot read outbox " + dir_);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; errno, set to 0 beforehand, is what
  // tells them apart.
  errno = 0;
  while (dirent* entry = readdir(d)) {
    if (IsFinalName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  const int failed = errno;
  closedir(d);
  if (failed != 0) {
    errno = failed;
    return SystemError("cannot read outbox " + dir_);
  }
  // Fixed-width UTC times make text order time order, with the process ID and random part deciding
  // between equal times. The last name is therefore the newest, and it alone is enough to raise
  // last_micros_.
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    if (auto at = KeptAt(names.back())) last_micros_ = std::max(last_micros_, ToMicros(*at));
  }
  return names;
}

Result<KeptFile> OutboxStore::Read(std::string_view name) const {
  KeptFile kept;
  Result<Careful> event = ReadCarefully(dir_fd_, std::string(name), kMaxKeptEvent, PathOf(name));
  if (!event) return std::unexpected(std::move(event.error()));
  // A missing or rejected event ends the reading here, before its record is opened.
  if (event->gone || !event->rejected.empty()) {
    kept.gone = event->gone;
    kept.rejected = std::move(event->rejected);
    return kept;
  }
  kept.event = std::move(event->bytes);
  const std::string record = RecordOf(name);
  Result<Careful> destination = ReadCarefully(dir_fd_, record, kMaxRecord, PathOf(record));
  if (!destination) return std::unexpected(std::move(destination.error()));
  // A missing record is no rejection: its bytes are empty, so the destination stays empty. A
  // record that is there but unfit rejects the event too, and the event's bytes are dropped.
  if (!destination->rejected.empty()) {
    kept.rejected = "its destination " + PathOf(record) + " is " + destination->rejected;
    kept.event.clear();
    return kept;
  }
  kept.destination = std::move(destination->bytes);
  if (kept.destination.ends_with('\n')) kept.destination.pop_back();
  return kept;
}

std::string OutboxStore::DestinationOf(std::string_view name) const {
  const std::string record = RecordOf(name);
  Result<Careful> read = ReadCarefully(dir_fd_, record, kMaxRecord, PathOf(record));
  if (!read || !read->rejected.empty()) return {};
  if (read->bytes.ends_with('\n')) read->bytes.pop_back();
  return std::move(read->bytes);
}

Status OutboxStore::Remove(std::string_view name) {
  // The event goes before its record, so a stop in between leaves an orphan record and not an
  // event that has lost its destination.
  if (unlinkat(dir_fd_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
    return SystemError("cannot remove " + PathOf(name));
  }
  // A record left behind by a kill here goes as a stale one.
  (void)unlinkat(dir_fd_, RecordOf(name).c_str(), 0);
  return {};
}

Result<std::string> OutboxStore::Refuse(std::string_view name, std::string_view answer) {
  if (mkdirat(dir_fd_, kRefused, 0700) != 0 && errno != EEXIST) {
    return SystemError("cannot create " + PathOf(kRefused));
  }
  const std::string moved = std::string(kRefused) + "/" + std::string(name);
  // The answer first: a refused event is never found without its reason.
  std::string reason(answer);
  if (!reason.ends_with('\n')) reason += '\n';
  if (!WriteDurably(dir_fd_, moved + ".answer", reason, true, true)) {
    return SystemError("cannot write " + PathOf(moved + ".answer"));
  }
  // If this fails, the event keeps its place in the folder while its answer already lies in
  // refused/. Another Refuse of the same name replaces that answer through the rename in
  // WriteDurably.
  if (renameat(dir_fd_, std::string(name).c_str(), dir_fd_, moved.c_str()) != 0) {
    return SystemError("cannot move " + PathOf(name) + " to " + PathOf(kRefused));
  }
  const std::string record = RecordOf(name);
  // ENOENT is accepted because Keep writes no record for an empty destination.
  if (renameat(dir_fd_, record.c_str(), dir_fd_, (std::string(kRefused) + "/" + record).c_str()) !=
          0 &&
      errno != ENOENT) {
    return SystemError("cannot move " + PathOf(record) + " to " + PathOf(kRefused));
  }
  (void)fsync(dir_fd_);
  return PathOf(moved);
}

// Covers the three names that Refuse can create. Failures are ignored, as the record may not have
// existed at all.
void OutboxStore::RemoveRefused(std::string_view name) {
  const std::string moved = std::string(kRefused) + "/" + std::string(name);
  for (const std::string& path :
       {moved, moved + ".answer", std::string(kRefused) + "/" + RecordOf(name)}) {
    (void)unlinkat(dir_fd_, path.c_str(), 0);
  }
}

namespace {

// Removes from `dir` (relative to `dir_fd`) the temporary files, and the
// destination records without their event, last changed before `cutoff`.
void RemoveStaleIn(int dir_fd, const std::string& dir, std::time_t cutoff) {
  // refused/ is created only by the first refusal, so failing to open it can simply mean that
  // there is nothing to clean. O_NOFOLLOW keeps a link of that name from leading the cleanup
  // elsewhere.
  const int fd = openat(dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  while (dirent* entry = readdir(d)) {
    const std::string_view name = entry->d_name;
    const bool temp = name.starts_with(kTempPrefix);
    // The length test, 48 - 5 + 3 = 46, leaves alone files that end in ".to" but have another
    // length.
    const bool record = !temp && name.ends_with(kRecordSuffix) &&
                        name.size() == kNameLength - kSuffix.size() + kRecordSuffix.size();
    if (!temp && !record) continue;
    if (record) {
      const std::string event =
          std::string(name.substr(0, name.size() - kRecordSuffix.size())) + std::string(kSuffix);
      struct stat st {};
      if (fstatat(dirfd(d), event.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    }
    struct stat st {};
    // The age test protects live writers: during Keep, a temporary file and a record without its
    // event are both normal for a moment. Links are not followed and do not count as regular
    // files, so they stay.
    if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff) {
      unlinkat(dirfd(d), entry->d_name, 0);
    }
  }
  closedir(d);
}

}  // namespace

void OutboxStore::RemoveStale(std::chrono::seconds age) {
  const std::time_t cutoff = std::time(nullptr) - age.count();
  RemoveStaleIn(dir_fd_, ".", cutoff);
  RemoveStaleIn(dir_fd_, kRefused, cutoff);
}

Result<OutboxStore::Lock> OutboxStore::LockFolder() {
  // Each call opens the folder anew, because flock ties a lock to the open file description: locks
  // taken through dir_fd_ would not exclude each other. For the same reason a thread that calls
  // this while it already holds a Lock waits for itself.
  const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot lock outbox " + dir_);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    close(fd);
    errno = saved;
    return SystemError("cannot lock outbox " + dir_);
  }
  return Lock(fd);
}

Result<std::optional<OutboxStore::Lock>> OutboxStore::TryLockFolder() {
  const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot lock outbox " + dir_);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    close(fd);
    // An interrupted attempt is reported like a busy lock, not as an error, so the caller can just
    // try again.
    if (saved == EWOULDBLOCK || saved == EINTR) return std::optional<Lock>();
    errno = saved;
    return SystemError("cannot lock outbox " + dir_);
  }
  return std::optional<Lock>(Lock(fd));
}

// Process IDs are reused, so a match on the ID after the time is not enough. The name must also
// sort at or behind first_kept_, which leaves out listed events of an earlier process with the
// same ID.
bool OutboxStore::KeptHere(std::string_view name) const {
  return !first_kept_.empty() && name.size() == kNameLength &&
         name.substr(kTimeLength, pid_part_.size()) == pid_part_ && name >= first_kept_;
}

// Reads the fields at their fixed offsets: "20240501T083015.123456Z" gives year 124 and month 4 in
// the counting of std::tm. timegm takes them as UTC whatever the local time zone, and carries a
// month of 13 over into the next year.
std::optional<std::chrono::system_clock::time_point> OutboxStore::KeptAt(std::string_view name) {
  if (!IsFinalName(name)) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) {
    int n = 0;
    for (char c : name.substr(at, length)) n = n * 10 + (c - '0');
    return n;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(9, 2);
  tm.tm_min = number(11, 2);
  tm.tm_sec = number(13, 2);
  const std::time_t seconds = timegm(&tm);
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) +
                                               std::chrono::microseconds(number(16, 6)));
}

}  // namespace lintrace::delivery
