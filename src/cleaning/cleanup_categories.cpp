/*
 * Holds the table of cleanup categories and turns a row into the places to measure. The source
 * field of a row steers everything: is_file_list tells the scan whether to ask category_files for
 * single files or category_roots for folders whose children become the entries.
 * category_finder_folders names the folders those two search, so that the scan can test beforehand
 * whether they can be opened. The functions take the home folder and the moment as arguments and
 * keep no state besides the table, which is built once. A new source has to be handled in each of
 * these functions, because their default branches quietly return nothing.
 */
#include "cleaning/cleanup_categories.h"

#include "cleaning/cache_finders.h"

namespace kb {

// The table is built on the first call and lives until the program ends, so references to it and
// the views of its string literals stay valid. Row order decides who reports a shared place:
// ".cargo/registry/src" stands in both "dev-caches" and "dev-heavy", and the scan gives its
// entries to the first. In the same way "user-caches" takes the children of Library/Caches, so
// later rows with roots below that folder mostly add what lies elsewhere. Moving a row therefore
// changes the sizes of others, and can move entries between categories that differ in their safe
// flag.
const std::vector<CleanupCategory>& cleanup_categories() {
  // clang-format off
  static const std::vector<CleanupCategory> cats = {
      {"user-caches", "Application caches",
       "Reusable cache data your apps create — including sandboxed App Store apps (Mail, Safari, App Store…). They rebuild it automatically.",
       true, CleanupSource::UserCaches, {}},
      {"app-caches", "App caches (Slack, Notion, VS Code…)",
       "Render, GPU and web caches that Electron/Chromium apps keep in Application Support — Slack, Discord, Notion, VS Code, Cursor, Spotify and more. Your accounts, messages and settings live elsewhere and aren't touched.",
       true, CleanupSource::AppCaches, {}},
      {"logs", "Logs & diagnostics",
       "App logs and crash reports — including sandboxed apps' own logs — safe to clear.",
       true, CleanupSource::Logs, {}},
      {"ios-ipsw", "iOS restore images (.ipsw)",
       "Full iPhone/iPad restore images left over after updating or restoring a device. Each is several GB and re-downloads from Apple on demand. Off by default and moved to the Trash.",
       false, CleanupSource::IpswFiles, {}},
      {"old-screenshots", "Old screenshots (Desktop)",
       "Screenshots on your Desktop older than a month. These are your files, so they're never auto-selected — review and send the ones you don't need to the Trash.",
       false, CleanupSource::Screenshots, {}},
      {"browser-caches", "Browser caches",
       "Cached web data for Chrome, Safari, Brave, Edge, Firefox, Arc, Vivaldi and Opera. Doesn't touch history or logins.",
       true, CleanupSource::Roots, {"Library/Caches/Google/Chrome", "Library/Caches/com.apple.Safari", "Library/Caches/BraveSoftware", "Library/Caches/Microsoft Edge", "Library/Caches/Firefox", "Library/Caches/company.thebrowser.Browser", "Library/Caches/com.vivaldi.Vivaldi", "Library/Caches/com.operasoftware.Opera", "Library/Application Support/Google/Chrome/Default/Service Worker/CacheStorage"}},
      {"xcode", "Xcode build junk",
       "DerivedData, device support and simulator caches — Xcode regenerates these.",
       true, CleanupSource::Roots, {"Library/Developer/Xcode/DerivedData", "Library/Developer/Xcode/iOS DeviceSupport", "Library/Developer/Xcode/watchOS DeviceSupport", "Library/Developer/CoreSimulator/Caches"}},
      {"xcode-archives", "Xcode Archives (old app builds)",
       "Archived builds of your apps. Keep the archives of versions still on the App Store (they symbolicate crash reports); older ones can go. Moved to the Trash, never deleted outright.",
       false, CleanupSource::Roots, {"Library/Developer/Xcode/Archives"}},
      {"dev-caches", "Developer caches",
       "Package-manager & tool caches: npm, Yarn, pip, Homebrew, Gradle, CocoaPods, Cargo, Dart, XDG.",
       true, CleanupSource::Roots, {".npm/_cacache", ".npm/_npx", "Library/Caches/Yarn", "Library/Caches/pip", "Library/Caches/Homebrew", ".gradle/caches", "Library/Caches/CocoaPods", ".cargo/registry/cache", ".cargo/registry/src", ".pub-cache"}},
      {"app-store", "Update & install caches",
       "Leftover App Store and software-update download caches.",
       true, CleanupSource::Roots, {"Library/Caches/com.apple.appstore", "Library/Caches/com.apple.SoftwareUpdate", "Library/Caches/com.apple.installer"}},
      {"mail-downloads", "Mail download cache",
       "Cached attachment copies from Mail (originals stay in your messages).",
       true, CleanupSource::Roots, {"Library/Containers/com.apple.mail/Data/Library/Mail Downloads"}},
      {"creative", "Creative app caches",
       "Media caches from Adobe (Photoshop, Premiere, After Effects), Figma, Sketch, Affinity and Blender. Your projects and exports aren't touched — apps rebuild these previews.",
       true, CleanupSource::Roots, {"Library/Application Support/Adobe/Common/Media Cache Files", "Library/Application Support/Adobe/Common/Media Cache", "Library/Caches/Adobe", "Library/Caches/Adobe After Effects", "Library/Caches/com.bohemiancoding.sketch3", "Library/Application Support/figma/Desktop", "Library/Caches/com.figma.Desktop", "Library/Caches/com.seriflabs.affinityphoto2", "Library/Caches/com.seriflabs.affinitydesigner2", "Library/Caches/org.blenderfoundation.blender"}},
      {"photo-video", "Photo & video caches",
       "Render/preview caches from DaVinci Resolve, Lightroom, Capture One and Motion. Your originals and edits stay put — these regenerate on demand.",
       true, CleanupSource::Roots, {"Library/Application Support/Blackmagic Design/DaVinci Resolve/CacheClip", "Library/Caches/com.adobe.LightroomClassicCC7", "Library/Caches/com.adobe.Lightroom6", "Library/Caches/com.captureone.captureone16", "Library/Caches/com.apple.motionapp", "Library/Caches/com.apple.compressor"}},
      {"gaming", "Game caches",
       "Shader and app caches from Steam, Epic, Battle.net and Minecraft. Your installed games and saves aren't touched — these rebuild while loading.",
       true, CleanupSource::Roots, {"Library/Application Support/Steam/steamapps/shadercache", "Library/Application Support/Steam/appcache", "Library/Caches/com.valvesoftware.steam", "Library/Caches/com.epicgames.EpicGamesLauncher", "Library/Application Support/Epic/EpicGamesLauncher/Saved/webcache", "Library/Application Support/Battle.net/Cache", "Library/Application Support/minecraft/webcache"}},
      {"communication", "Chat & media caches",
       "Caches from Slack, Microsoft Teams, Discord, Zoom, Telegram and Spotify. Your messages, files and playlists live in the cloud/account — these just re-download.",
       true, CleanupSource::Roots, {"Library/Caches/com.tinyspeck.slackmacgap", "Library/Caches/com.microsoft.teams2", "Library/Application Support/zoom.us/AME", "Library/Caches/us.zoom.xos", "Library/Caches/com.spotify.client", "Library/Caches/ru.keepcoder.Telegram"}},
      {"office", "Office & cloud caches",
       "Caches from Microsoft Office, OneDrive and Dropbox. Your documents and synced files stay put.",
       true, CleanupSource::Roots, {"Library/Caches/com.microsoft.Word", "Library/Caches/com.microsoft.Excel", "Library/Caches/com.microsoft.Powerpoint", "Library/Caches/com.microsoft.Outlook", "Library/Caches/com.microsoft.OneDrive", "Library/Caches/com.getdropbox.dropbox"}},
      {"productivity", "Notes & productivity caches",
       "Caches from Notion, Obsidian, Evernote and Todoist. Your notes and vaults aren't touched.",
       true, CleanupSource::Roots, {"Library/Caches/notion.id", "Library/Application Support/Notion/Partitions/main/Cache", "Library/Caches/md.obsidian", "Library/Caches/com.evernote.Evernote", "Library/Caches/com.todoist.mac.Todoist"}},
      {"music-production", "Music production caches",
       "Waveform and app caches from Logic Pro, Ableton Live and FL Studio. Your projects, samples and recordings aren't touched.",
       true, CleanupSource::Roots, {"Library/Caches/com.apple.logic10", "Library/Application Support/Logic/Documentation", "Library/Caches/com.ableton.live", "Library/Caches/com.image-line.flstudio"}},
      {"gamedev-3d", "Game-dev & 3D caches",
       "Global asset/shader caches from Unity and Unreal Engine. Your projects rebuild them on next open.",
       true, CleanupSource::Roots, {"Library/Unity/cache", "Library/Caches/com.unity3d.UnityEditor5.x", "Library/Application Support/Epic/UnrealEngine/Common/DerivedDataCache", "Library/Caches/UnrealEngine"}},
      {"data-ai", "Data science & AI caches",
       "Conda/pip package caches and notebook checkpoints. Off by default because re-downloading large ML packages can be slow.",
       false, CleanupSource::Roots, {"miniconda3/pkgs", "anaconda3/pkgs", "opt/anaconda3/pkgs", ".conda/pkgs"}},
      {"dev-ide", "IDE caches",
       "Index, cache and log data from JetBrains IDEs (IntelliJ, PyCharm, WebStorm…), VS Code, Cursor and Android Studio. Your projects and settings aren't touched — the IDE rebuilds these.",
       true, CleanupSource::Roots, {"Library/Caches/JetBrains", "Library/Application Support/Code/Cache", "Library/Application Support/Code/CachedData", "Library/Application Support/Code/Service Worker/CacheStorage", "Library/Application Support/Cursor/Cache", "Library/Application Support/Cursor/CachedData", "Library/Caches/com.google.android.studio", "Library/Caches/JetBrains/AndroidStudio"}},
      {"dev-heavy", "Heavy dev & AI artifacts",
       "Big re-downloadable items: Ollama models, Android emulators (AVDs) and SDK system images, the Docker disk image, and Go/Rust module downloads. Off by default — removing them frees a lot but they re-download or rebuild on demand.",
       false, CleanupSource::Roots, {".ollama/models", ".android/avd", "Library/Android/sdk/system-images", "Library/Containers/com.docker.docker/Data/vms", "go/pkg/mod", ".cargo/registry/src"}},
      {"ios-backups", "iPhone/iPad backups & updates",
       "Local device backups and downloaded iOS update files (.ipsw). Often tens of GB. Off by default and reversible via the Trash — only remove old backups you don't need, since a current backup is your safety net.",
       false, CleanupSource::Roots, {"Library/Application Support/MobileSync/Backup", "Library/iTunes/iPhone Software Updates", "Library/Developer/Xcode/iOS Device Logs"}},
      {"installers", "Old installers & archives (Downloads & Desktop)",
       "Disk images, installer packages and archives (.dmg, .pkg, .zip…) you last touched over a month ago — leftovers after installing or extracting. Off by default; moved to the Trash and re-downloadable anytime.",
       false, CleanupSource::Installers, {}},
  };
  // clang-format on
  return cats;
}

// The sources named here must be the ones category_files handles. One left out would be sent to
// category_roots, fall into its default branch and come out with no entries. The scan also reports
// file lists as not safe whatever their row says, so the safe flag has an effect for folder
// categories only.
bool is_file_list(const CleanupCategory& c) {
  return c.source == CleanupSource::IpswFiles || c.source == CleanupSource::Screenshots ||
         c.source == CleanupSource::Installers;
}

namespace {

// more is taken by value so that a finder's temporary result can be moved in and its strings moved
// on without copying. The order is kept, and duplicates are not removed here.
void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (auto& s : more) out.push_back(std::move(s));
}

}  // namespace

