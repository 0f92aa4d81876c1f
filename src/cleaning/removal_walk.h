// Going down to an entry the way every removal and move does: from "/", one
// folder of a canonical path at a time, never following a link, so that a
// folder swapped for a link after the checks leads nowhere. The removal
// engine works on descriptors on purpose (the calls relative to the folders
// opened here, re-checking each entry against what was judged): it uses the
// descriptor-relative calls of base/sys.h.
//
//   std::string last;
//   UniqueFd parent = open_parent("/h/Library/Caches/app", last);  // last: "app"
//   if (!parent.ok()) ...  // a folder on the way is gone or is a link now
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/sys.h"
#include "base/unique_fd.h"

namespace kb {

// Opens the folder holding the last component of an absolute canonical path,
// one component at a time from "/" and never following a link; gives the
// last component's name too. Not ok for a relative path, "/", or a "." or
// ".." component.
UniqueFd open_parent(const std::string& canon, std::string& last);

// Opens an absolute canonical folder path the same way; the error is the
// errno of the step that failed.
sys::Result<UniqueFd> open_dir_nofollow(const std::string& canon);

// The same entry: same device and inode.
inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kb
