#include "system_items/backups.h"

#include <algorithm>

#include "base/binary_plist.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/process.h"

namespace kb {
namespace {

constexpr std::size_t kPlistCap = 16u << 20;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The value of the element right after the key in an XML property list.
std::string xml_value(std::string_view text, const std::string& key) {
  const std::string marker = "<key>" + key + "</key>";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = text.substr(at + marker.size());
  while (!rest.empty() &&
         (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n')) {
    rest.remove_prefix(1);
  }
  if (starts_with(rest, "<true/>")) return "true";
  if (starts_with(rest, "<false/>")) return "false";
  for (std::string_view tag : {"<string>", "<date>", "<integer>", "<real>"}) {
    if (!starts_with(rest, tag)) continue;
    const auto body = rest.substr(tag.size());
    const auto end = body.find('<');
    if (end == std::string_view::npos) return "";
    return std::string(trim_white_space(body.substr(0, end)));
  }
  return "";
}

bool truthy(std::string_view v) {
  if (v == "1") return true;
  if (v.size() != 4) return false;
  std::string lower(v);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower == "true";
}

}  // namespace

std::expected<std::string, std::string> plist_value(const std::string& path, const std::string& key,
                                                    StallGuard* stalls) {
  if (!sys::is_regular(path, /*follow=*/true)) return "";
  // Why plutil gave no answer, when it gave none: then a file the text
  // reading cannot read either leaves the value unknown, not empty.
  std::optional<std::string> no_answer;
  auto r = run_check("plutil", {"-extract", key, "raw", "-o", "-", path}, RunOptions{.stalls = stalls});
  if (!r) {
    no_answer = std::move(r.error());
  } else {
    const std::string out = r->out + r->err;
    std::string_view line = std::string_view(out).substr(0, out.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    // An empty line, "Could not…" or a line holding "error": plutil read the
    // file and found no value.
    if (!line.empty() && !starts_with(line, "Could not") && line.find("error") == std::string_view::npos) {
      if (r->success() && printed_text(line, /*line_breaks=*/false)) return std::string(line);
      no_answer = r->success() ? unreadable_text("plutil") : refusal_text("plutil", *r);
    }
  }
  auto text = sys::read_file(path, kPlistCap);
  if (!text || !utf8_valid(*text)) {
    if (no_answer) return std::unexpected(std::move(*no_answer));
    return "";
  }
  return xml_value(*text, key);
}

std::string plist_raw(const std::string& path, const std::string& key, StallGuard* stalls) {
  return plist_value(path, key, stalls).value_or("");
}

std::string plist_file_value(const std::string& path, const std::string& key) {
  auto bytes = sys::read_file(path, kPlistCap);
  if (!bytes) return "";
  if (looks_binary_plist(*bytes)) return binary_plist_string(*bytes, key).value_or("");
  if (!utf8_valid(*bytes)) return "";
  return xml_value(*bytes, key);
}

std::vector<IosBackup> list_ios_backups_impl() {
  std::vector<IosBackup> out;
  auto home = home_dir();
  if (!home) return out;
  const std::string root = join_path(*home, "Library/Application Support/MobileSync/Backup");
  auto entries = sys::list_dir(root);
  if (!entries) return out;
  StallGuard stalls;
  for (const auto& e : *entries) {
    if (e.type == sys::FileType::unknown) continue;
    const std::string b = join_path(root, e.name);
    // A path that is not valid UTF-8 is left out: its text would name another
    // folder ("x\xff" reads as "x\uFFFD") or none, and the page moves what
    // the row names to the Trash.
    if (!utf8_valid(b) || !sys::is_dir(b, /*follow=*/true)) continue;
    IosBackup item;
    // A value plutil gave no answer for, in a file that cannot be read as
    // text either, is unknown: the device then has its unknown name, and
    // the date says why it could not be read.
    item.device = plist_raw(join_path(b, "Info.plist"), "Device Name", &stalls);
    if (item.device.empty()) item.device = "iOS device";
    auto last = plist_value(join_path(b, "Info.plist"), "Last Backup Date", &stalls);
    item.last_backup = last ? std::move(*last) : couldnt_check(last.error());
    item.encrypted = truthy(plist_raw(join_path(b, "Manifest.plist"), "IsEncrypted", &stalls));
    // Measured without the shared progress slot: a stop request left over
    // from another scan would otherwise cut every size short.
    item.size = dir_size_notick(b);
    item.path = b;
    out.push_back(std::move(item));
  }
  std::stable_sort(out.begin(), out.end(), [](const IosBackup& a, const IosBackup& b) { return a.size > b.size; });
  return out;
}

}  // namespace kb