// Fixed roots are returned without checking that they exist, because the scan treats a missing
// root as one without children; roots from a finder have been seen as folders. The scan later
// compares entries as text, so a place shared by two categories must be spelled the same in both:
// home, a slash, then the same relative path.
std::vector<std::string> category_roots(const CleanupCategory& c, const std::string& home, UnreadPlaces* unread) {
  std::vector<std::string> roots;
  const std::string containers = home + "/Library/Containers";
  switch (c.source) {
    case CleanupSource::UserCaches:
      roots.push_back(home + "/Library/Caches");
      // The cache folder inside a container is the root, not the container itself, so the entries
      // are the children of Data/Library/Caches and an app's other data next to it is never
      // offered.
      append(roots, per_app_subdirs(containers, {"Data/Library/Caches"}, unread));
      // Group containers are tried with both layouts. The results go folder by folder, not layout
      // by layout: for groups A and B the order is A/Library/Caches, A/Caches, B/Library/Caches,
      // B/Caches, leaving out those that are not there.
      append(roots, per_app_subdirs(home + "/Library/Group Containers", {"Library/Caches", "Caches"}, unread));
      break;
    case CleanupSource::AppCaches: roots = electron_app_caches(home + "/Library/Application Support", unread); break;
    case CleanupSource::Logs:
      roots.push_back(home + "/Library/Logs");
      // DiagnosticReports is also a child of the root before it. Once the scan has kept it as an
      // entry of Library/Logs, the reports inside count as covered and are skipped, so their bytes
      // are added once.
      roots.push_back(home + "/Library/Logs/DiagnosticReports");
      append(roots, per_app_subdirs(containers, {"Data/Library/Logs"}, unread));
      break;
    case CleanupSource::Roots:
      // The view is made a string first because std::string has no + for a string_view in the
      // standards up to C++23.
      for (std::string_view r : c.roots) roots.push_back(home + "/" + std::string(r));
      break;
    // File-list sources have no roots; their entries come from category_files.
    default: break;
  }
  return roots;
}

