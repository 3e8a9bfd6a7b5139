/*
 * Exercises OutboxStore on a real folder: how it opens, names and lists events, clears old
 * temporary files, reports a failed write and locks. Each test makes its own TempDir, so none sees
 * another's files. The clock and the random source are arguments of Open, which lets a test set
 * the time and the random bytes. The test of failed writes changes the process's file size limit
 * and the folder's mode, and puts each back before it checks the result.
 */
#include "delivery/outbox.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "delivery/testing/scripted_transport.h"

namespace lintrace::delivery {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(OutboxStore, CreatesTheFolderPrivateWithItsParents) {
  TempDir dir;
  const std::string path = dir.path() + "/a/b/outbox";
  // The path goes in with two trailing slashes and must come back from dir() without them.
  auto store = OutboxStore::Open(path + "//", SystemNow, SystemRandom);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(store->dir(), path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in its place is no folder.
  std::ofstream(dir.path() + "/file") << "x";
  auto not_folder = OutboxStore::Open(dir.path() + "/file", SystemNow, SystemRandom);
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().text(),
            "cannot create outbox " + dir.path() + "/file: not a directory");
}

TEST(OutboxStore, AFolderOthersMayWriteToOrThatIsAnotherUsersIsRefused) {
  struct Case {
    mode_t mode;
    uid_t owner;        // 0: the user's own
    std::string error;  // after "outbox DIR ", empty: opened
  };
  const std::string me = std::to_string(geteuid());
  const Case cases[] = {
      {0700, 0, ""},
      {0750, 0, ""},  // others may read, not write
      {0777, 0, "may be written by others (mode 0777): make it private with: chmod 700 DIR"},
      {01777, 0, "may be written by others (mode 1777): make it private with: chmod 700 DIR"},
      {0720, 0, "may be written by others (mode 0720): make it private with: chmod 700 DIR"},
      {0702, 0, "may be written by others (mode 0702): make it private with: chmod 700 DIR"},
      {0700, 65534,
       "belongs to uid 65534, not to you (uid " + me +
           "): use a folder of your own, or make it yours with: chown " + me + " DIR"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/outbox";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The mode is set apart from mkdir because the umask cuts what mkdir is given: under umask 022
    // a 0777 would become 0755, and the case would no longer test a folder others may write to.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // Giving a folder to another user takes privilege, so the case of the foreign owner is passed
    // over, not failed, where chown cannot be done.
    if (c.owner != 0 && (geteuid() != 0 || chown(path.c_str(), c.owner, c.owner) != 0)) continue;
    auto store = OutboxStore::Open(path, SystemNow, SystemRandom);
    if (c.error.empty()) {
      EXPECT_TRUE(store.has_value()) << std::oct << c.mode;
      continue;
    }
    ASSERT_FALSE(store.has_value()) << std::oct << c.mode;
    std::string want = "outbox " + path + " " + c.error;
    // Each error text ends in the placeholder DIR. Searching from the end finds that one even if
    // the same letters occur in the path put in before it.
    want.replace(want.rfind("DIR"), 3, path);
    EXPECT_EQ(store.error().text(), want);
    EXPECT_TRUE(fs::is_empty(path));
  }
}

TEST(OutboxStore, NamesSortInTheOrderOfKeepingEvenWhenTheClockStandsOrGoesBack) {
  TempDir dir;
  // 2024-05-01T08:30:15.123456Z, then earlier.
  auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1714552215123456));
  std::uint8_t random = 0xF0;
  // Both callbacks refer to the locals above, so moving `at` later turns back the clock of this
  // store while it is open.
  auto store = OutboxStore::Open(
      dir.path(), [&] { return at; },
      [&](std::span<std::uint8_t> b) -> Status {
        for (auto& x : b) x = random--;  // random parts that fall: order must not follow them
        return {};
      });
  ASSERT_TRUE(store.has_value());
  std::vector<std::string> kept;
  for (int i = 0; i < 5; ++i) {
    auto name = store->Keep("{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(name.has_value());
    kept.push_back(*name);
    // The first three events share one microsecond; the last two are kept with the clock an hour
    // earlier. Both cases must still give rising names.
    if (i == 2) at -= std::chrono::hours(1);
  }
  EXPECT_TRUE(kept[0].starts_with("20240501T083015.123456Z-")) << kept[0];
  // The sample shows only the shape, so just the length is compared. Parts of fixed width are what
  // lets names sort as plain text.
  EXPECT_EQ(kept[0].size(), std::string("20240501T083015.123456Z-0000012345-9f3a61c0.json").size());
  EXPECT_EQ(*store->List(), kept);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  // Another store (a later command with a clock behind) still keeps behind them.
  auto later = OutboxStore::Open(
      dir.path(), [&] { return at - std::chrono::hours(5); }, SystemRandom);
  // This clock reads six hours before the first name's time, one from the loop and five from here,
  // yet the new name must sort last.
  auto last = later->Keep("{}");
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(*last, kept.back());
  EXPECT_TRUE(later->KeptHere(*last));
  EXPECT_FALSE(later->KeptHere(kept.back()));  // same process, but kept before its first
  auto when = OutboxStore::KeptAt(kept[0]);
  ASSERT_TRUE(when.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(when->time_since_epoch()).count(),
            1714552215123456);
}

TEST(OutboxStore, ListsOnlyFinalNamesAndRemovesOnlyStaleTemporaryFiles) {
  TempDir dir;
  auto store = OutboxStore::Open(dir.path(), SystemNow, SystemRandom);
  auto name = store->Keep("{}");
  ASSERT_TRUE(name.has_value());
  // None of these may be listed. The last one comes close to a kept name but lacks the two parts
  // after the time.
  for (const char* other : {".tmp-old", ".tmp-new", "notes.txt", "20240501T083015.123456Z.json"}) {
    std::ofstream(dir.path() + "/" + other) << "{}";
  }
  fs::create_directory(dir.path() + "/refused");
  EXPECT_EQ(*store->List(), std::vector<std::string>{*name});
  const std::string old_path = dir.path() + "/.tmp-old";
  // Two hours back is past the one hour given to RemoveStale. The .tmp-new file, just written, is
  // under it and must stay, as a young temporary file may belong to a writer still at work.
  utimbuf old{std::time(nullptr) - 7200, std::time(nullptr) - 7200};
  ASSERT_EQ(utime(old_path.c_str(), &old), 0);
  store->RemoveStale(std::chrono::hours(1));
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_TRUE(fs::exists(dir.path() + "/.tmp-new"));
  // A file that went meanwhile reads as gone, not as an error.
  ASSERT_TRUE(store->Remove(*name).has_value());
  auto gone = store->Read(*name);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->gone);
}

