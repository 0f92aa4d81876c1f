// The duplicate finder: sets of byte-for-byte identical files below one
// folder (find_duplicates) or below the personal folders
// (scan_personal_duplicates). Nothing is changed; files are only read.
//
// Identity is decided in narrowing stages, so that most files are never
// opened:
//   1. sizes: the walk (finder_walk.h) buckets every non-empty regular file
//      by its size; a size met once ends there;
//   2. first block: the BLAKE3 hash of the first min(size, 16384) bytes;
//   3. whole content: for files larger than 16384 bytes whose first blocks
//      match, the BLAKE3 hash of the whole content; a large file (64 MiB and
//      more) is read in ranges of 32 MiB on several readers at once, and its
//      key is the hash of its ranges' hashes in order (every file of one
//      size is cut the same way). Two files that alone share a size and a
//      first block once the walk is over are compared byte for byte
//      instead (in the same ranges), the first difference ending the
//      comparison;
//   4. groups: two or more files of one size and one key ("p:" and the
//      first-block hash up to 16384 bytes, the whole-content key above).
// Groups come largest waste first (stable); the files of a group keep the
// order in which the walk met them, so the first is the one to keep.
//
// A file is left out (its partners still group when two or more remain)
// when it cannot be opened, is no longer the regular file the walk saw
// (device and inode), a read fails, or fewer bytes than its size come back.
// Files are opened without following links and without blocking, so a file
// swapped for a pipe cannot hang the search.
//
// What could not be read is never passed over in silence: the folders below
// the starting paths that could not be read and the files whose metadata or
// content could not be read (not those that vanished or were replaced since
// the walk met them) go to the progress slot once the search ends
// (scan_skipped: "312 folders couldn't be read", "3 files couldn't be
// read"). When no starting folder could be listed the search fails instead.
//
// Progress: SCAN_COUNT grows by one per walked entry, per first block read
// and per whole file read. Once SCAN_CANCEL is raised (tested per entry, per
// file and between read pieces) the search answers an empty list.
//
// The walk is shared out among 2 to 8 threads (parallel_finder_walk, the
// calling thread among them) and stages 2 and 3 read on as many workers of a
// WorkShare of their own (the calling thread joins them once the walk is
// over), all joined before the call returns. A file goes to the readers
// as soon as it has a partner (a second file of its size, then of its size
// and first block), so reading overlaps the walk, yet exactly the files the
// stages above name are read (but for a folder reached by two paths, which
// may be read through both before the walk knows which one it keeps). The
// files are put back in walk order and grouped at the end, so the answer is
// the same as one thread's.
//
// Failure texts: "Path not found: {path}", "Can't read {path}: {why}" (the
// first starting folder, when none could be listed), "Couldn't locate your
// home folder.", "No standard personal folders were found.".
//
//   auto groups = find_dups_impl("/Users/ann/Downloads");
//   if (!groups) show(groups.error());
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "finders/records.h"

namespace kb {

inline constexpr std::string_view kPathNotFound = "Path not found: ";
inline constexpr std::string_view kNoHomeFolder = "Couldn't locate your home folder.";
inline constexpr std::string_view kNoPersonalFolders = "No standard personal folders were found.";

// Length of the first block compared in stage 2.
inline constexpr std::size_t kFirstBlock = 16384;

// How the readers take up to n bytes at offset from an open file (several
// readers may share one descriptor); pread(2) by default. Called from
// several threads at once.
using ReadFn = std::function<ssize_t(int fd, void* buf, std::size_t n, std::uint64_t offset)>;

std::expected<std::vector<DupGroup>, std::string> find_dups_in_roots(const std::vector<std::string>& roots);
std::expected<std::vector<DupGroup>, std::string> find_dups_in_roots(const std::vector<std::string>& roots,
                                                                     const ReadFn& read);

// The groups below path (metadata read following links), used exactly as
// received; "Path not found: {path}" when it cannot be read or holds a NUL,
// "Can't read {path}: {why}" when it is a folder that cannot be listed.
std::expected<std::vector<DupGroup>, std::string> find_dups_impl(const std::string& path);

// The groups below the personal folders that exist, with their names
// joined by " · " as the label.
std::expected<PersonalDuplicateScan, std::string> personal_duplicates_impl();

}  // namespace kb
