#include "performance/figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/saturating.h"
#include "base/text.h"
#include "base/time.h"
#include "services/process.h"
#include "services/tool_answers.h"

namespace kb {

namespace {

// Decimal digits only, at least one. (base/fields.h's is_decimal, which a
// file of protection still defines for itself.)
bool digits_only(std::string_view s) {
  return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The heading `vm_stat` opens with.
constexpr std::string_view kVmStatHeading = "Mach Virtual Memory Statistics:";

// Bytes from a count of mebibytes: truncated, negative gives 0, past the
// range the largest value.
std::uint64_t mebibytes_to_bytes(double mb) {
  const double b = mb * 1024.0 * 1024.0;
  if (!(b > 0)) return 0;
  if (b >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(b);
}

// The text after the first `key`, up to the key's next occurrence, trimmed;
// none without the key.
std::optional<std::string_view> text_after(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  if (auto next = rest.find(key); next != std::string_view::npos) rest = rest.substr(0, next);
  return trim_white_space(rest);
}

}  // namespace

std::optional<std::uint64_t> sysctl_count(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  if (!digits_only(text)) return std::nullopt;
  return parse_u64_plus(text);
}

std::optional<std::uint64_t> vm_stat_pages(std::string_view text, std::string_view label) {
  std::optional<std::uint64_t> pages;
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    if (found || !line.starts_with(label) || !line.substr(label.size()).starts_with(':')) return;
    found = true;
    std::string_view count = trim_white_space(line.substr(label.size() + 1));
    if (!count.ends_with('.')) return;
    count.remove_suffix(1);
    if (digits_only(count)) pages = parse_u64_plus(count);
  });
  return pages;
}

std::optional<std::uint64_t> parse_swap_used(std::string_view text) {
  auto used = text_after(text, "used =");
  if (!used || text.find("total =") == std::string_view::npos) return std::nullopt;
  std::string_view rest = *used;
  // The used figure, in megabytes, and the free one after it: a line cut
  // short holds no free figure.
  const auto m = rest.find('M');
  if (m == std::string_view::npos || rest.find("free =", m) == std::string_view::npos) return std::nullopt;
  rest = trim_white_space(rest.substr(0, m));
  // A decimal number with an optional sign and fraction, nothing else.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  double mb = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), mb);
  if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return mebibytes_to_bytes(mb);
}

std::string_view memory_pressure(std::uint64_t free, std::uint64_t total, std::uint64_t swap_used) {
  const double ratio = total == 0 ? 1.0 : static_cast<double>(free) / static_cast<double>(total);
  const std::uint64_t swap_mb = swap_used / (1024 * 1024);
  if (ratio < 0.08 || swap_mb > 2048) return "High";
  if (ratio >= 0.2 && swap_mb <= 512) return "Normal";
  return "Elevated";
}

MemReading meminfo_from(const ToolAnswer& memsize, const ToolAnswer& pagesize, const ToolAnswer& vm_stat,
                        const ToolAnswer& swapusage) {
  MemReading r{};
  MemInfo& m = r.info;
  // The first figure that could not be read says why; the rest are still
  // taken where they were read.
  auto unread = [&](std::string why) {
    if (r.unread.empty()) r.unread = std::move(why);
  };
  // A positive number, sysctl's whole answer.
  auto size = [&](const ToolAnswer& a) -> std::optional<std::uint64_t> {
    if (!a) {
      unread(a.error());
      return std::nullopt;
    }
    auto n = sysctl_count(*a);
    if (!n || *n == 0) {
      unread(unreadable_text("sysctl"));
      return std::nullopt;
    }
    return n;
  };
  const auto total = size(memsize);
  const auto page = size(pagesize);
  m.total = total.value_or(0);
  std::optional<std::uint64_t> free;
  if (!vm_stat) {
    unread(vm_stat.error());
  } else {
    // Its heading, each count on its own line, and the line break it ends
    // with: a text cut short or with counts in words is no answer.
    std::optional<std::uint64_t> pages = vm_stat->starts_with(kVmStatHeading) && vm_stat->ends_with('\n')
                                             ? std::optional<std::uint64_t>(0)
                                             : std::nullopt;
    for (auto label : {"Pages free", "Pages inactive", "Pages speculative"}) {
      const auto n = pages ? vm_stat_pages(*vm_stat, label) : std::nullopt;
      pages = n ? std::optional<std::uint64_t>(sat_add(*pages, *n)) : std::nullopt;
    }
    if (!pages)
      unread(unreadable_text("vm_stat"));
    else if (page)
      free = sat_mul(*page, *pages);
  }
  m.free = free.value_or(0);
  if (total && free) m.used = *free > *total ? 0 : *total - *free;
  std::optional<std::uint64_t> swap;
  if (!swapusage)
    unread(swapusage.error());
  else if (!swapusage->ends_with('\n') || !(swap = parse_swap_used(*swapusage)))
    unread(unreadable_text("sysctl"));
  m.swap_used = swap.value_or(0);
  m.pressure = r.unread.empty() ? std::string(memory_pressure(m.free, m.total, m.swap_used)) : std::string(kNotChecked);
  m.ok = m.pressure == "Normal";
  return r;
}

MemReading read_meminfo(const Deadline& deadline) {
  // One deadline for the four runs; sysctl is asked three times, and one
  // that hangs is waited out once.
  StallGuard stalls;
  auto run = [&](std::string_view program, std::vector<std::string> args) {
    return tool_answer(program, args, {.run = {.deadline = deadline, .stalls = &stalls}});
  };
  const ToolAnswer memsize = run("sysctl", {"-n", "hw.memsize"});
  const ToolAnswer pagesize = run("sysctl", {"-n", "hw.pagesize"});
  const ToolAnswer vm = run("vm_stat", {});
  const ToolAnswer swap = run("sysctl", {"-n", "vm.swapusage"});
  return meminfo_from(memsize, pagesize, vm, swap);
}

MemInfo meminfo_impl() { return read_meminfo().info; }

std::uint64_t parse_boot_time(std::string_view text) {
  // "{ sec = S, usec = U } <date>": both fields whole, so a number cut
  // short is never read as a boot time.
  constexpr std::string_view kOpen = "{ sec = ", kUsec = ", usec = ";
  if (!text.starts_with(kOpen)) return 0;
  text.remove_prefix(kOpen.size());
  const auto comma = text.find(kUsec);
  if (comma == std::string_view::npos) return 0;
  const std::string_view sec = text.substr(0, comma);
  text.remove_prefix(comma + kUsec.size());
  const auto close = text.find(" }");
  if (close == std::string_view::npos || !digits_only(sec) || !digits_only(text.substr(0, close))) return 0;
  return parse_u64_plus(sec).value_or(0);
}

UptimeInfo uptime_from(std::uint64_t boot, std::uint64_t now) {
  const std::uint64_t up = now > boot ? now - boot : 0;
  return UptimeInfo{up / 86400, up % 86400 / 3600, up < 604800};
}

std::expected<UptimeInfo, std::string> uptime_impl() {
  // The clock is read after the boot time, in this order (the order of a
  // call's arguments is open), so a boot time just read is never in the future.
  const auto answer = tool_answer("sysctl", {"-n", "kern.boottime"});
  const auto boot = answer && answer->ends_with('\n') ? parse_boot_time(*answer) : 0;
  if (boot == 0) return std::unexpected(std::string(kUptimeUnknownMessage));
  return uptime_from(boot, unix_seconds());
}

}  // namespace kb
