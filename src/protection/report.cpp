#include "protection/report.h"

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/process.h"

namespace kb {

namespace {

constexpr std::string_view kReportPrefix = "Keelbrix-Security-Report-";

}  // namespace

std::expected<std::string, std::string> save_security_report_at(const std::string& html, std::uint64_t secs) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("environment variable not found"));
  const std::string desktop = join_path(*home, "Desktop");
  const std::string folder = sys::is_dir(desktop) ? desktop : *home;
  // The temporary files of writes that were killed half way mostly carry
  // another second's name, which a sweep for this name alone would miss.
  (void)sys::remove_stale_temps_in(folder, "." + std::string(kReportPrefix), ".tmp-");
  const std::string path = join_path(folder, std::string(kReportPrefix) + std::to_string(secs) + ".html");
  if (auto w = sys::write_file_atomic(path, html); !w) return std::unexpected(os_error(w.error()));
  (void)start_detached("open", {path.starts_with('-') ? "./" + path : path});
  return utf8_lossy(path);
}

std::expected<std::string, std::string> save_security_report(const std::string& html) {
  return save_security_report_at(html, unix_seconds());
}

}  // namespace kb
