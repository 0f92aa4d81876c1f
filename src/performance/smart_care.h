// Smart Care's one-click run: deletes the user's rebuildable caches and logs
// for good, then moves the duplicate copies the Smart Scan found in the
// personal folders to the Trash, each move written to the undo journal.
//
//   auto r = smart_care_run_impl({"/Users/ana/Documents/copy of a.pdf"});
//   // r->deleted, r->moved, r->failed, r->freed (bytes of the deletions)
//
// The cache set: every entry of ~/Library/Caches and ~/Library/Logs, the
// browsers' cache folders that lie outside those two, the Electron cache
// folders below Application Support, and the Caches and Logs folders of every
// container and group container. The duplicate set: only regular files (not
// links) strictly below ~/Desktop, Documents, Downloads, Movies, Music or
// Pictures, whose real folder lies in the real form of that personal folder
// and whose path holds no ".."; anything else is dropped and counted nowhere.
// Both sets are free of repeats and taken in path order, component by
// component.
//
// Each item is judged where it really lies: a cache item whose folder is not
// a real folder at the place its path names below ~/Library (a link on the
// way), one that delete_paths would refuse (outside the home and temporary
// folders, a personal or iCloud folder), an item owned by another user, one
// whose removal would touch a protected folder, or one whose removal or move
// fails counts as failed and is left; so does a cache item judged and then
// found gone when its removal reached it. Only what the run itself removed
// is deleted and freed: a folder frees what measuring it counted of the
// files it unlinked as it went, anything else the length of the file it
// unlinked. A copy is judged again just before the moves, once, and is
// accepted on that judgement's canonical path; the entry judged is the one
// moved. Removal never crosses into a volume mounted below an item or at its
// place. A symbolic link is removed as a link and measures 0. A raised stop
// request ends the pass before its next item (and so the next pass at once).
// When the protected-folders file cannot be used, nothing is touched and its
// refusal is the answer. A folder of the cache set that exists but could
// not be listed (~/Library/Caches or Logs shut, a container or an app's
// folder on the way to its caches) is never passed over as empty: it counts
// as one failed item, and the progress slot names it (scan_skipped), as it
// names the folders inside a cache folder that could not be read when that
// cache folder could not be removed.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "performance/records.h"
#include "services/unread_places.h"

namespace kb {

inline constexpr std::string_view kNoHomeFolder = "Couldn't locate your home folder.";

// The cache set, sorted and free of repeats (home as given); the folders
// listed for it that could not be listed are noted in unread.
std::vector<std::string> smart_care_cache_paths(const std::string& home, UnreadPlaces* unread = nullptr);

// The accepted duplicate paths, sorted and free of repeats.
std::vector<std::string> smart_care_duplicate_paths(const std::string& home, const std::vector<std::string>& requested);

// Seams for tests: called with each cache item the judge admitted just
// before its removal is queued, after the first pass, and with each copy
// just before its move to the Trash.
struct SmartCareHooks {
  std::function<void(const std::string&)> before_remove;
  std::function<void()> after_first_pass;
  std::function<void(const std::string&)> before_move;
};

std::expected<SmartCareRunResult, std::string> smart_care_run_impl(const std::vector<std::string>& duplicate_paths,
                                                                   const SmartCareHooks& hooks = {});

}  // namespace kb
