// Where five browsers keep browsing history, cookies and saved form data,
// grouped by browser and kind, each file with its -wal, -shm and -journal
// companions (privacy_traces). Reads metadata only, never contents.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// A place that exists but could not be looked at, and why (its errno).
struct Unread {
  std::string place;
  int err = 0;
};

// Appends one trace group: each base file that is a regular file (links
// followed), then its "-wal", "-shm" and "-journal" companions that are
// regular files, in that order. Then one unreadable_entry (browser_scan.h)
// for each place of unread and for the folder of each base file whose
// status could not be read (once a place), counted neither in the group's
// count nor in its size. Appends nothing when there is none of these.
void push_trace(std::vector<Category>& out, std::string key, std::string label, const std::vector<std::string>& bases,
                const std::vector<Unread>& unread = {});

// The traces of Chrome, Edge, Brave (per profile), Firefox (per profile) and
// Safari. A profiles folder that cannot be listed, a folder in it that cannot
// be looked into, and a folder of Safari's fixed files that cannot be looked
// into are named in each group they would have filled, as a "Couldn't check
// — …" row. Fails only without a home folder ("Home folder not found.").
std::expected<ScanResult, std::string> privacy_traces_impl();

}  // namespace kb
