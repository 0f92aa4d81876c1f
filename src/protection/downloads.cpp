#include "protection/downloads.h"

#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <optional>

#include "base/fields.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/process.h"
#include "services/tool_answers.h"
#include "services/unread_places.h"

namespace kb {

namespace {

// The lower-cased extension, none when there is none or it is not UTF-8.
std::optional<std::string> lower_extension(std::string_view name) {
  auto ext = extension(name);
  if (!ext || !utf8_valid(*ext)) return std::nullopt;
  return lower_utf8(*ext);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Whole days of the modification time before now; 0 when it is later.
struct Age {
  bool known = false;
  std::uint64_t secs = 0;
};
Age age_of(const struct stat& st, std::uint64_t now) {
  if (st.st_mtim.tv_sec < 0 || static_cast<std::uint64_t>(st.st_mtim.tv_sec) > now) return {};
  return {true, now - static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The quarantine mark of an entry (`xattr -p com.apple.quarantine`): none
// when xattr says it has no such attribute (exit 1, nothing on standard
// output); fails with why when the run gave no answer or its answer is not
// a mark: "<hex flags>;<hex time>;<agent>;<id>" and its line break.
std::expected<std::optional<std::string>, std::string> quarantine_mark(const std::string& path, const Deadline& budget,
                                                                       StallGuard& stalls) {
  auto r = run_check("xattr", {"-p", "com.apple.quarantine", path}, RunOptions{.deadline = budget, .stalls = &stalls});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->signal == 0 && r->exit_code == 1 && r->out.empty() && lower_utf8(r->err).contains("no such xattr"))
    return std::nullopt;
  if (!r->success()) return std::unexpected(refusal_text("xattr", *r));
  const std::string_view mark = trim_white_space(r->out);
  const auto hex_field = [](std::string_view f) { return !f.empty() && std::all_of(f.begin(), f.end(), is_hex); };
  std::vector<std::string_view> fields;
  for (std::string_view rest = mark;;) {
    const auto semi = rest.find(';');
    fields.push_back(rest.substr(0, semi));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (!r->out.ends_with('\n') || fields.size() < 4 || !hex_field(fields[0]) || !hex_field(fields[1]) ||
      !printed_text(mark, /*line_breaks=*/false))
    return std::unexpected(std::string(kXattrMarkUnreadable));
  return std::string(mark);
}

// An attribute's name as xattr lists it: one line without white space
// ("com.apple.quarantine", "com.apple.metadata:kMDItemWhereFroms").
bool attribute_name(std::string_view line) {
  return is_one_line_name(line) && std::none_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

// Whether the entry's attributes (`xattr <path>`, one name a line, nothing
// for none) include the quarantine mark; fails with why when the run gave
// no answer or its answer is not a list of names ending with a line break.
std::expected<bool, std::string> has_quarantine(const std::string& path, StallGuard& stalls) {
  auto r = tool_answer("xattr", {path}, {.run = RunOptions{.stalls = &stalls}});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->empty()) return false;
  bool names = r->ends_with('\n');
  bool quarantined = false;
  for_each_line(*r, [&](std::string_view line) {
    if (!attribute_name(line)) names = false;
    if (line == "com.apple.quarantine") quarantined = true;
  });
  if (!names) return std::unexpected(std::string(kXattrListUnreadable));
  return quarantined;
}

// Whether the text is mdls's value of kMDItemWhereFroms: "(null)" when the
// file has none, else the list in parentheses, "(" and ")" on lines of
// their own and one quoted text a line between them, each but the last
// followed by a comma.
bool where_froms_value(std::string_view value) {
  if (value == "(null)" || value == "(\n)") return true;
  if (!value.starts_with("(\n") || !value.ends_with("\n)")) return false;
  bool items = true;
  for_each_line(value.substr(2, value.size() - 4), [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.ends_with(',')) line.remove_suffix(1);
    if (line.size() < 2 || !line.starts_with('"') || !line.ends_with('"')) items = false;
  });
  return items;
}

// The download origins of a file as mdls gives them (`mdls -name
// kMDItemWhereFroms [-raw] <path>`): its output when it is the attribute's
// answer ("kMDItemWhereFroms = <value>" and its line break; with -raw the
// value alone, without one), "" when the file records none; fails with why
// when the run gave no answer or its answer is not the attribute's.
std::expected<std::string, std::string> where_froms(const std::string& path, bool raw, const RunOptions& run) {
  std::vector<std::string> args{"-name", "kMDItemWhereFroms"};
  if (raw) args.emplace_back("-raw");
  args.push_back(path);
  auto r = tool_answer("mdls", args, {.run = run});
  if (!r) return std::unexpected(std::move(r.error()));
  std::string_view value = *r;
  if (!raw) {
    constexpr std::string_view name = "kMDItemWhereFroms";
    if (!value.starts_with(name) || !value.ends_with('\n')) return std::unexpected(unreadable_text("mdls"));
    value.remove_prefix(name.size());
    value = trim_white_space(value);
    if (!value.starts_with('=')) return std::unexpected(unreadable_text("mdls"));
    value.remove_prefix(1);
  }
  value = trim_white_space(value);
  if (!printed_text(value) || !where_froms_value(value)) return std::unexpected(unreadable_text("mdls"));
  return value == "(null)" ? std::string() : std::string(value);
}

// The entry of a folder that could not be listed, kept in the list in place
// of the entries it holds.
std::string shut_text(const UnreadPlaces::Place& p) {
  return couldnt_check(cant_be_read_text(shown_path(p.path), p.err));
}

}  // namespace

std::string origin_not_checked(std::string_view why) {
  return std::string(kNotChecked) + " \u2014 " + std::string(why);
}

std::string first_web_address(std::string_view out) {
  const std::size_t at = out.find("http");
  if (at == std::string_view::npos) return {};
  std::size_t end = at;
  while (end < out.size() && out[end] != '"' && out[end] != ',' && !is_ascii_space(out[end])) ++end;
  return utf8_lossy(out.substr(at, end - at));
}

std::string first_address_line(std::string_view out) {
  std::string found;
  bool done = false;
  for_each_line(out, [&](std::string_view line) {
    if (done) return;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = trim_white_space(line);
    auto strip = [](char c) { return c == '"' || c == '(' || c == ')' || c == ','; };
    while (!t.empty() && strip(t.front())) t.remove_prefix(1);
    while (!t.empty() && strip(t.back())) t.remove_suffix(1);
    if (t.size() >= 4 && t.starts_with("http")) {
      found = utf8_lossy(t);
      done = true;
    }
  });
  return found;
}

QuarantineKind quarantine_kind(std::string_view name, bool executable_file) {
  if (lower_utf8(name).ends_with(".app.zip")) return {"script", true};
  auto ext = lower_extension(name);
  if (!ext) return executable_file ? QuarantineKind{"executable", true} : QuarantineKind{"file", false};
  if (one_of(*ext, {"sh", "py", "rb", "pl", "jar", "scpt", "command", "workflow"})) return {"script", true};
  if (*ext == "app") return {"app", false};
  if (one_of(*ext, {"dmg", "pkg", "iso", "msi"})) return {"installer", false};
  if (one_of(*ext, {"zip", "tar", "gz", "bz2", "xz", "7z", "rar"})) return {"archive", false};
  return {"file", false};
}

std::expected<std::vector<DownloadItem>, std::string> recent_downloads_at(std::uint64_t now) {
  auto home = home_dir();
  if (!home) return std::vector<DownloadItem>{};
  const std::string folder = join_path(*home, "Downloads");
  UnreadPlaces unread;
  const auto entries = unread.list(folder);
  if (unread.nothing_read()) return std::unexpected(unread.failure());

  // Every xattr and mdls run of the call shares one standard deadline.
  const Deadline budget;
  StallGuard stalls;
  struct Kept {
    DownloadItem item;
    std::optional<std::string> ext;
    std::string raw_path;  // as listed (bytes), for the tools
  };
  std::vector<Kept> kept;
  for (const auto& e : entries) {
    if (e.name.starts_with('.')) continue;
    const std::string path = join_path(folder, e.name);
    auto ext = lower_extension(e.name);
    const bool risky = ext && one_of(*ext, {"sh", "app", "dmg", "pkg", "mpkg", "command"});

    // An entry whose mark could not be read is kept as a quarantined one
    // would be, its source saying why it was not checked.
    const auto mark = quarantine_mark(path, budget, stalls);
    std::string source;
    if (!mark) {
      source = couldnt_check(mark.error());
    } else if (*mark) {
      const std::string& m = **mark;
      std::size_t a = m.find(';');
      std::size_t b = a == std::string::npos ? a : m.find(';', a + 1);
      if (b != std::string::npos) {
        const std::size_t c = m.find(';', b + 1);
        source = std::string(trim_white_space(
            std::string_view(m).substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1)));
      }
    }
    if (mark && !*mark && !risky) continue;

    auto st = sys::stat(path, true);
    if (!st) continue;
    std::uint64_t days = 0;
    if (const Age age = age_of(*st, now); age.known) {
      if (!risky && age.secs >= kDownloadAgeCut) continue;
      days = age.secs / 86'400;
    }
    const std::uint64_t size =
        ext && *ext == "app" ? dir_size_notick(path) : static_cast<std::uint64_t>(std::max<off_t>(st->st_size, 0));
    kept.push_back({{utf8_lossy(e.name), utf8_lossy(path), std::move(source), "", size, "", risky, days}, ext, path});
  }

  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.item.days != b.item.days) return a.item.days < b.item.days;
    return a.item.size > b.item.size;
  });
  if (kept.size() > kDownloadCap) kept.resize(kDownloadCap);

  std::vector<DownloadItem> out;
  out.reserve(kept.size());
  for (auto& k : kept) {
    k.item.kind = k.ext ? *k.ext : "file";
    const auto froms = where_froms(k.raw_path, false, RunOptions{.deadline = budget, .stalls = &stalls});
    k.item.origin = froms ? first_web_address(*froms) : couldnt_check(froms.error());
    out.push_back(std::move(k.item));
  }
  return out;
}

