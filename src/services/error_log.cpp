/*
 * Builds one line in memory and hands it to a single append on a file below the home folder,
 * making the folder first. The first step that fails ends the call, and its text is the error.
 */
#include "services/error_log.h"

#include "base/os_error.h"
#include "base/sys.h"
#include "base/text.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/records.h"

namespace kb {

namespace {

constexpr std::string_view kVersion = KEELBRIX_VERSION;
constexpr std::size_t kContextChars = 60, kMessageChars = 2000;

}  // namespace

std::expected<void, std::string> log_error(std::string_view context, std::string_view message) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("No home directory"));
  std::string dir = join_path(*home, "Library/Logs/Keelbrix");
  if (auto made = sys::make_dirs(dir); !made) return std::unexpected(os_error(made.error()));

  std::string entry;
  // The fixed characters take 8 of the 16, which leaves 8 for the version; a longer one only makes
  // the string grow.
  entry.reserve(context.size() + message.size() + 16);
  entry += "[v";
  entry += kVersion;
  entry += "] [";
  entry += take_chars(context, kContextChars);
  entry += "] ";
  entry += take_chars(message, kMessageChars);
  entry += '\n';

  std::string file = dir + "/errors.log";
  if (auto w = sys::append_file(file, entry); !w) return std::unexpected(os_error(w.error()));
  return {};
}

AppInfo app_info() { return AppInfo{std::string(kVersion), "macos"}; }

}  // namespace kb
