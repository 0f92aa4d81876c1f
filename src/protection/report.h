// The security report file: the page's HTML written to
// "Keelbrix-Security-Report-<unix seconds>.html" on the Desktop (the home
// folder when there is no Desktop folder), then opened with `open` without
// waiting. An existing file of that name is replaced. The file is written
// atomically (sys::write_file_atomic); the temporary files that writes
// killed half way left in the folder, of any second, are removed first:
// ".Keelbrix-Security-Report-<secs>.html.tmp-<pid>-<n>" whose process is
// gone.
//
// Failures: "environment variable not found" without a home folder, the
// system error of the write. A failure to open the file goes unnoticed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kb {

std::expected<std::string, std::string> save_security_report_at(const std::string& html, std::uint64_t secs);
std::expected<std::string, std::string> save_security_report(const std::string& html);

}  // namespace kb
