#include "cleaning/exclusions.h"

#include "base/text.h"
#include "base/utf8.h"
#include "commands/table.h"
#include "shell/folders.h"
#include "shell/path_checks.h"
#include "shell/stored_file.h"

namespace kb {

namespace {

// add and remove hold the file's lock from their read to their write.
StoredFile g_exclusions(exclusions_path);

std::vector<std::string> read_list(const StoredFile::Session& s, bool* refused = nullptr) {
  auto got = s.read();
  if (refused) *refused = got.refused || !utf8_valid(got.text);
  if (got.refused || !utf8_valid(got.text)) return {};
  std::vector<std::string> out;
  for_each_line(got.text, [&](std::string_view line) {
    line = trim_white_space(line);
    if (!line.empty()) out.emplace_back(line);
  });
  return out;
}

std::expected<void, std::string> write_list(const StoredFile::Session& s, const std::vector<std::string>& list,
                                            bool keep_old) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += '\n';
    text += list[i];
  }
  // A file that could not be read as UTF-8 text is kept beside the new one
  // rather than lost: it may be the user's list damaged by another program.
  return s.write(text, keep_old);
}

}  // namespace

std::optional<std::string> exclusions_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "exclusions.txt");
}

std::vector<std::string> load_exclusions() { return read_list(g_exclusions.session()); }

std::expected<void, std::string> save_exclusions(const std::vector<std::string>& list) {
  return write_list(g_exclusions.session(), list, false);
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
    if (paths_overlap(p, e)) return true;
  return false;
}

bool is_excluded(const std::string& path, const std::vector<std::string>& list) {
  return ExclusionSet(list).protects(path);
}

std::vector<std::string> get_exclusions() { return load_exclusions(); }

std::expected<std::vector<std::string>, std::string> add_exclusion(std::string path) {
  auto s = g_exclusions.session();
  bool refused = false;
  auto list = read_list(s, &refused);
  while (!path.empty() && path.back() == '/') path.pop_back();
  bool known = false;
  for (const auto& e : list) known = known || e == path;
  if (!path.empty() && !known) list.push_back(std::move(path));
  if (auto r = write_list(s, list, refused); !r) return std::unexpected(std::move(r.error()));
  return list;
}

std::expected<std::vector<std::string>, std::string> remove_exclusion(std::string path) {
  auto s = g_exclusions.session();
  bool refused = false;
  auto list = read_list(s, &refused);
  std::erase(list, path);
  if (auto r = write_list(s, list, refused); !r) return std::unexpected(std::move(r.error()));
  return list;
}

void register_exclusion_commands(Table& t) {
  t.quick("add_exclusion", add_exclusion, Arg<std::string>{"path"});
  t.quick("get_exclusions", get_exclusions);
  t.quick("remove_exclusion", remove_exclusion, Arg<std::string>{"path"});
}

}  // namespace kb
