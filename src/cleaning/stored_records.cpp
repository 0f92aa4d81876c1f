/*
 * Both readers hand their text to one shared template, differing only in record type and type
 * name, and return its list or error unchanged.
 */
#include "cleaning/stored_records.h"

#include "cleaning/record_readers.h"

namespace kb {

std::expected<std::vector<CleanupEvent>, std::string> read_cleanup_events(std::string_view text) {
  return read_record_list<CleanupEvent>(text, "struct CleanupEvent");
}

std::expected<std::vector<RemovalEntry>, std::string> read_removal_entries(std::string_view text) {
  return read_record_list<RemovalEntry>(text, "struct RemovalEntry");
}

}  // namespace kb
