// The fixed list of cleanup categories, in the order the cleanup scan builds
// them. An entry found by an earlier category is never reported again by a
// later one, so the order matters.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

class UnreadPlaces;

// Where a category's entries come from. Plain folder categories list their
// roots; the others need a finder.
enum class CleanupSource {
  Roots,        // the children of each fixed root
  UserCaches,   // Library/Caches and the caches inside app containers
  AppCaches,    // the Electron/Chromium cache folders in Application Support
  Logs,         // Library/Logs, DiagnosticReports and container logs
  IpswFiles,    // file list: restore images
  Screenshots,  // file list: old Desktop screenshots
  Installers,   // file list: old installers in Downloads and Desktop
};

struct CleanupCategory {
  std::string_view key;
  std::string_view label;
  std::string_view description;
  bool safe;
  CleanupSource source;
  // Roots relative to the home folder (CleanupSource::Roots only).
  std::vector<std::string_view> roots;
};

// The 24 categories in their fixed order.
const std::vector<CleanupCategory>& cleanup_categories();

// Whether the category is a file list rather than a list of root folders.
bool is_file_list(const CleanupCategory& c);

// The root folders of a folder category, absolute, in the order measured.
// The folders its finder could not look into are noted in unread when given
// (cache_finders.h).
std::vector<std::string> category_roots(const CleanupCategory& c, const std::string& home,
                                        UnreadPlaces* unread = nullptr);

// The folders a category's finder lists to find its roots or files
// (Library/Containers for the caches in app containers, the Desktop for old
// screenshots, …), absolute; none for a category of fixed roots.
std::vector<std::string> category_finder_folders(const CleanupCategory& c, const std::string& home);

// The files of a file-list category, absolute, judged against the moment now;
// the folders that could not be looked into are noted as above.
std::vector<std::string> category_files(const CleanupCategory& c, const std::string& home, struct timespec now,
                                        UnreadPlaces* unread = nullptr);

}  // namespace kb
