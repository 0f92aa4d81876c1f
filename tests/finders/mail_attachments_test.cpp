#include "finders/mail_attachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::ProgressGuard;
using test::running_as_root;
using test::ScopedEnv;
using test::TempHome;

void sparse(const fs::path& p, std::uint64_t length) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  ::close(fd);
}

constexpr std::uint64_t MiB = 1'048'576;

TEST(MailAttachments, WhatCountsAsAnAttachment) {
  ProgressGuard progress;
  TempHome home;
  const fs::path mail = home / "Library/Mail";
  sparse(mail / "V10/acct/INBOX.mbox/Attachments/12/3/report.pdf", 5 * MiB);
  sparse(mail / "V10/acct/INBOX.mbox/Attachments/12/exact.bin", MiB);
  sparse(mail / "V10/acct/INBOX.mbox/Attachments/12/small.bin", MiB - 1);
  sparse(mail / "V10/acct/attachments/lower.pdf", 5 * MiB);    // wrong case
  sparse(mail / "V10/acct/Attachmentsfoo/near.pdf", 5 * MiB);  // not the name
  sparse(mail / "V10/acct/loose.pdf", 5 * MiB);                // not inside
  sparse(home / "elsewhere/big.bin", 9 * MiB);
  fs::create_symlink(home / "elsewhere/big.bin", mail / "V10/acct/INBOX.mbox/Attachments/link.bin");
  fs::create_symlink(home / "elsewhere", mail / "V10/acct/INBOX.mbox/Attachments/linked-dir");

  const std::uint64_t count_before = SCAN_COUNT.load();
  SCAN_CANCEL = true;  // the stop request changes nothing here
  auto r = mail_attachments_impl();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(SCAN_COUNT.load(), count_before);
  std::set<std::string> names;
  for (const FileEntry& e : r->files) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"report.pdf", "exact.bin"}));
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->total, 6 * MiB);
  EXPECT_EQ(r->files[0].path, (mail / "V10/acct/INBOX.mbox/Attachments/12/3/report.pdf").string());

  // Past the deadline nothing is entered, the Mail folder included: no
  // answer, never an empty one.
  auto late = mail_attachments_impl(std::chrono::milliseconds(0));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Couldn't check \u2014 time ran out before ~/Library/Mail was searched.");
}

// Folders reached after the deadline are counted and said beside what was
// found; the deadline passes here once the start was entered.
TEST(MailAttachments, FoldersPastTheDeadlineAreSaid) {
  TempHome home;
  const fs::path att = home / "Library/Mail/V10/Attachments";
  sparse(att / "found.pdf", 2 * MiB);
  sparse(att / "later/a.pdf", 2 * MiB);
  sparse(att / "other/b.pdf", 2 * MiB);
  std::vector<FileEntry> files;
  std::uint64_t total = 0, count = 0, unread = 0, unread_files = 0, unsearched = 0;
  int asked = 0;
  EXPECT_TRUE(walk_mail_attachments(
      att.string(), true, files, total, count, [&] { return ++asked > 1; }, unread, unread_files, unsearched));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(unsearched, 2u);
  // The start itself reached too late: nothing was looked at.
  EXPECT_FALSE(walk_mail_attachments(
      att.string(), true, files, total, count, [] { return true; }, unread, unread_files, unsearched));
}

TEST(MailAttachments, TotalsCoverAllAndTwoHundredAreListed) {
  TempHome home;
  const fs::path att = home / "real-mail/V10/Attachments";
  std::uint64_t sum = 0;
  for (int i = 0; i < 250; ++i) {
    const std::uint64_t size = MiB + static_cast<std::uint64_t>(i);
    sparse(att / std::to_string(i) / "a.bin", size);
    sum += size;
  }
  home.dir("Library");
  fs::create_symlink(home / "real-mail", home / "Library/Mail");  // the root may be a link
  auto r = mail_attachments_impl();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 250u);
  EXPECT_EQ(r->total, sum);
  ASSERT_EQ(r->files.size(), 200u);
  EXPECT_EQ(r->files.front().size, MiB + 249);
  EXPECT_EQ(r->files.back().size, MiB + 50);
}

// A Mail folder that is there but shut (no Full Disk Access) is no answer,
// not an empty one; a shut folder below it is counted beside what was found.
TEST(MailAttachments, ShutFoldersAreNotEmpty) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  ProgressGuard progress;
  TempHome home;
  const fs::path mail = home / "Library/Mail";
  sparse(mail / "V10/a/Attachments/1/found.pdf", 2 * MiB);
  sparse(mail / "V10/b/Attachments/1/hidden.pdf", 2 * MiB);
  sparse(mail / "V10/c/Attachments/1/hidden.pdf", 2 * MiB);
  fs::permissions(mail / "V10/b", fs::perms::none);
  fs::permissions(mail / "V10/c/Attachments", fs::perms::none);
  test::call_text("begin_scan");
  auto r = mail_attachments_impl();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->count, 1u);
  const ScanProgress p = scan_progress();
  EXPECT_EQ(p.skipped, 2u);
  EXPECT_EQ(p.skipped_note, "2 folders couldn't be read");

  fs::permissions(mail, fs::perms::none);
  EXPECT_EQ(test::call_text("mail_attachments"),
            "err Couldn't read ~/Library/Mail \u2014 Keelbrix isn't allowed to look inside it.");
}

TEST(MailAttachments, NoMailFolderAndNoHome) {
  TempHome home;
  EXPECT_EQ(test::call_text("mail_attachments"), R"(ok {"total":0,"count":0,"files":[]})");
  home.file("Library/Mail", "not a folder");
  EXPECT_EQ(test::call_text("mail_attachments"), R"(ok {"total":0,"count":0,"files":[]})");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(test::call_text("mail_attachments"), "err Home folder not found.");
}

}  // namespace
}  // namespace kb
