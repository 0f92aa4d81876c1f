// The memory and uptime figures: installed memory, free pages and swap in use
// with a three-level pressure verdict, and the time since start-up. Read
// from `sysctl -n hw.memsize | hw.pagesize | vm.swapusage | kern.boottime`
// and `vm_stat`; the memory probe's four runs share one deadline and a
// sysctl that hangs is waited out once.
//
// The pressure is judged only from figures the tools gave: when a run gave
// no answer (not started, deadline, output cap, a failing exit) or printed
// something that does not read as its figure, the pressure is kNotChecked
// and ok false; the figures that were read are kept, the others are 0, and
// read_meminfo says why. Each answer is read by its own shape, never by
// what it lacks: `sysctl -n` a line of decimal digits with its line break,
// `vm_stat` its heading ("Mach Virtual Memory Statistics:") and a
// "Pages free:  12345." line for each count taken, the swap query its
// "total = … used = …M free = …" line, each ending with a line break. An
// alarm from junk is no better than a clean bill. The uptime fails with
// kUptimeUnknownMessage when the boot time cannot be read, rather than
// counting from 1970 (or from a cut number).
//
//   MemInfo m = meminfo_impl();   m.pressure: "Normal", "Elevated", "High"
//                                 or "Not checked"
//   MemReading r = read_meminfo(budget);   r.unread: why it was not checked
//   auto u = uptime_impl();       u->days, u->hours, u->ok (up less than 7 days)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "performance/records.h"
#include "services/process.h"

namespace kb {

inline constexpr std::string_view kUptimeUnknownMessage = "Uptime unavailable — the start-up time could not be read.";

// A figure of `sysctl -n`: one line of decimal digits and its line break
// ("17179869184\n"); none for anything else.
std::optional<std::uint64_t> sysctl_count(std::string_view text);

// The pages of the line "<label>:" of a `vm_stat` text: white space, decimal
// digits and a full stop after the colon ("Pages free:  12345." gives
// 12345); none without such a line, or when the line holds anything else.
std::optional<std::uint64_t> vm_stat_pages(std::string_view text, std::string_view label);

// Bytes of swap in use from `sysctl -n vm.swapusage` ("total = 2048.00M
// used = 1024.50M  free = 1023.50M ..." gives 1074266112); none when it
// cannot be read (no "total =", no "free =" after the used figure, or a
// used figure that is not a number of megabytes).
std::optional<std::uint64_t> parse_swap_used(std::string_view text);

// "Normal", "Elevated" or "High" for free and total bytes and swap in use.
std::string_view memory_pressure(std::uint64_t free, std::uint64_t total, std::uint64_t swap_used);

// The memory figures, and when the pressure could not be judged, why
// (otherwise unread is empty).
struct MemReading {
  MemInfo info;
  std::string unread;
};

// What a tool printed, or why it gave no answer (tool_answer's answer).
using ToolAnswer = std::expected<std::string, std::string>;

// The figures from the tools' answers: the two sysctl queries of the memory
// and page sizes, vm_stat, and the swap query.
MemReading meminfo_from(const ToolAnswer& memsize, const ToolAnswer& pagesize, const ToolAnswer& vm_stat,
                        const ToolAnswer& swapusage);
MemReading read_meminfo(const Deadline& deadline = Deadline());
MemInfo meminfo_impl();

// The boot time in Unix seconds from `sysctl -n kern.boottime`
// ("{ sec = 1700000000, usec = 0 } ..."); 0 when it does not read so.
std::uint64_t parse_boot_time(std::string_view text);
UptimeInfo uptime_from(std::uint64_t boot, std::uint64_t now);
std::expected<UptimeInfo, std::string> uptime_impl();

}  // namespace kb
