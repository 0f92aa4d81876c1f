/*
 * Judges walk entries by type, name and how they were reached, without touching the disk. The two
 * walk filters return true for an entry to keep, while the folder tests return true for one to
 * leave out, so the filters negate them. Both filters drop links first and differ only in the
 * folder test they then apply.
 */
#include "services/walk_filters.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kb {

bool is_cloud_dir(sys::FileType kind, std::string_view name) {
  return kind == sys::FileType::directory && (name == "Mobile Documents" || name == "CloudStorage");
}
bool is_cloud_dir(const WalkEntry& e) { return is_cloud_dir(e.kind(), e.name()); }

namespace {

// Folds only s, so lower_suffix must already be lower case. The size check comes first because the
// subtraction below would wrap around for a shorter name.
bool ascii_ends_with_nocase(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  s = s.substr(s.size() - lower_suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr std::array<std::string_view, 4> kPrunedSuffixes = {".photoslibrary", ".photolibrary", ".aplibrary", ".app"};
constexpr std::array<std::string_view, 10> kPrunedNames = {
    "dist",    "Pods",        "build",        "target",       "vendor",
    "Library", "DerivedData", "node_modules", "CloudStorage", "Mobile Documents"};

}  // namespace

bool is_pruned_scan_dir(sys::FileType kind, std::string_view name) {
  if (kind != sys::FileType::directory) return false;
  if (!name.empty() && name.front() == '.') return true;
  for (auto n : kPrunedNames) {
    if (name == n) return true;
  }
  // An ASCII name is compared in place; only other names pay for a lowered copy. Suffixes ignore
  // case, so "Foo.APP" is pruned, while the names above must match exactly, so "Build" is not.
  if (is_ascii(name)) {
    for (auto s : kPrunedSuffixes) {
      if (ascii_ends_with_nocase(name, s)) return true;
    }
    return false;
  }
  std::string lower = lower_utf8(name);
  std::string_view l = lower;
  for (auto s : kPrunedSuffixes) {
    if (l.ends_with(s)) return true;
  }
  return false;
}
bool is_pruned_scan_dir(const WalkEntry& e) { return is_pruned_scan_dir(e.kind(), e.name()); }

bool size_walk_filter(const WalkEntry& e) { return !(e.is_symlink() || e.via_link() || is_cloud_dir(e)); }
bool pruned_walk_filter(const WalkEntry& e) { return !(e.is_symlink() || e.via_link() || is_pruned_scan_dir(e)); }

}  // namespace kb
