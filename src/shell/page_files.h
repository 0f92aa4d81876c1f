// The embedded page: index.html, main.js and styles.css, stored Brotli-
// compressed inside the program, and the page-interface script. Served by the
// GTK shell on keelbrix://localhost/ and by the test bridge over HTTP, with the
// same response headers. (Implemented in page_files.cpp, which needs only
// GIO and Brotli, and is linked by the program and the test bridge.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kb {

struct PageFile {
  std::string body;          // decompressed
  std::string content_type;  // with its charset
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The page file at this path of the app origin ("/" is the document); nothing
// for any other path, or when the stored file cannot be decompressed.
std::optional<PageFile> page_file(std::string_view path);

// The headers of every page file answer: its Content-Type, the
// content-security policy, nosniff and no caching.
Headers page_headers(std::string_view content_type);

// The page-interface script (kbshell.js). config_json, when given, replaces
// its default configuration (the GTK shell's own transport).
std::string shell_script(std::string_view config_json = {});

// The Brotli decoder used for the page files (exposed for tests).
std::optional<std::string> brotli_decode(std::string_view compressed);

}  // namespace kb
