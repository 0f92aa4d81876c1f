/*
 * Keeps the user's protected folders as a text file with one path per line, and tests paths
 * against that list. Reads go through parse_list, which refuses the whole file rather than give
 * part of a list. Adding and removing go through change_list, which holds one session from the
 * first read to the read after the write. ExclusionSet takes a loaded list and resolves its
 * entries once, so it does not see later changes to the file.
 */
#include "cleaning/exclusions.h"

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/error_log.h"
#include "services/folders.h"
#include "services/path_checks.h"
#include "services/stored_file.h"

namespace kb {

namespace {

// add and remove hold the file's lock from their read to their write.
StoredFile g_exclusions(exclusions_path);

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The list in a file's text, or the refusal.
std::expected<std::vector<std::string>, std::string> parse_list(const StoredFile::Contents& got) {
  if (got.refused) {
    // A pipe, a device or a socket: the system's "Invalid argument" would not
    // say what is wrong.
    const std::string why = got.error == EINVAL ? std::string("it is not a regular file") : os_error(got.error);
    return std::unexpected(exclusions_unreadable(got.path, why));
  }
  std::string_view text = got.text;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // One bad byte refuses the whole file: skipping just that line would silently leave its folder
  // unprotected.
  if (!utf8_valid(text)) return std::unexpected(exclusions_unreadable(got.path, "the file is not valid UTF-8 text"));
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    line = trim_white_space(line);
    // Blank lines vanish and outer spaces go: "/a", "", "  /b " on three lines give "/a" and "/b".
    if (!line.empty()) out.emplace_back(line);
  });
  return out;
}

std::expected<void, std::string> write_list(const StoredFile::Session& s, const std::vector<std::string>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += '\n';
    text += list[i];
  }
  return s.write(text, false);
}

// Why a path cannot be protected: stored, it would read back as another
// path (load splits at line feeds and trims white space) or as none.
std::optional<std::string_view> unprotectable(std::string_view path) {
  // NUL needs its own test because it is valid UTF-8. Line breaks are tested before white space,
  // so "/a" followed by a line feed is refused as a line break.
  if (path.find('\0') != std::string_view::npos) return kExclusionNul;
  if (!utf8_valid(path)) return kExclusionNotUtf8;
  if (path.find_first_of("\n\r") != std::string_view::npos) return kExclusionLineBreak;
  if (trim_white_space(path) != path) return kExclusionWhiteSpace;
  return std::nullopt;
}

// One read-change-write under the lock: the list as read back after it.
template <class Change>
std::expected<std::vector<std::string>, std::string> change_list(std::string_view context, Change&& change) {
  auto s = g_exclusions.session();
  auto list = parse_list(s.read());
  // Stopping before the write keeps a file that could not be read from being replaced by a list
  // that lacks its entries.
  if (!list) {
    (void)log_error(context, list.error());
    return list;
  }
  change(*list);
  if (auto w = write_list(s, *list); !w) return std::unexpected(std::move(w.error()));
  return parse_list(s.read());
}

}  // namespace

std::optional<std::string> exclusions_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "exclusions.txt");
}

std::string exclusions_unreadable(std::string_view path, std::string_view why) {
  std::string out = "Keelbrix can't read your protected folders (";
  out += utf8_lossy(path);
  out += "): ";
  out += why;
  out += ". Nothing was removed.";
  return out;
}

std::expected<std::vector<std::string>, std::string> load_exclusions() {
  return parse_list(g_exclusions.session(StoredFile::Access::read).read());
}

std::expected<std::vector<std::string>, std::string> load_exclusions_logged(std::string_view context) {
  auto list = load_exclusions();
  if (!list) (void)log_error(context, list.error());
  return list;
}

// Writes the entries without the checks add_exclusion makes, so they must already be free of line
// breaks and outer white space to read back unchanged.
std::expected<void, std::string> save_exclusions(const std::vector<std::string>& list) {
  return write_list(g_exclusions.session(), list);
}

ExclusionSet::ExclusionSet(const std::vector<std::string>& list) {
  for (const auto& e : list)
    if (!e.empty()) entries_.push_back(canonical_or_same(e));
}

// Looks one way only: with "/a/keep" listed, "/a/keep/x" is protected but "/a" is not. Use
// touched_by_removal_of before removing a folder that may contain a protected one.
bool ExclusionSet::protects(const std::string& path) const {
  const std::string p = canonical_or_same(path);
  for (const auto& e : entries_)
    if (path_within(p, e)) return true;
  return false;
}

bool ExclusionSet::touched_by_removal_of(const std::string& path) const {
  if (entries_.empty()) return false;
  return touched_by_removal_of_canonical(canonical_or_same(path));
}

// The path must already be in canonical form, since it is compared with the resolved entries as it
// stands.
bool ExclusionSet::touched_by_removal_of_canonical(std::string_view canon) const {
  for (const auto& e : entries_)
    if (paths_overlap(canon, e)) return true;
  return false;
}

// Resolves the whole list on every call; for many paths, build one ExclusionSet and reuse it.
bool is_excluded(const std::string& path, const std::vector<std::string>& list) {
  return ExclusionSet(list).protects(path);
}

std::expected<std::vector<std::string>, std::string> get_exclusions() {
  return load_exclusions_logged("get_exclusions");
}

std::expected<std::vector<std::string>, std::string> add_exclusion(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (auto why = unprotectable(path)) return std::unexpected(std::string(*why));
  return change_list("add_exclusion", [&](std::vector<std::string>& list) {
    if (!path.empty() && std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  });
}

std::expected<std::vector<std::string>, std::string> remove_exclusion(std::string path) {
  return change_list("remove_exclusion", [&](std::vector<std::string>& list) { std::erase(list, path); });
}

}  // namespace kb
