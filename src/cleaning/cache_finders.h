// Small finders that turn the fixed cleanup categories into concrete folders
// and files: the cache and log folders inside each app's container, the cache
// folders of Electron and Chromium based apps, old files of given types
// directly in a folder, and the screenshot name test.
//
// They only read the file system and never fail. A folder that is there but
// could not be looked into (the folder given, an app's folder, a folder on
// the way to a sub-path, a Partitions folder) is never read as empty: when
// the caller gives an UnreadPlaces it is noted there, the topmost folder
// that could not be opened, with its reason, and the caller names it in its
// answer (a category's note, the progress slot). Each path is the folder
// given joined with the names found, and every list keeps the order of the
// directory listings and of the names given; nothing is sorted. They hold no state and may run on any thread.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

class UnreadPlaces;

// Cache folder names of Electron and Chromium based apps, in the order they
// are looked for (two of them are two levels deep).
inline constexpr std::array<std::string_view, 9> ELECTRON_CACHE_DIRS = {"Cache",
                                                                        "Code Cache",
                                                                        "GPUCache",
                                                                        "DawnCache",
                                                                        "DawnWebGPUCache",
                                                                        "DawnGraphiteCache",
                                                                        "ShaderCache",
                                                                        "Service Worker/CacheStorage",
                                                                        "Crashpad/completed"};

// Extensions of installers and archives (lower case, without the dot).
inline constexpr std::array<std::string_view, 13> INSTALLER_EXTS = {"dmg", "pkg", "iso", "xip", "zip", "tar", "gz",
                                                                    "tgz", "bz2", "7z",  "rar", "exe", "msi"};

// For each folder directly in root (links followed), each of the sub-paths
// below it that is a folder (links followed), sub-paths in the order given.
// Empty when root cannot be listed.
std::vector<std::string> per_app_subdirs(const std::string& root, const std::vector<std::string_view>& subpaths,
                                         UnreadPlaces* unread = nullptr);

// The cache folders of the apps in an Application Support folder: for each
// app folder D, D/<name> for each name of ELECTRON_CACHE_DIRS that is a
// folder, then the same below each folder directly in D/Partitions.
std::vector<std::string> electron_app_caches(const std::string& app_support, UnreadPlaces* unread = nullptr);

// The regular files directly in folder (links are not files here) whose
// extension, ASCII letters lower-cased, is one of exts and whose modification
// time is strictly earlier than now minus days × 86400 seconds.
std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days, UnreadPlaces* unread = nullptr);
// The same against a given moment instead of the system clock's.
std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days, struct timespec now, UnreadPlaces* unread = nullptr);

// Whether the path's file name is valid UTF-8 and begins with "Screenshot "
// or "Screen Shot " (case-sensitive).
bool is_screenshot_name(std::string_view path);

}  // namespace kb
