// The cleanup scan: the regenerable data below the home folder as the fixed
// cleanup categories, each entry a file or folder that can go whole. It only
// reads; protection is applied later, when entries are deleted or moved.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// The sizes of the given paths, in order: a folder by dir_size, anything else
// by its own length (0 when unreadable; a link counts nothing). The work is
// shared by a SizePool (services/measure_parallel.h).
std::vector<std::uint64_t> measure_entries(const std::vector<std::string>& paths, std::optional<unsigned> processors);

// One folder category: the children of each root in listing order (a root
// that is a link is followed; children that are links, or whose type cannot
// be read, are skipped), measured, those of size 0 dropped. A root that is
// there but cannot be listed gives the category its note (records.h), and
// so does a child folder that cannot be opened (left out, never measured as
// empty) and a folder inside a child that the measuring could not read (the
// child then measured in part).
CleanCat build_clean_cat(std::string key, std::string label, std::string description, bool safe,
                         const std::vector<std::string>& roots);

// One file-list category: each path that is not a link, measured on the
// calling thread, those of size 0 dropped. Never safe.
CleanCat build_clean_cat_paths(std::string key, std::string label, std::string description,
                               const std::vector<std::string>& files);

// Drops every entry that equals or lies inside an entry kept before it (in an
// earlier category or earlier in the same one) and re-totals each category
// from the stored entry sizes.
void dedupe_clean_cats(std::vector<CleanCat>& cats);

// The whole scan. Fails only without a home folder. A category whose roots,
// or the folders its finder lists, are there but cannot be listed carries
// its note and stays in the report even when it found nothing. Entries are compared
// with the ones kept before them as the scan goes, so what dedupe_clean_cats
// would drop is never measured; one SizePool serves every root.
std::expected<CleanupReport, std::string> cleanup_scan_impl();

}  // namespace kb
