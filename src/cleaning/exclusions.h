// Protected folders: the list of folders that the removal commands never
// remove anything from, kept in exclusions.txt in the application support
// folder (one path per line, "\n" between lines, none after the last).
//
// The list has no copy in memory: each command and each removal call reads
// the file again. Writes replace the file atomically, so a removal call that
// reads the list while it is being changed sees the old list or the new one.
//
// A file that is there but cannot be used (unreadable, not UTF-8 text, a
// folder or a pipe in its place) protects everything, not nothing: loading
// fails with kExclusionsUnreadable's text, the removal commands then remove
// nothing and answer it, and the three commands answer it and write nothing.
// Each such refusal also goes to errors.log. A missing file is the empty
// list.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

// <app_config_dir>/exclusions.txt; none without a home folder.
std::optional<std::string> exclusions_path();

// The refusal when the file cannot be used, given its path and why.
std::string exclusions_unreadable(std::string_view path, std::string_view why);

// Texts of add_exclusion's refusals: such a path could be stored but would
// not read back as itself, so it would never be protected.
inline constexpr std::string_view kExclusionNul = "Keelbrix can't protect a path that holds a NUL character.";
inline constexpr std::string_view kExclusionLineBreak = "Keelbrix can't protect a path that holds a line break.";
inline constexpr std::string_view kExclusionWhiteSpace =
    "Keelbrix can't protect a path that begins or ends with white space.";
inline constexpr std::string_view kExclusionNotUtf8 = "Keelbrix can't protect a path that is not UTF-8 text.";

// The entries in file order, each trimmed of white space, blank lines
// dropped, a leading byte-order mark ignored. Empty without a home folder or
// when the file is missing; the exclusions_unreadable text when the file is
// there but cannot be read as UTF-8 text.
std::expected<std::vector<std::string>, std::string> load_exclusions();

// load_exclusions for a caller that refuses to act on an unreadable list:
// a refusal is also written to errors.log under the context given.
std::expected<std::vector<std::string>, std::string> load_exclusions_logged(std::string_view context);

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
  // The same for a path already in canonical form (not resolved again).
  bool touched_by_removal_of_canonical(std::string_view canon) const;

 private:
  std::vector<std::string> entries_;
};

// True when the path is protected by one of the entries.
bool is_excluded(const std::string& path, const std::vector<std::string>& list);

// The commands: each answers the list as read back after saving, or the
// error text (an unreadable list, a refused path, the save's error).
std::expected<std::vector<std::string>, std::string> get_exclusions();
std::expected<std::vector<std::string>, std::string> add_exclusion(std::string path);
std::expected<std::vector<std::string>, std::string> remove_exclusion(std::string path);

}  // namespace kb
