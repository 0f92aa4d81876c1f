// The folder measuring on the walker: the total length of the regular files
// below a path, counted the way every size of the program is.
//
//   std::uint64_t bytes = dir_size(path);  // ticks SCAN_COUNT, stops at SCAN_CANCEL
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "services/fs_walk.h"

namespace kb {

class UnreadPlaces;

// Total length in bytes of the regular files below path (path itself when it
// is a regular file): links are not followed and not counted, folders named
// "Mobile Documents" or "CloudStorage" are not entered, what cannot be read
// adds 0. Adds 1 to SCAN_COUNT per regular file and, once SCAN_CANCEL is
// raised, answers what it has counted so far.
std::uint64_t dir_size(const std::string& path);
// The same total without touching SCAN_COUNT or SCAN_CANCEL. When unread is
// given, the folders it could not read (the start included) are added to it.
std::uint64_t dir_size_notick(const std::string& path, std::uint64_t* unread = nullptr);
// The same total, adding to SCAN_COUNT as dir_size does but never stopping
// at a stop request: for sizes that are recorded (a stop left raised by an
// earlier cancel must not write a short size into the undo journal).
std::uint64_t dir_size_whole(const std::string& path);
// dir_size that can give folders away: each folder below path that passes the
// filter is offered to hand_off, and one it takes (true) is neither entered
// nor counted here, so that whoever took it measures it with this same rule.
// When unread is given, the folders it could not read (the start
// included) are added to it; when places is, they are noted there.
std::uint64_t dir_size_sharing(const std::string& path, const std::function<bool(const WalkEntry&)>& hand_off,
                               std::uint64_t* unread = nullptr, UnreadPlaces* places = nullptr);

// dir_size that also notes in unread each folder it could not read (the
// start included) with its errno, so that a short total is never shown as
// the whole.
std::uint64_t dir_size_noting(const std::string& path, UnreadPlaces& unread);
// dir_size_notick noting the folders it could not read in unread: neither
// ticks SCAN_COUNT nor stops at a stop request.
std::uint64_t dir_size_notick_noting(const std::string& path, UnreadPlaces& unread);

}  // namespace kb
