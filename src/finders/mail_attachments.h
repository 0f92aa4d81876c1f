// Mail's local copies of attachments: the files of 1 MiB or more anywhere
// below a folder named exactly "Attachments" inside ~/Library/Mail, totalled,
// with the 200 largest listed.
//
// The walk runs on the calling thread for at most a deadline (20 s by
// default), tested once each time a folder is about to be entered: a folder
// entered in time is finished, one reached later is skipped. Symbolic links
// are ignored (a Mail folder that is itself a link is followed). A missing
// Mail folder answers an empty result. Folders below it that could not be
// listed are counted in the progress slot's skipped figure ("3 folders
// couldn't be read"), and so are the folders reached after the deadline
// ("Couldn't check — time ran out before 3 folders of ~/Library/Mail were
// searched."); nothing else of the slot is touched.
//
// Failures: "Home folder not found." without a usable HOME; "Couldn't read
// ~/Library/Mail — Keelbrix needs Full Disk Access to look inside it." when
// the Mail folder is there but cannot be opened (unreadable_why for errors
// other than a refusal); "Couldn't check — time ran out before
// ~/Library/Mail was searched." when the deadline passed before the walk
// began.
//
//   auto r = mail_attachments_impl();   // r->files: the 200 largest
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "finders/records.h"

namespace kb {

inline constexpr std::string_view kAttachmentsFolder = "Attachments";
inline constexpr std::uint64_t kMinAttachmentBytes = 1'048'576;
inline constexpr std::size_t kMailFilesListed = 200;

// Adds the attachment files below folder to files, total and count; inside
// tells whether folder itself already lies inside an "Attachments" folder.
// Adds 1 to unread_folders for each folder (folder itself included) that
// could not be listed, to unread_files for each file of an "Attachments"
// folder whose metadata could not be read, to unsearched for each folder
// reached after the deadline (past_deadline() true as it is about to be
// entered). False when folder itself was reached after the deadline
// (nothing was looked at). Never recurses on the stack: the
// walk keeps its own.
bool walk_mail_attachments(const std::string& folder, bool inside, std::vector<FileEntry>& files, std::uint64_t& total,
                           std::uint64_t& count, const std::function<bool()>& past_deadline,
                           std::uint64_t& unread_folders, std::uint64_t& unread_files, std::uint64_t& unsearched);

std::expected<MailScan, std::string> mail_attachments_impl(
    std::chrono::milliseconds deadline = std::chrono::milliseconds(20'000));

}  // namespace kb
