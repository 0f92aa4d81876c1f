/*
 * Exercises the finders that turn a parent folder into a list of cache folders or old files, and
 * the name test for screenshots. The tests build a small tree in a TempDir, run a finder on it and
 * compare the returned paths; entries that must be skipped sit beside those that must be found.
 * Finders can also be handed an UnreadPlaces, in which they note folders they could not open. File
 * ages are set by hand, and permissions are taken away only once a tree is complete.
 */
#include "cleaning/cache_finders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "services/unread_places.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// Listing order is the file system's: compare as sets where the fixture has
// several entries at one level, and exactly where the order is ours.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Sets access and modification time alike; the path must exist. AT_SYMLINK_NOFOLLOW makes a link's
// own time change instead of its target's, which the link.dmg case needs. A failed ASSERT leaves
// only this helper, so the calling test is marked as failed but runs on.
void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PerAppSubdirs, FollowsLinkedContainersAndKeepsSubpathOrder) {
  TempDir d;
  const fs::path root = d.path() / "Group Containers";
  make_dir(root / "a/Library/Caches");
  make_dir(root / "a/Caches");
  make_dir(d.path() / "elsewhere/Caches");
  // The linked container is followed, but the result is expected under root/linked, not under the
  // folder it points to.
  fs::create_directory_symlink(d.path() / "elsewhere", root / "linked");
  write_file(root / "filecache/Caches", "not a folder");  // a file adds nothing
  make_dir(root / "empty");                               // no sub-path at all
  write_file(root / "plain-file", "");

  auto got = per_app_subdirs(root.string(), {"Library/Caches", "Caches"});
  EXPECT_EQ(as_set(got), (std::set<std::string>{(root / "a/Library/Caches").string(), (root / "a/Caches").string(),
                                                (root / "linked/Caches").string()}));
  // Within one container, the sub-paths come in the order given.
  auto a1 = std::find(got.begin(), got.end(), (root / "a/Library/Caches").string());
  auto a2 = std::find(got.begin(), got.end(), (root / "a/Caches").string());
  // A distance of 1 means that Library/Caches comes directly before Caches, with no other
  // container's path between them.
  EXPECT_EQ(a2 - a1, 1);
}

TEST(ElectronAppCaches, AppFolderThenOneLevelOfPartitions) {
  TempDir d;
  const fs::path as = d.path() / "Application Support";
  make_dir(as / "Chat/Cache");
  make_dir(as / "Chat/Service Worker/CacheStorage");
  make_dir(as / "Chat/Partitions/main/Cache");
  make_dir(as / "Chat/Partitions/main/GPUCache");
  // The partition here is a, which has no Cache of its own; b lies one level too deep.
  make_dir(as / "Chat/Partitions/a/b/Cache");  // nested deeper: not looked at
  write_file(as / "Chat/Code Cache", "a file");
  make_dir(as / "Other/Crashpad/completed");

  auto got = electron_app_caches(as.string());
  std::vector<std::string> chat(got.begin(), got.end());
  // The file system decides which app is listed first. With the other app's path taken out, Chat's
  // four can be compared in exact order: its own folders, then those of its partition.
  std::erase(chat, (as / "Other/Crashpad/completed").string());
  EXPECT_EQ(chat, (std::vector<std::string>{
                      (as / "Chat/Cache").string(), (as / "Chat/Service Worker/CacheStorage").string(),
                      (as / "Chat/Partitions/main/Cache").string(), (as / "Chat/Partitions/main/GPUCache").string()}));
  // Four paths for Chat and one for Other; this shows that the erase above did remove something.
  EXPECT_EQ(got.size(), 5u);
}

