// The memory and uptime probes: installed memory, free pages and swap in use
// with a three-level pressure verdict, and the time since start-up. Read
// from `sysctl -n hw.memsize | hw.pagesize | vm.swapusage | kern.boottime`
// and `vm_stat` through cmd_out. The memory figures never fail: what cannot
// be read takes its default (0 bytes of memory, pages of 16384 bytes, 0
// pages, no swap). The uptime fails with kUptimeUnknownMessage when the boot
// time cannot be read, rather than counting from 1970.
//
//   MemInfo m = meminfo_impl();   m.pressure: "Normal", "Elevated" or "High"
//   auto u = uptime_impl();       u->days, u->hours, u->ok (up less than 7 days)
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "performance/records.h"

namespace kb {

inline constexpr std::uint64_t kDefaultPageSize = 16384;
inline constexpr std::string_view kUptimeUnknownMessage =
    "Uptime unavailable — the start-up time could not be read.";

// The pages counted on the first line holding label: its ASCII digits, in
// order ("Pages free:  12345." gives 12345); 0 without such a line or digit.
std::uint64_t vm_stat_pages(std::string_view text, std::string_view label);

// Bytes of swap in use from `sysctl -n vm.swapusage` ("... used = 1024.50M
// ..." gives 1074266112); 0 when it cannot be read.
std::uint64_t parse_swap_used(std::string_view text);

// "Normal", "Elevated" or "High" for free and total bytes and swap in use.
std::string_view memory_pressure(std::uint64_t free, std::uint64_t total, std::uint64_t swap_used);

// The figures from the tools' texts (total and page size: the trimmed texts
// of the two sysctl queries).
MemInfo meminfo_from(std::string_view memsize, std::string_view pagesize, std::string_view vm_stat,
                     std::string_view swapusage);
MemInfo meminfo_impl();

// The boot time in Unix seconds from `sysctl -n kern.boottime`
// ("{ sec = 1700000000, usec = 0 } ..."); 0 when it cannot be read.
std::uint64_t parse_boot_time(std::string_view text);
UptimeInfo uptime_from(std::uint64_t boot, std::uint64_t now);
std::expected<UptimeInfo, std::string> uptime_impl();

}  // namespace kb
