// Build products and dependency folders of software projects below the home
// folder and on the mounted volumes, measured and listed largest first
// (scan_dev_junk). Read-only; it neither counts progress nor stops early.
// When find or du gives no answer (it could not run, did not end by the
// watched limit, failed, or printed what is not its output, exit status 0
// or not) the scan fails with "Couldn't check — <why>": an empty list would
// read as projects without build junk.
//
// The search is one `find` and the measuring a `du` for each 400 candidates
// in search order, all run through `bash` with every outside text passed as
// its own argument; measuring stops once 400 candidates have passed the size
// filter, so the cap falls on folders worth listing, never on the small
// byte-code caches a large home holds by the hundred. Only lines of
// the search that begin with "/" are taken (a folder name holding a line feed
// splits its path over two lines), and du gets them after "--".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// The kind text of a folder found by the search, when it qualifies: its name
// must be one of the known build or dependency folder names and, for those
// that need one, a marker file (or folder) must exist beside it.
std::optional<std::string_view> dev_junk_kind(std::string_view path);

// The sizes in `du -sk` output: per line "<KiB>\t<path>", both parts
// trimmed; the size is KiB × 1024; lines that do not parse are ignored (and
// counted into unparsed, blank lines aside) and a later line for a path
// replaces an earlier one.
std::map<std::string, std::uint64_t> parse_du_sizes(std::string_view out, std::size_t* unparsed = nullptr);

// At most 200 folders larger than 10 MiB, largest first, of the first 400
// such folders the search met. Empty without a home folder or when nothing
// qualifies; couldnt_check(<why>) when find or du gave no answer
// ("Couldn't check — `find` could not be started.", "… `du` did not answer
// within 30 min.", "… `find` gave an answer that could not be read.").
std::expected<std::vector<DevJunk>, std::string> dev_junk_impl();

}  // namespace kb
