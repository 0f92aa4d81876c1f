// Folders below the home folder that several subsystems share: the
// application support folder, the preset folders of the scan views and the
// helpers of the personal-folder scans.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"  // join_path
#include "services/records.h"

namespace kb {

// The system temporary folder: TMPDIR when set and not empty, else the
// user's temporary folder where the system names one, else /tmp (through
// sys_path).
std::string temp_folder();

// ~/Library/Application Support/Keelbrix (not created here); none without
// a home folder.
std::optional<std::string> app_config_dir();

// The program's own folders: the application support folder (journal,
// history, protected folders, web storage) and ~/Library/Logs/Keelbrix (the
// error log). No cleanup lists or removes them. Empty without a home folder.
std::vector<std::string> own_folders();
// Whether removing the path would touch one of the program's own folders
// (it is one, lies in one or holds one), by the path's text.
bool touches_own_folder(std::string_view path);

// The folders that hold the applications, in order: /Applications (through
// sys_path), then ~/Applications when there is a home folder.
std::vector<std::string> app_roots();

// The six personal folders below the home folder, by name in this order:
// the personal scans meet (and keep) their files in it, and macOS guards each
// of them behind Full Disk Access.
inline const std::vector<std::string_view> kPersonalFolders = {"Desktop", "Documents", "Downloads",
                                                               "Movies",  "Music",     "Pictures"};

// Home, Downloads, Desktop, Documents, Pictures, Movies and Music, in that
// order, each kept only when it is a folder (symbolic links followed). Empty
// without a home folder.
std::vector<DirPreset> common_dirs();

// home/<name> for each name, in order, kept when its metadata can be read
// (symbolic links followed; a regular file counts too).
std::vector<std::string> existing_home_subdirs(std::string_view home, const std::vector<std::string_view>& names);

// The final component of each path (as UTF-8, invalid bytes replaced), in
// order. Trailing "/" and "." components do not count; a path without a final
// name ("/", ".", or one ending in "..") is skipped.
std::vector<std::string> root_folder_names(const std::vector<std::string>& paths);

}  // namespace kb
