/*
 * Turns found paths into records of text and keeps a growing list of them bounded by cutting it
 * back to its largest.
 */
#include "services/file_entry.h"

#include <algorithm>
#include <utility>

#include "base/paths.h"
#include "base/utf8.h"

namespace kb {

FileEntry file_entry(std::string_view path, std::uint64_t size) {
  return FileEntry{utf8_lossy(path), utf8_lossy(last_component(path).value_or("")), size};
}

void push_capped(std::vector<FileEntry>& list, FileEntry e) {
  constexpr std::size_t kCap = 4096;
  constexpr std::size_t kLargestKept = 50;
  // Read before the append: the 4096th entry goes in uncut, and the next one makes 4097, which are
  // cut to 50.
  const bool cut = list.size() >= kCap;
  list.push_back(std::move(e));
  if (!cut) return;
  // The same 50 as a stable sort by size, largest first, would keep: pick
  // them by (size, position) and sort only those.
  struct Key {
    std::uint64_t size;
    std::uint32_t pos;
  };
  std::vector<Key> keys(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys[i] = {list[i].size, static_cast<std::uint32_t>(i)};
  // Neither nth_element nor sort is stable, so position breaks ties: of two entries of 10 bytes at
  // 3 and 7, the one at 3 comes first.
  auto before = [](const Key& a, const Key& b) { return a.size != b.size ? a.size > b.size : a.pos < b.pos; };
  std::nth_element(keys.begin(), keys.begin() + kLargestKept, keys.end(), before);
  std::sort(keys.begin(), keys.begin() + kLargestKept, before);
  std::vector<FileEntry> kept;
  kept.reserve(kLargestKept);
  for (std::size_t i = 0; i < kLargestKept; ++i) kept.push_back(std::move(list[keys[i].pos]));
  list.clear();
  for (auto& k : kept) list.push_back(std::move(k));
}

}  // namespace kb
