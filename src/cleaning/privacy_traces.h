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

// Appends one trace group: each base file that is a regular file (links
// followed), then its "-wal", "-shm" and "-journal" companions that are
// regular files, in that order. Appends nothing when none of them exists.
void push_trace(std::vector<Category>& out, std::string key, std::string label, const std::vector<std::string>& bases);

// The traces of Chrome, Edge, Brave (per profile), Firefox (per profile) and
// Safari. Fails only without a home folder ("Home folder not found.").
std::expected<ScanResult, std::string> privacy_traces_impl();

}  // namespace kb
