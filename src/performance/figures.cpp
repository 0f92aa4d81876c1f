#include "performance/figures.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/saturating.h"
#include "base/text.h"
#include "base/time.h"
#include "services/process.h"

namespace kb {

namespace {

std::string sysctl(std::string_view key) { return cmd_out("sysctl", {"-n", std::string(key)}); }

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

std::uint64_t vm_stat_pages(std::string_view text, std::string_view label) {
  std::uint64_t pages = 0;
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    if (found || line.find(label) == std::string_view::npos) return;
    found = true;
    std::string digits;
    for (char c : line)
      if (c >= '0' && c <= '9') digits += c;
    pages = parse_u64_plus(digits).value_or(0);
  });
  return pages;
}

std::optional<std::uint64_t> parse_swap_used(std::string_view text) {
  auto used = text_after(text, "used =");
  if (!used) return std::nullopt;
  std::string_view rest = *used;
  if (auto m = rest.find('M'); m != std::string_view::npos) rest = rest.substr(0, m);
  rest = trim_white_space(rest);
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
  // A positive number, the whole trimmed answer.
  auto size = [&](const ToolAnswer& a) -> std::optional<std::uint64_t> {
    if (!a) {
      unread(a.error());
      return std::nullopt;
    }
    auto n = parse_u64_plus(trim_white_space(*a));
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
  } else if (vm_stat->find("Pages free") == std::string::npos) {
    unread(unreadable_text("vm_stat"));
  } else if (page) {
    std::uint64_t pages = 0;
    for (auto label : {"Pages free", "Pages inactive", "Pages speculative"})
      pages = sat_add(pages, vm_stat_pages(*vm_stat, label));
    free = sat_mul(*page, pages);
  }
  m.free = free.value_or(0);
  if (total && free) m.used = *free > *total ? 0 : *total - *free;
  std::optional<std::uint64_t> swap;
  if (!swapusage)
    unread(swapusage.error());
  else if (!(swap = parse_swap_used(*swapusage)))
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
    return check_out(program, args, {.deadline = deadline, .stalls = &stalls});
  };
  const ToolAnswer memsize = run("sysctl", {"-n", "hw.memsize"});
  const ToolAnswer pagesize = run("sysctl", {"-n", "hw.pagesize"});
  const ToolAnswer vm = run("vm_stat", {});
  const ToolAnswer swap = run("sysctl", {"-n", "vm.swapusage"});
  return meminfo_from(memsize, pagesize, vm, swap);
}

MemInfo meminfo_impl() { return read_meminfo().info; }

std::uint64_t parse_boot_time(std::string_view text) {
  auto sec = text_after(text, "sec =");
  if (!sec) return 0;
  const std::string_view rest = *sec;
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  return parse_u64_plus(rest.substr(0, n)).value_or(0);
}

UptimeInfo uptime_from(std::uint64_t boot, std::uint64_t now) {
  const std::uint64_t up = now > boot ? now - boot : 0;
  return UptimeInfo{up / 86400, up % 86400 / 3600, up < 604800};
}

std::expected<UptimeInfo, std::string> uptime_impl() {
  // The clock is read after the boot time, in this order (the order of a
  // call's arguments is open), so a boot time just read is never in the future.
  const auto boot = parse_boot_time(sysctl("kern.boottime"));
  if (boot == 0) return std::unexpected(std::string(kUptimeUnknownMessage));
  return uptime_from(boot, unix_seconds());
}

}  // namespace kb