TEST(OldFilesByExt, MatchesExtensionsTypesAndAge) {
  TempDir d;
  const fs::path dl = d.path() / "Downloads";
  // A fixed clock keeps the cases at the cutoff exact. Seven days are 604,800 seconds, so the
  // cutoff is 1,999,395,200.
  const time_t now = 2'000'000'000;
  const time_t cutoff = now - 7 * 86400;
  struct Case {
    const char* name;
    bool listed;
  };
  // clang-format off
  const Case cases[] = {
      {"IMG 1.PNG", true},         // extension lower-cased
      {"backup.tar.gz", true},     // the last extension counts
      {"setup.DMG", true},
      {".dmg", false},             // only a leading dot: no extension
      {"notes.txt", false},
      {"archive.", false},         // empty extension
  };
  // clang-format on
  for (const Case& c : cases) set_mtime(write_file(dl / c.name, "x"), cutoff - 1);
  set_mtime(write_file(dl / "at-cutoff.dmg", "x"), cutoff);  // not strictly earlier
  // One nanosecond before the cutoff, the latest time that still counts as earlier.
  set_mtime(write_file(dl / "just-before.dmg", "x"), cutoff - 1, 999'999'999);
  set_mtime(write_file(dl / "fresh.zip", "x"), now - 10);
  make_dir(dl / "folder.zip");
  set_mtime(dl / "folder.zip", cutoff - 100);
  set_mtime(write_file(dl / "sub/deep.dmg", "x"), cutoff - 100);  // not entered
  set_mtime(write_file(d.path() / "target.dmg", "x"), cutoff - 100);
  // The target is old and has a listed extension, but lies outside dl, so only the link could
  // bring it in. The link's own time is set back too, so that its age cannot be what keeps it out.
  fs::create_symlink(d.path() / "target.dmg", dl / "link.dmg");  // a link is not a file
  set_mtime(dl / "link.dmg", cutoff - 100);

  // The last argument stands in for the current time, as seconds and nanoseconds. Extensions are
  // given in lower case and without the dot.
  auto got = old_files_by_ext(dl.string(), {"png", "gz", "dmg"}, 7, {now, 0});
  std::set<std::string> want;
  for (const Case& c : cases)
    if (c.listed) want.insert((dl / c.name).string());
  want.insert((dl / "just-before.dmg").string());
  EXPECT_EQ(as_set(got), want);
  // The sets above would hide a path listed twice; the sizes do not.
  EXPECT_EQ(got.size(), want.size());
}

TEST(OldFilesByExt, AgeZeroTakesEverythingModifiedBeforeNow) {
  TempDir d;
  write_file(d.path() / "a.ipsw", "x");
  // No time is passed, so the real clock is used. With age 0 the cutoff is the moment of the call,
  // and the file written just before is earlier; with age 1 it is a day too young.
  EXPECT_EQ(old_files_by_ext(d.str(), {"ipsw"}, 0).size(), 1u);
  EXPECT_TRUE(old_files_by_ext(d.str(), {"ipsw"}, 1).empty());
}

TEST(CacheFinders, MissingFolderGivesNothing) {
  TempDir d;
  const std::string missing = (d.path() / "missing").string();
  // A parent folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(per_app_subdirs(missing, {"Caches"}).empty());
  EXPECT_TRUE(electron_app_caches(missing).empty());
  EXPECT_TRUE(old_files_by_ext(missing, {"dmg"}, 0).empty());
}

