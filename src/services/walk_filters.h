// The filters of the walks: which folders a walk leaves out by name, and the
// filter of the measuring walks and of the duplicate and look-alike searches.
//
//   walk_filtered(path, pruned_walk_filter, [&](const WalkEntry& e) { ... });
#pragma once

#include <string_view>

#include "base/sys.h"
#include "services/fs_walk.h"

namespace kb {

// A folder named exactly "Mobile Documents" or "CloudStorage".
bool is_cloud_dir(sys::FileType kind, std::string_view name);
bool is_cloud_dir(const WalkEntry& e);

// The folders the duplicate and look-alike searches never enter: hidden
// folders, photo and Aperture libraries, application bundles, build and
// package folders, Library and the cloud folders. False for anything that is
// not a folder.
bool is_pruned_scan_dir(sys::FileType kind, std::string_view name);
bool is_pruned_scan_dir(const WalkEntry& e);

// The filter of the measuring walks: drops links, anything reached through a
// link, and cloud folders.
bool size_walk_filter(const WalkEntry& e);
// The filter of the duplicate and look-alike searches: drops links, anything
// reached through a link, and the folders is_pruned_scan_dir names.
bool pruned_walk_filter(const WalkEntry& e);

}  // namespace kb
