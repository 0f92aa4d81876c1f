// Protected folders: the list of folders that the removal commands never
// remove anything from, kept in exclusions.txt in the application support
// folder (one path per line, "\n" between lines, none after the last).
//
// The list has no copy in memory: each command and each removal call reads
// the file again. Writes replace the file atomically, so a removal call that
// reads the list while it is being changed sees the old list or the new one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

class Table;

// <app_config_dir>/exclusions.txt; none without a home folder.
std::optional<std::string> exclusions_path();

// The entries in file order, each trimmed of white space, blank lines
// dropped. Empty without a home folder or when the file cannot be read as
// UTF-8 text (a missing file included).
std::vector<std::string> load_exclusions();

// Replaces the file with the entries joined by "\n". Fails with
// "No home directory" without a home folder, else with the system error.
std::expected<void, std::string> save_exclusions(const std::vector<std::string>& list);

// The list prepared once for many tests: each entry in canonical form (or
// unchanged when that cannot be computed), empty entries dropped.
class ExclusionSet {
 public:
  explicit ExclusionSet(const std::vector<std::string>& list);
  // The path (canonical when possible) equals an entry or lies inside one.
  bool protects(const std::string& path) const;
  // Removing the path would touch a protected folder: the path is protected,
  // or a protected folder lies inside it.
  bool touched_by_removal_of(const std::string& path) const;

 private:
  std::vector<std::string> entries_;
};

// True when the path is protected by one of the entries.
bool is_excluded(const std::string& path, const std::vector<std::string>& list);

// The commands: each answers the list as saved, or the save's error text.
std::vector<std::string> get_exclusions();
std::expected<std::vector<std::string>, std::string> add_exclusion(std::string path);
std::expected<std::vector<std::string>, std::string> remove_exclusion(std::string path);

// get_exclusions, add_exclusion, remove_exclusion
void register_exclusion_commands(Table& t);

}  // namespace kb
