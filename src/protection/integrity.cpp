#include "protection/integrity.h"

#include <expected>
#include <optional>
#include <string>

#include "base/fields.h"
#include "base/json_read.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "protection/security_checkup.h"
#include "services/home.h"
#include "services/process.h"
#include "services/tool_answers.h"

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

namespace {

constexpr std::string_view kHeading = "Number of trusted certs = ";

// The number of certificates of a trust-settings listing, read whole: its
// heading "Number of trusted certs = <n>", exactly n "Cert " lines and the
// final line break; none for any other text.
std::optional<std::size_t> listing_count(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  std::optional<std::size_t> heading;
  for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (heading || !t.starts_with(kHeading)) return;
    const std::string_view n = t.substr(kHeading.size());
    if (is_decimal(n) && n.size() <= 9) heading = static_cast<std::size_t>(std::stoul(std::string(n)));
  });
  if (!heading || count_trusted_certs(text) != *heading) return std::nullopt;
  return heading;
}

// The certificates one trust domain holds, or why it gave no answer. A
// domain without any says so ("No Trust Settings were found") and exits 1.
std::expected<std::size_t, std::string> trust_domain(bool admin, const Deadline& budget, StallGuard& stalls) {
  std::vector<std::string> args = {"dump-trust-settings"};
  if (admin) args.push_back("-d");
  auto r = run_check("security", args, {.deadline = budget, .stalls = &stalls});
  if (!r) return std::unexpected(std::move(r.error()));
  const std::string text = r->out + r->err;
  if (!is_plain_text(text)) return std::unexpected(unreadable_text("security"));
  if (lower_utf8(text).contains("no trust settings were found")) return 0;
  if (!r->success()) return std::unexpected(refusal_text("security", *r));
  const auto n = listing_count(text);
  if (!n) return std::unexpected(unreadable_text("security"));
  return *n;
}

constexpr std::string_view kSearchLabel = "Chrome default search";

// The search line of Chrome's Default profile: none when Chrome holds no
// default search name; "Not checked" when its preferences are there but
// cannot be read or parsed.
std::optional<SecurityItem> chrome_search_line(const std::string& home) {
  const std::string path = join_path(home, "Library/Application Support/Google/Chrome/Default/Preferences");
  auto bytes = sys::read_file(path, kPreferencesCap);
  if (!bytes) {
    if (nothing_there(bytes.error())) return std::nullopt;
    return not_checked_line("search", kSearchLabel, cant_be_read_text(shown_path(path), bytes.error()));
  }
  const auto prefs = parse_json_capped(*bytes, kPreferencesCap);
  if (!prefs) return not_checked_line("search", kSearchLabel, shown_path(path) + std::string(kNotPreferences));
  const auto name = json_text_at(*prefs, kChromeSearchPointer);
  if (!name || name->empty()) return std::nullopt;
  return search_line(*name);
}

}  // namespace

std::vector<SecurityItem> integrity_audit() {
  std::vector<SecurityItem> out;
  // The administrator domain first, then the user's: two statements, so
  // the tools run in this order.
  const Deadline budget;
  StallGuard stalls;
  std::size_t certs = 0;
  std::optional<std::string> unchecked;  // why a domain gave no answer
  for (const bool admin : {true, false}) {
    const auto n = trust_domain(admin, budget, stalls);
    if (n)
      certs += *n;
    else if (!unchecked)
      unchecked = n.error();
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

  if (const auto home = home_dir())
    if (auto line = chrome_search_line(*home)) out.push_back(std::move(*line));
  return out;
}

}  // namespace kb
