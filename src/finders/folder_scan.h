// The folder scan behind the Large Files view: everything below one folder,
// as three fixed categories (junk by extension, large files, old files), the
// folder's totals and the twelve file types that take the most space.
//
// The walk enters every folder (hidden ones, bundles, libraries, cloud
// folders), resolves a start path that is a link and follows no other link.
// Each category lists its 50 largest files; its size and count cover every
// match whose path is UTF-8 (the others count in the folder's totals only),
// and one file may match several categories. Every entry adds 1 to
// SCAN_COUNT; a stop request ends the walk and the figures gathered so far
// are the (successful) answer.
//
// Folders below the path that could not be read are passed over and counted
// in the progress slot once the walk ends ("312 folders couldn't be read").
//
// The walk is shared out among as many threads as pool_threads gives for
// the processors (params.processors, else the system's; the calling thread
// is one): a thread hands a subfolder to another that has nothing to do.
// Each keeps its own tallies, merged at the end so that the answer is the
// one walk's on one thread: equal sizes in a list keep walk order.
//
// Failure: "Path not found: {path}" when the path's metadata cannot be read
// (empty, missing, dangling, or holding a NUL byte); "Can't read {path}:
// {why}" when it is a folder that cannot be listed.
//
//   auto r = scan_impl("/Users/me/Downloads");
//   if (r) show(r->categories[1]);  // the large files
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/records.h"

namespace kb {

inline constexpr std::string_view kJunkKey = "junk";
inline constexpr std::string_view kJunkLabel = "Lixo (cache, temporários, logs)";
inline constexpr std::string_view kLargeKey = "large";
inline constexpr std::string_view kLargeLabel = "Arquivos grandes (acima de 100 MB)";
inline constexpr std::string_view kOldKey = "old";
inline constexpr std::string_view kOldLabel = "Arquivos antigos (sem uso há mais de 1 ano)";
// The type key of a file without a usable extension.
inline constexpr std::string_view kNoExtensionKey = "(sem extensão)";

inline constexpr std::uint64_t kLargeFileBytes = 104'857'600;  // 100 MiB
inline constexpr std::int64_t kOldFileSeconds = 31'536'000;    // 365 days

// What the walk takes from outside: the start time the age rule measures
// from, and a hook run after each counted entry, on the thread that counted
// it (tests raise the stop request from it at a chosen entry).
struct FolderScanParams {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::function<void()> after_entry;
  // The processor count the walking threads are chosen by; none: the system's.
  std::optional<unsigned> processors;
};

std::expected<ScanResult, std::string> scan_impl(const std::string& path, const FolderScanParams& params);
std::expected<ScanResult, std::string> scan_impl(const std::string& path);

}  // namespace kb
