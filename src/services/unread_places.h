// What a command could not look at: the folders and files that exist but
// could not be listed or read, gathered in one place so that a loop over
// places never skips one without a word. Every command that lists folders
// of its own (outside the walker, which counts with UnreadFolders) lists
// them through one of these.
//
// A place that is not there (nothing_there: ENOENT, ENOTDIR) is nothing to
// say: the listing is empty and nothing is noted. Any other failure notes
// the place with its errno; the command then either fails, when nothing
// else was looked at (failure()), or names the places in its answer: a
// "Not checked" line, an item whose text says it, or the progress slot's
// skipped sentence (report()).
//
//   UnreadPlaces unread;
//   for (const std::string& root : roots)
//     for (const sys::DirEntry& e : unread.list(root)) ...
//   if (unread.nothing_read()) return std::unexpected(unread.failure());
//   for (const std::string& line : unread.lines()) items.push_back(not_checked_item(line));
//
// The texts (base/os_error.h): lines() gives one "Couldn't check — ~/Library/LaunchAgents
// can't be read. Keelbrix needs Full Disk Access to look inside it." per
// place; failure() is "Couldn't read ~/Library/LaunchAgents — Keelbrix needs
// Full Disk Access to look inside it." (the first place, "them" when the
// places are several and share their reason); summary() names up to three
// places and then "and N more".
//
// Safe to share among threads: each call takes a lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sys.h"

namespace kb {

class UnreadPlaces {
 public:
  struct Place {
    std::string path;  // as given
    int err;           // why it could not be read
  };

  UnreadPlaces() = default;
  UnreadPlaces(const UnreadPlaces&) = delete;
  UnreadPlaces& operator=(const UnreadPlaces&) = delete;

  // The entries of a folder in listing order (sys::list_dir). Nothing is
  // noted for a folder that is not there; a folder that exists but could
  // not be listed is noted and gives no entries. Counts as looked at
  // whenever the folder is there.
  std::vector<sys::DirEntry> list(const std::string& dir);

  // Notes a place whose listing or read failed with err: nothing for a
  // place that is not there (returns false), otherwise noted once (a place
  // noted again keeps its first reason) and true.
  bool note(const std::string& path, int err);
  // Notes that a place was looked at (read or listed) with success, for a
  // command that reads its places with calls of its own.
  void looked_at();

  // Whether any place was noted.
  bool any() const;
  std::size_t count() const;
  std::vector<Place> places() const;

  // Whether places were noted and none other was looked at: the command
  // looked at nothing, and fails with failure().
  bool nothing_read() const;

  // One "Couldn't check — <place> can't be read. <why>" per place.
  std::vector<std::string> lines() const;
  // "Couldn't check — ~/A can't be read. <why> · ~/B can't be read. <why> ·
  // and 2 more places couldn't be read.", none while nothing was noted.
  std::optional<std::string> summary() const;
  // couldnt_read_text of the first place ("" while nothing was noted).
  std::string failure() const;
  // Tells the progress slot (scan_skipped) how many places could not be
  // read, with summary() as its sentence; nothing while none was noted.
  void report() const;

 private:
  mutable std::mutex mu_;
  std::vector<Place> places_;
  std::size_t looked_ = 0;
};

}  // namespace kb