std::expected<std::vector<DownloadItem>, std::string> recent_downloads() { return recent_downloads_at(unix_seconds()); }

std::expected<std::vector<QuarantineItem>, std::string> quarantine_scan_at(std::uint64_t now) {
  auto home = home_dir();
  if (!home) return std::vector<QuarantineItem>{};
  std::vector<QuarantineItem> out;
  StallGuard stalls;
  UnreadPlaces unread;
  for (std::string_view sub : {"Downloads", "Desktop"}) {
    const std::string folder = join_path(*home, sub);
    const auto entries = unread.list(folder);
    const std::size_t n = std::min(entries.size(), kQuarantineReadCap);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = entries[i].name;
      if (name.empty() || !utf8_valid(name) || name.starts_with('.')) continue;
      const std::string path = join_path(folder, name);
      const auto quarantined = has_quarantine(path, stalls);
      if (quarantined && !*quarantined) continue;

      auto st = sys::stat(path, true);
      const bool exec_file = st && S_ISREG(st->st_mode) && (st->st_mode & 0111) != 0;
      const QuarantineKind k = quarantine_kind(name, exec_file);
      const Age age = st ? age_of(*st, now) : Age{};
      QuarantineItem item{name,
                          utf8_lossy(path),
                          std::string(k.kind),
                          k.risky,
                          "",
                          static_cast<std::int64_t>(age.known ? age.secs / 86'400 : 0)};
      if (!quarantined)
        item.from = couldnt_check(quarantined.error());
      else if (k.risky) {
        const auto froms = where_froms(path, true, RunOptions{.stalls = &stalls});
        item.from = froms ? first_address_line(*froms) : origin_not_checked(froms.error());
      }
      out.push_back(std::move(item));
    }
  }
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(), [](const QuarantineItem& a, const QuarantineItem& b) {
    if (a.risky != b.risky) return a.risky;
    return a.age_days < b.age_days;
  });
  // A folder that could not be listed comes first, saying so where an
  // entry says where it came from.
  std::vector<QuarantineItem> shut;
  for (const auto& p : unread.places())
    shut.push_back({utf8_lossy(shown_path(p.path)), utf8_lossy(p.path), "file", false, shut_text(p), 0});
  out.insert(out.begin(), std::make_move_iterator(shut.begin()), std::make_move_iterator(shut.end()));
  return out;
}

std::expected<std::vector<QuarantineItem>, std::string> quarantine_scan() { return quarantine_scan_at(unix_seconds()); }

}  // namespace kb
