// The folder-size map: how the space inside one folder divides among its
// direct children, largest first.
//
// The folder is listed one level deep. Files are sized from their metadata;
// symbolic links are never followed (no folder, size 0); the child folders
// are measured by a few detached worker threads, which hand subfolders of a
// big child to one another so that no worker is left idle while one walks
// alone (and, while the folders wait on the disk, hand every subfolder on
// with its listing asked for ahead, so that many are read at once), and the
// caller waits for each child's total until a deadline (40 s
// by default), answering 0 for every folder not measured by then, which
// counts as not read (unread_folders 1; the progress slot says time ran out)
// unless a stop request left it unmeasured. Without Full Disk Access, folders named
// exactly Music, Movies, Desktop, Pictures, Documents or Downloads, at any
// level, are listed with size 0 and never measured: each counts as a folder
// not read (unread_folders 1), and the progress slot names them with the
// reason ("Couldn't check — ~/Documents can't be read. Keelbrix needs Full
// Disk Access to look inside it."), as it names a listing that broke off part
// way. total covers every child; at most 60 entries are listed.
//
// The workers own what they touch (one shared state), so a worker that is
// still measuring when the answer has gone finishes its folder, fails to hand
// in its result and ends. They stop taking new folders on a stop request
// (SCAN_CANCEL) or once the caller stopped listening; a child then answers
// what its parts measured so far.
//
// Failures: "Home folder not found." (empty path without a usable HOME),
// "Path not found: {path}" (metadata unreadable, NUL in the path), "Can't
// read {path}: {system error}" (a folder that cannot be listed, so that it
// never reads as an empty one; a file lists as having no children), or the
// system error text when a worker thread cannot be started.
//
//   auto view = folder_sizes_impl("", FolderSizeParams{});   // the home folder
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "finders/records.h"

namespace kb {

inline constexpr std::string_view kHomeNotFound = "Home folder not found.";
inline constexpr std::size_t kSpaceEntries = 60;

// The measuring seams, production defaults: dir_size, the processors this
// process may use, 40 seconds.
struct FolderSizeParams {
  std::chrono::milliseconds deadline{40'000};
  std::function<std::uint64_t(const std::string&)> measure;  // empty: dir_size, shared out
  std::function<std::optional<unsigned>()> processors;       // empty: available_processors
  // The workers act as at a slow pace from the first folder on (every
  // subfolder handed on, its listing asked for ahead), as with a cold cache.
  bool slow_pace = false;
};

std::expected<SpaceView, std::string> folder_sizes_impl(const std::string& path, const FolderSizeParams& params);

}  // namespace kb
