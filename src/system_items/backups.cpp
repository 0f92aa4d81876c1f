#include "system_items/backups.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <unicode/utf8.h>

#include "base/binary_plist.h"
#include "base/fields.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/process.h"
#include "services/unread_places.h"
#include "system_items/tool_json.h"

namespace kb {
namespace {

constexpr std::size_t kPlistCap = 16u << 20;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The character data of an XML element with its references decoded: the
// five named ones (&amp; &lt; &gt; &quot; &apos;) and &#NN; / &#xHH; (a
// code point of Unicode's range, not a surrogate, not NUL). A reference of
// any other form is kept as it stands.
std::string xml_text(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    out += raw.substr(0, amp);
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp);
    const std::size_t semi = raw.find(';');
    const std::string_view name = semi == std::string_view::npos ? std::string_view() : raw.substr(1, semi - 1);
    bool done = false;
    for (const auto& [n, c] : kNamed) {
      if (name == n) {
        out += c;
        done = true;
      }
    }
    if (!done && name.size() > 1 && name.size() <= 8 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int v = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) ok = false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v < 0 ? 0 : v);
      }
      if (ok && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        char bytes[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(cp));
        out.append(bytes, static_cast<std::size_t>(n));
        done = true;
      }
    }
    if (done) {
      raw.remove_prefix(semi + 1);
    } else {
      out += '&';
      raw.remove_prefix(1);
    }
  }
  return out;
}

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
    return xml_text(trim_white_space(body.substr(0, end)));
  }
  return "";
}

std::string lower_ascii(std::string_view v) {
  std::string lower(v);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

bool truthy(std::string_view v) { return v == "1" || (v.size() == 4 && lower_ascii(v) == "true"); }

// A property list's boolean as plutil prints it (true, false) or as a text
// holds one (1, 0, True, FALSE).
bool is_plist_bool(std::string_view v) { return truthy(v) || v == "0" || (v.size() == 5 && lower_ascii(v) == "false"); }

}  // namespace

namespace {

// What plutil said of one key: the text to take (none when it said there is
// no such key or printed an empty value, so the file's own text is read), or
// why it gave no answer.
struct PlutilSaid {
  std::optional<std::string> value;
  std::optional<std::string> no_answer;
};

// plutil's answer in one of its output formats. raw: the value and its line
// break, nothing else, a value of its own shape on one line. json: one JSON
// string (quoted, escaped), and at most one line break after it; its text
// decoded must then be of the value's shape. A failing exit whose first line
// starts "Could not" or holds "error" is plutil reading the file and finding
// no such key ("Could not extract value, error: No value at that key path").
PlutilSaid ask_plutil(const std::string& path, const std::string& key, std::string_view format, StallGuard* stalls,
                      FieldCheck fits) {
  auto r = run_check("plutil", {"-extract", key, std::string(format), "-o", "-", path}, RunOptions{.stalls = stalls});
  if (!r) return {std::nullopt, std::move(r.error())};
  if (!r->success()) {
    const std::string said = r->out + r->err;
    const std::string_view line = trim_white_space(std::string_view(said).substr(0, said.find('\n')));
    if (starts_with(line, "Could not") || line.find("error") != std::string_view::npos) return {};
    return {std::nullopt, refusal_text("plutil", *r)};
  }
  std::string_view out = r->out;
  if (format == "json") {
    if (out.ends_with('\n')) out.remove_suffix(1);
    const bool quoted = out.size() >= 2 && out.starts_with('"') && out.ends_with('"');
    auto doc = quoted ? parse_tool_json(out, kPlistCap) : std::nullopt;
    if (!doc || !doc->is_string()) return {std::nullopt, unreadable_text("plutil")};
    std::string value = doc->get<std::string>();
    if (value.empty()) return {};
    if (!fits(value)) return {std::nullopt, unreadable_text("plutil")};
    return {std::move(value), std::nullopt};
  }
  const bool one_line = out.ends_with('\n') && out.find('\n') == out.size() - 1;
  if (one_line) out = trim_white_space(out.substr(0, out.size() - 1));
  // An empty value, "\n", is left to the text reading.
  if (one_line && out.empty()) return {};
  if (one_line && printed_text(out, /*line_breaks=*/false) && fits(out)) return {std::string(out), std::nullopt};
  return {std::nullopt, unreadable_text("plutil")};
}

// The value of a key through plutil in the given format, else from the
// file's own text.
std::expected<std::string, std::string> read_value(const std::string& path, const std::string& key,
                                                   std::string_view format, StallGuard* stalls, FieldCheck fits) {
  if (auto st = sys::stat(path, /*follow=*/true); !st) {
    // A folder that could not be looked into hides the file: unknown, not
    // absent.
    if (nothing_there(st.error())) return "";
    return std::unexpected(cant_be_read_text(shown_path(path), st.error()));
  } else if (!S_ISREG(st->st_mode)) {
    return "";
  }
  // Why plutil gave no answer, when it gave none: then a file the text
  // reading cannot read either leaves the value unknown, not empty.
  PlutilSaid said = ask_plutil(path, key, format, stalls, fits);
  if (said.value) return std::move(*said.value);
  auto text = sys::read_file(path, kPlistCap);
  if (!text || !utf8_valid(*text)) {
    if (said.no_answer) return std::unexpected(std::move(*said.no_answer));
    return "";
  }
  std::string value = xml_value(*text, key);
  if (!value.empty() && !fits(value)) {
    if (said.no_answer) return std::unexpected(std::move(*said.no_answer));
    return "";
  }
  return value;
}

}  // namespace