// A folder that is there but shut is noted, the topmost one that cannot be
// opened, and what could be read is still found; without an UnreadPlaces
// the finders answer the same lists.
TEST(CacheFinders, ShutFoldersAreNotedNotReadAsEmpty) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  TempDir d;
  const fs::path containers = d.path() / "Containers";
  make_dir(containers / "open/Data/Library/Caches");
  make_dir(containers / "shut/Data/Library/Caches");
  make_dir(containers / "shut-app/Data/Library/Caches");
  const fs::path as = d.path() / "Application Support";
  make_dir(as / "Chat/Cache");
  make_dir(as / "Chat/Partitions/main/Cache");
  make_dir(as / "Locked/Cache");
  const fs::path downloads = d.path() / "Downloads";
  write_file(downloads / "old.dmg", "x");
  // The folders are shut at different depths: a container itself, a folder inside one, an app
  // folder, its Partitions, and the folder to be searched. For shut/Data the note must name Data,
  // not the Library/Caches wanted below it.
  const fs::path shut[] = {containers / "shut/Data", containers / "shut-app", as / "Chat/Partitions", as / "Locked",
                           downloads};
  for (const fs::path& p : shut) fs::permissions(p, fs::perms::none);
  // Names can be listed, but nothing in it looked at.
  const fs::path names_only = d.path() / "Names only";
  write_file(names_only / "a.dmg", "x");
  // Read permission without execute lets names be listed but not their files be examined, so a.dmg
  // is seen and yet cannot be judged.
  fs::permissions(names_only, fs::perms::owner_read);

  auto places = [](const UnreadPlaces& u) {
    std::set<std::string> out;
    for (const auto& p : u.places()) out.insert(p.path);
    return out;
  };
  // Apps and electron each get a fresh collection, so that notes from one finder cannot pass for
  // another's.
  UnreadPlaces apps;
  EXPECT_EQ(per_app_subdirs(containers.string(), {"Data/Library/Caches"}, &apps),
            (std::vector<std::string>{(containers / "open/Data/Library/Caches").string()}));
  EXPECT_EQ(places(apps),
            (std::set<std::string>{(containers / "shut/Data").string(), (containers / "shut-app").string()}));
  UnreadPlaces electron;
  // Chat/Cache is still found although the Partitions beside it are shut.
  EXPECT_EQ(electron_app_caches(as.string(), &electron), (std::vector<std::string>{(as / "Chat/Cache").string()}));
  EXPECT_EQ(places(electron), (std::set<std::string>{(as / "Chat/Partitions").string(), (as / "Locked").string()}));
  UnreadPlaces files;
  EXPECT_TRUE(old_files_by_ext(downloads.string(), {"dmg"}, 0, &files).empty());
  // The same collection is passed again: notes add up over calls, so both folders are expected in
  // it.
  EXPECT_TRUE(old_files_by_ext(names_only.string(), {"dmg"}, 0, &files).empty());
  EXPECT_EQ(places(files), (std::set<std::string>{downloads.string(), names_only.string()}));
  EXPECT_EQ(per_app_subdirs(containers.string(), {"Data/Library/Caches"}).size(), 1u);

  // No ASSERT stands between the shutting and this loop, so a failed check above does not skip it.
  for (const fs::path& p : shut) fs::permissions(p, fs::perms::owner_all);
  fs::permissions(names_only, fs::perms::owner_all);
}

// Only the last part of the path counts. It must start with "Screenshot " or "Screen Shot ", in
// exactly this case and with the blank. Being valid UTF-8 is a condition of its own: the \xFF name
// has the right prefix and is still refused. A path ending in /.. is judged by the dots, not by
// the folder before them.
TEST(IsScreenshotName, Table) {
  // clang-format off
  const std::pair<const char*, bool> cases[] = {
      {"/Users/a/Desktop/Screenshot 2024-01-01 at 10.00.00.png", true},
      {"Screen Shot 2019-05-01.png", true},
      {"Screenshot ", true},     // 11 bytes, the prefix alone
      {"Screenshot", false},     // no trailing blank
      {"screenshot 1.png", false},
      {"Screen Shot", false},
      {"SCREENSHOT 1.png", false},
      {"/Desktop/Screenshot \xFF.png", false},  // not UTF-8
      {"/Desktop/Screenshot 1.png/", true},     // trailing slash: same name
      {"/Desktop/Screenshot 1/..", false},
  };
  // clang-format on
  for (auto [p, want] : cases) EXPECT_EQ(is_screenshot_name(p), want) << p;
}

}  // namespace
}  // namespace kb
