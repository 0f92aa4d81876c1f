#include "cleaning/exclusions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "cleaning/stored_file.h"
#include "commands/table.h"
#include "base/utf8.h"
#include "shell/folders.h"
#include "shell/text.h"

namespace kb {

namespace {

// add and remove run one at a time from their read to their write.
std::mutex g_exclusions_mutex;

// The components of a path, empty and "." ones left out; a leading "/" is
// kept as a component of its own so absolute and relative paths differ.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

std::string canonical_or_same(const std::string& p) {
  auto c = canonical_path(p);
  return c ? *c : p;
}

std::vector<std::string> load_unlocked(bool* refused = nullptr) {
  if (refused) *refused = false;
  auto path = exclusions_path();
  if (!path) return {};
  auto text = read_whole_file(*path);
  if (!text) {
    if (refused) *refused = errno != ENOENT;
    return {};
  }
  if (!utf8_valid(*text)) {
    if (refused) *refused = true;
    return {};
  }
  std::vector<std::string> out;
  std::string_view rest = *text;
  for (;;) {
    std::size_t nl = rest.find('\n');
    std::string_view line = trim_white_space(rest.substr(0, nl));
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::expected<void, std::string> save_unlocked(const std::vector<std::string>& list, bool keep_old) {
  auto path = exclusions_path();
  if (!path) return std::unexpected(std::string("No home directory"));
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += '\n';
    text += list[i];
  }
  // A file that could not be read as UTF-8 text is kept beside the new one
  // rather than lost: it may be the user's list damaged by another program.
  std::string kept = *path + ".unreadable";
  return replace_file_atomic(*path, text, keep_old ? &kept : nullptr);
}

}  // namespace

std::optional<std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool path_within(std::string_view path, std::string_view dir) {
  auto p = components(path);
  auto d = components(dir);
  if (d.empty() || d.size() > p.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

std::optional<std::string> exclusions_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "exclusions.txt");
}

std::vector<std::string> load_exclusions() { return load_unlocked(); }

std::expected<void, std::string> save_exclusions(const std::vector<std::string>& list) {
  std::lock_guard lock(g_exclusions_mutex);
  return save_unlocked(list, false);
}

ExclusionSet::ExclusionSet(const std::vector<std::string>& list) {
  for (const auto& e : list)
    if (!e.empty()) entries_.push_back(canonical_or_same(e));
}

bool ExclusionSet::protects(const std::string& path) const {
  const std::string p = canonical_or_same(path);
  for (const auto& e : entries_)
    if (path_within(p, e)) return true;
  return false;
}

bool ExclusionSet::touched_by_removal_of(const std::string& path) const {
  const std::string p = canonical_or_same(path);
  for (const auto& e : entries_)
    if (path_within(p, e) || path_within(e, p)) return true;
  return false;
}

bool is_excluded(const std::string& path, const std::vector<std::string>& list) {
  return ExclusionSet(list).protects(path);
}

std::vector<std::string> get_exclusions() { return load_exclusions(); }

std::expected<std::vector<std::string>, std::string> add_exclusion(std::string path) {
  std::lock_guard lock(g_exclusions_mutex);
  bool refused = false;
  auto list = load_unlocked(&refused);
  while (!path.empty() && path.back() == '/') path.pop_back();
  bool known = false;
  for (const auto& e : list) known = known || e == path;
  if (!path.empty() && !known) list.push_back(std::move(path));
  if (auto r = save_unlocked(list, refused); !r) return std::unexpected(std::move(r.error()));
  return list;
}

std::expected<std::vector<std::string>, std::string> remove_exclusion(std::string path) {
  std::lock_guard lock(g_exclusions_mutex);
  bool refused = false;
  auto list = load_unlocked(&refused);
  std::erase(list, path);
  if (auto r = save_unlocked(list, refused); !r) return std::unexpected(std::move(r.error()));
  return list;
}

void register_exclusion_commands(Table& t) {
  t.quick("add_exclusion", add_exclusion, Arg<std::string>{"path"});
  t.quick("get_exclusions", get_exclusions);
  t.quick("remove_exclusion", remove_exclusion, Arg<std::string>{"path"});
}

}  // namespace kb