TEST(OutboxStore, KeepingThatFailsLeavesNoFinalNameAndSaysWhy) {
  TempDir dir;
  auto store = OutboxStore::Open(dir.path(), SystemNow, SystemRandom);
  ASSERT_TRUE(store.has_value());
  // A file size limit stands in for a full disk: the write fails part way.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, since a process without privilege could not raise a lowered
  // hard limit again. The event below has 1002 bytes against these 100.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = store->Keep(std::string(1000, ' ') + "{}");
  // The limit holds for the whole process, so it is lifted before any check on the result can
  // leave the test.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().text(), "cannot keep event in " + dir.path() + ": file too large");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  if (geteuid() != 0) {  // the owner of everything may write anywhere
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    auto denied = store->Keep("{}");
    chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().text(), "cannot keep event in " + dir.path() + ": permission denied");
  }
}

TEST(OutboxStore, OneSenderAtATime) {
  TempDir dir;
  auto first = OutboxStore::Open(dir.path(), SystemNow, SystemRandom);
  auto second = OutboxStore::Open(dir.path(), SystemNow, SystemRandom);
  {
    auto lock = first->LockFolder();
    ASSERT_TRUE(lock.has_value());
    auto tried = second->TryLockFolder();
    // The outer result tells whether the attempt worked, the inner one whether the lock was got: a
    // lock held by another is an empty value, not an error.
    ASSERT_TRUE(tried.has_value());
    EXPECT_FALSE(tried->has_value());
    // Adding needs no lock.
    EXPECT_TRUE(second->Keep("{}").has_value());
  }
  // The first store's lock ended with the block above, so the same call now gets it.
  auto tried = second->TryLockFolder();
  ASSERT_TRUE(tried.has_value());
  EXPECT_TRUE(tried->has_value());
}

}  // namespace
}  // namespace lintrace::delivery