// These folders must match the ones searched in category_roots and category_files. If one were
// missing here, the scan would depend on the finder's own notes alone to learn that it is locked.
// Naming a folder both ways does no harm, since the scan notes each place once. The order shows
// too: the category's note names the first unreadable folder and only counts the others.
std::vector<std::string> category_finder_folders(const CleanupCategory& c, const std::string& home) {
  switch (c.source) {
    // Library/Caches is left out because it is a root: the scan notices that it cannot be read
    // when it lists its children.
    case CleanupSource::UserCaches: return {home + "/Library/Containers", home + "/Library/Group Containers"};
    case CleanupSource::AppCaches: return {home + "/Library/Application Support"};
    case CleanupSource::Logs: return {home + "/Library/Containers"};
    case CleanupSource::IpswFiles:
      return {home + "/Library/iTunes/iPhone Software Updates", home + "/Library/iTunes/iPad Software Updates"};
    case CleanupSource::Screenshots: return {home + "/Desktop"};
    case CleanupSource::Installers: return {home + "/Downloads", home + "/Desktop"};
    default: return {};
  }
}

// now comes from the caller, so one scan judges all its files against the same moment, however
// long it runs. Files are returned unmeasured, and the scan drops those of size 0.
std::vector<std::string> category_files(const CleanupCategory& c, const std::string& home, struct timespec now,
                                        UnreadPlaces* unread) {
  std::vector<std::string> files;
  switch (c.source) {
    case CleanupSource::IpswFiles:
      // With 0 days the cutoff is now itself, so a restore image needs no minimum age; only one
      // whose modification time is not before now is left out. The iPhone folder is also a root of
      // "ios-backups", which comes later and so reports only what this list has not already taken.
      for (const char* d : {"/Library/iTunes/iPhone Software Updates", "/Library/iTunes/iPad Software Updates"})
        append(files, old_files_by_ext(home + d, {"ipsw"}, 0, now, unread));
      break;
    case CleanupSource::Screenshots:
      // A file has to pass both tests: "Screenshot 1.PNG" last changed 31 days ago is kept, while
      // "photo.png" of the same age fails the name test. Age is the modification time, so editing
      // a screenshot starts its 30 days again.
      for (auto& f : old_files_by_ext(home + "/Desktop", {"png"}, 30, now, unread))
        if (is_screenshot_name(f)) files.push_back(std::move(f));
      break;
    case CleanupSource::Installers: {
      // The finder takes a vector, so the constant array is copied into one, once for both
      // folders. The copied views still point to string literals.
      const std::vector<std::string_view> exts(INSTALLER_EXTS.begin(), INSTALLER_EXTS.end());
      // Downloads comes before Desktop and nothing is sorted, so the files appear folder by folder
      // in listing order. Subfolders are not searched, which leaves archives kept inside a project
      // folder alone.
      append(files, old_files_by_ext(home + "/Downloads", exts, 30, now, unread));
      append(files, old_files_by_ext(home + "/Desktop", exts, 30, now, unread));
      break;
    }
    // Folder sources have no file list and give an empty one.
    default: break;
  }
  return files;
}

}  // namespace kb
