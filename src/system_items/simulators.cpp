#include "system_items/simulators.h"

#include <algorithm>
#include <cmath>

#include "base/fields.h"
#include "base/text.h"
#include "services/process.h"
#include "system_items/tool_json.h"

namespace kb {
namespace {

// A text member, "" when it is missing; none when it is there in another
// shape than its own (not text, or text that fails fits).
std::optional<std::string> text_member(const nlohmann::json& o, const char* key,
                                       bool (*fits)(std::string_view) = is_one_line_name) {
  auto it = o.find(key);
  if (it == o.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (!v.empty() && !fits(v)) return std::nullopt;
  return v;
}

// A non-negative whole number, else 0; none when the member is there but is
// no number at all (a size in words).
std::optional<std::uint64_t> size_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (!it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return 0;  // only negative values land here
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::uint64_t{0};
}

bool valid_udid(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::string runtime_display_name(std::string_view key) {
  const auto dot = key.rfind('.');
  std::string_view part = dot == std::string_view::npos ? key : key.substr(dot + 1);
  const auto dash = part.find('-');
  if (dash == std::string_view::npos) return std::string(part);
  std::string rest(part.substr(dash + 1));
  std::replace(rest.begin(), rest.end(), '-', '.');
  return std::string(part.substr(0, dash)) + " " + rest;
}

std::optional<std::vector<Simulator>> parse_simctl_devices(std::string_view json_text) {
  std::vector<Simulator> out;
  auto doc = parse_tool_json(json_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto devices = doc->find("devices");
  if (devices == doc->end() || !devices->is_object()) return std::nullopt;
  // Object members are kept in byte order of their keys.
  for (const auto& [key, list] : devices->items()) {
    if (!list.is_array()) continue;
    const std::string os = runtime_display_name(key);
    for (const auto& d : list) {
      // A device is an object with its UDID, and every field it has is of
      // its own shape: anything else is not simctl's list (a UDID or a size
      // in words, a date that is none), never a row of junk.
      if (!d.is_object()) return std::nullopt;
      const auto udid = text_member(d, "udid", is_udid);
      const auto name = text_member(d, "name"), state = text_member(d, "state");
      const auto booted = text_member(d, "lastBootedAt", is_date_text);
      const auto size = size_member(d, "dataPathSize");
      if (!udid || udid->empty() || !name || !state || !booted || !size) return std::nullopt;
      Simulator s{*udid, *name, os, *state, *size, *booted, false};
      if (auto a = d.find("isAvailable"); a != d.end()) {
        if (!a->is_boolean()) return std::nullopt;
        s.available = a->get<bool>();
      }
      out.push_back(std::move(s));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Simulator& a, const Simulator& b) { return a.size > b.size; });
  return out;
}

std::expected<std::vector<Simulator>, std::string> list_simulators_impl() {
  // Standard output alone, whatever the exit status: a note on standard
  // error would otherwise spoil the document.
  auto r = run_tool("xcrun", {"simctl", "list", "devices", "--json"});
  if (!r) {
    // No xcrun, no developer tools: no simulators.
    if (r.error().kind == RunFailure::start) return std::vector<Simulator>{};
    return std::unexpected(check_failure_text("xcrun", r.error()));
  }
  if (auto listed = parse_simctl_devices(r->out)) return std::move(*listed);
  // xcrun's own refusal: no developer folder chosen, or no simctl in it.
  if (!r->success() && trim_white_space(r->err).starts_with("xcrun: error:")) return std::vector<Simulator>{};
  return std::unexpected(r->success() ? unreadable_text("xcrun") : refusal_text("xcrun", *r));
}

std::uint32_t delete_simulators(const std::vector<std::string>& udids) {
  std::uint32_t deleted = 0;
  StallGuard stalls;  // an xcrun that hung is not run for the udids after
  for (const auto& id : udids) {
    if (!valid_udid(id)) continue;
    auto r = run_program("xcrun", {"simctl", "delete", id},
                         RunOptions{.deadline = Deadline(Limit::watched), .stalls = &stalls});
    if (r && r->success() && deleted < UINT32_MAX) ++deleted;
  }
  return deleted;
}

}  // namespace kb