std::expected<std::string, std::string> plist_value(const std::string& path, const std::string& key, StallGuard* stalls,
                                                    FieldCheck fits) {
  return read_value(path, key, "raw", stalls, fits);
}

std::expected<std::string, std::string> plist_text_value(const std::string& path, const std::string& key,
                                                         StallGuard* stalls) {
  return read_value(path, key, "json", stalls, is_one_line_name);
}

std::string plist_raw(const std::string& path, const std::string& key, StallGuard* stalls, FieldCheck fits) {
  return plist_value(path, key, stalls, fits).value_or("");
}

std::string plist_file_value(const std::string& path, const std::string& key) {
  auto bytes = sys::read_file(path, kPlistCap);
  if (!bytes) return "";
  if (looks_binary_plist(*bytes)) return binary_plist_string(*bytes, key).value_or("");
  if (!utf8_valid(*bytes)) return "";
  return xml_value(*bytes, key);
}

std::expected<std::vector<IosBackup>, std::string> list_ios_backups_impl() {
  std::vector<IosBackup> out;
  auto home = home_dir();
  if (!home) return out;
  const std::string root = join_path(*home, "Library/Application Support/MobileSync/Backup");
  // The backups' folder is the one place listed: shut, it fails the listing
  // rather than read as no backups.
  UnreadPlaces unread;
  const auto entries = unread.list(root);
  if (unread.any()) return std::unexpected(unread.failure());
  StallGuard stalls;
  for (const auto& e : entries) {
    if (e.type == sys::FileType::unknown) continue;
    const std::string b = join_path(root, e.name);
    // A path that is not valid UTF-8 is left out: its text would name another
    // folder ("x\xff" reads as "x\uFFFD") or none, and the page moves what
    // the row names to the Trash.
    if (!utf8_valid(b) || !sys::is_dir(b, /*follow=*/true)) continue;
    IosBackup item;
    // A value plutil gave no answer for, in a file that cannot be read as
    // text either, is unknown: the date says why it could not be read, and
    // the device has its unknown name. A file whose date plutil answered
    // with junk has no name from plutil either: any line is a name's shape,
    // and junk would read as one.
    auto last = plist_value(join_path(b, "Info.plist"), "Last Backup Date", &stalls, is_date_text);
    item.last_backup = last ? std::move(*last) : couldnt_check(last.error());
    if (last) item.device = plist_text_value(join_path(b, "Info.plist"), "Device Name", &stalls).value_or("");
    if (item.device.empty()) item.device = "iOS device";
    item.encrypted = truthy(plist_raw(join_path(b, "Manifest.plist"), "IsEncrypted", &stalls, is_plist_bool));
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
