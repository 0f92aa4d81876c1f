#include "protection/integrity.h"

#include <optional>
#include <string>

#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "protection/security_checkup.h"
#include "services/home.h"
#include "services/process.h"

namespace kb {

const std::array<std::string_view, 11> KNOWN_SEARCH_ENGINES = {
    "google", "bing", "duckduckgo", "yahoo", "ecosia", "startpage", "brave", "qwant", "baidu", "yandex", "kagi",
};

std::size_t count_trusted_certs(std::string_view text) {
  std::size_t n = 0;
  for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return;
    // Only the leading white space goes: "Cert " keeps its space.
    if (line.substr(static_cast<std::size_t>(trimmed.data() - line.data())).starts_with("Cert ")) ++n;
  });
  return n;
}

SecurityItem search_line(std::string_view name) {
  const std::string lower = lower_utf8(name);
  bool known = false;
  for (auto e : KNOWN_SEARCH_ENGINES)
    if (lower.contains(e)) known = true;
  const std::string n(name);
  if (known)
    return {"search", "Chrome default search", n, true,
            "Chrome searches go through " + n + " \u2014 a recognized engine."};
  return {"search", "Chrome default search", n, false,
          "Chrome's search engine is set to \u201c" + n +
              "\u201d, which isn't a well-known provider \u2014 a common sign of a search hijacker."};
}

std::vector<SecurityItem> integrity_audit() {
  std::vector<SecurityItem> out;
  // The administrator domain first, then the user's: two statements, so
  // the tools run in this order.
  const Deadline budget;
  StallGuard stalls;
  std::size_t certs = 0;
  std::optional<std::string> unchecked;  // why a domain gave no answer
  for (const bool admin : {true, false}) {
    std::vector<std::string> args = {"dump-trust-settings"};
    if (admin) args.push_back("-d");
    const auto text = check_out("security", args, {.deadline = budget, .stalls = &stalls});
    const std::size_t n = text ? count_trusted_certs(*text) : 0;
    if (!text) {
      if (!unchecked) unchecked = text.error();
    } else if (n == 0 && !lower_utf8(*text).contains("no trust settings were found") &&
               !text->contains("Number of trusted certs")) {
      if (!unchecked) unchecked = unreadable_text("security");
    }
    certs += n;
  }
  if (certs == 0 && unchecked)
    out.push_back(not_checked_line("certs", "Custom trusted certificates", *unchecked));
  else if (certs == 0)
    out.push_back({"certs", "Custom trusted certificates", "None", true,
                   "No user-added root certificates \u2014 no signs of HTTPS interception."});
  else
    out.push_back({"certs", "Custom trusted certificates", std::to_string(certs), false,
                   "A custom root certificate is trusted. Unless your employer or VPN added it, this can let "
                   "someone read your encrypted traffic."});

  if (const auto home = home_dir()) {
    const auto prefs = read_json_file(join_path(*home, "Library/Application Support/Google/Chrome/Default/Preferences"),
                                      kPreferencesCap);
    if (prefs) {
      const auto name = json_text_at(*prefs, kChromeSearchPointer);
      if (name && !name->empty()) out.push_back(search_line(*name));
    }
  }
  return out;
}

}  // namespace kb
