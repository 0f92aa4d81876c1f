#include "services/probes.h"

#include <fcntl.h>

#include <cmath>

#include "base/binary_plist.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/records.h"

namespace kb {

DiskUsage disk_usage_from(std::uint64_t frsize, std::uint64_t blocks, std::uint64_t bavail) {
  DiskUsage d{};
  d.total = sat_mul(frsize, blocks);
  d.free = sat_mul(frsize, bavail);
  d.used = d.total >= d.free ? d.total - d.free : 0;
  if (d.total == 0) {
    d.percent = 0;
  } else {
    double pct = std::round(static_cast<double>(d.used) / static_cast<double>(d.total) * 100.0);
    if (pct < 0) pct = 0;
    if (pct > 255) pct = 255;
    d.percent = static_cast<std::uint8_t>(pct);
  }
  return d;
}

DiskUsage disk_usage_impl() {
  auto space = sys::volume_space("/");
  if (!space) return DiskUsage{};
  return disk_usage_from(space->block, space->blocks, space->available);
}

bool full_disk_access() {
  auto home = home_dir();
  if (!home) return false;
  // O_NONBLOCK: a special file in that place must not hang the event loop;
  // it changes nothing for the regular file the database is.
  std::string db = join_path(*home, "Library/Application Support/com.apple.TCC/TCC.db");
  if (sys::open(db, O_RDONLY | O_NONBLOCK)) return true;
  // A folder that can be listed (what opendir would open).
  return sys::open(join_path(*home, "Library/Mail"), O_RDONLY | O_DIRECTORY).has_value();
}

std::string read_bundle_id(std::string_view bundle) {
  std::string plist = join_path(bundle, "Contents/Info.plist");
  auto got = sys::read_file(plist);
  if (!got) return {};
  if (looks_binary_plist(*got)) {
    // The value is trimmed like the text form's, so both forms of one list
    // give one identifier.
    auto id = binary_plist_string(*got, "CFBundleIdentifier");
    return id ? std::string(trim_white_space(*id)) : std::string();
  }
  if (!utf8_valid(*got)) return {};
  const std::string& text = *got;
  constexpr std::string_view kKey = "CFBundleIdentifier", kOpen = "<string>", kClose = "</string>";
  std::size_t key = text.find(kKey);
  if (key == std::string::npos) return {};
  std::size_t open = text.find(kOpen, key);
  if (open == std::string::npos) return {};
  std::size_t start = open + kOpen.size();
  std::size_t close = text.find(kClose, start);
  if (close == std::string::npos) return {};
  return std::string(trim_white_space(std::string_view(text).substr(start, close - start)));
}

}  // namespace kb
