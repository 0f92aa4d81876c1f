#include "finders/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "cleaning/trash.h"
#include "services/deadline_workers.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/records.h"
#include "services/sys_path.h"

namespace kb {

namespace {

constexpr std::size_t kLocations = std::size(kStorageLocations);

// Measurements running now, by path, with the calls waiting for each: a call
// that wants a location already being measured joins its listeners instead
// of starting another walk. The measuring thread removes its entry when done
// and hands the result to every listener still there.
struct Listener {
  std::shared_ptr<DeadlineChannel> channel;
  std::size_t row;
};

std::mutex g_running_mu;
std::map<std::string, std::vector<Listener>>& running() {
  static auto* m = new std::map<std::string, std::vector<Listener>>;  // outlives late threads
  return *m;
}

void measure_location(std::string path, std::function<std::uint64_t(const std::string&)> measure) {
  std::uint64_t bytes = 0;
  try {
    if (sys::exists(path)) bytes = measure(path);
  } catch (...) {
    bytes = 0;
  }
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(g_running_mu);
    auto it = running().find(path);
    if (it != running().end()) {
      listeners = std::move(it->second);
      running().erase(it);
    }
  }
  for (Listener& l : listeners) {
    l.channel->send(l.row, bytes);
    l.channel->drop_sender();
  }
}

// Asks for one location's size on the channel: joins a running measurement
// of the same path, or starts a thread for it. An error text when no thread
// could be started.
std::optional<std::string> request_size(const std::string& path, std::size_t row,
                                        const std::shared_ptr<DeadlineChannel>& channel,
                                        const std::function<std::uint64_t(const std::string&)>& measure) {
  std::lock_guard lock(g_running_mu);
  channel->add_sender();
  auto it = running().find(path);
  if (it != running().end()) {
    it->second.push_back(Listener{channel, row});
    return std::nullopt;
  }
  running().emplace(path, std::vector<Listener>{Listener{channel, row}});
  auto err = start_detached([path, measure] { measure_location(path, measure); });
  if (err) {
    running().erase(path);
    channel->drop_sender();
  }
  return err;
}

StorageCategory row_of(const StorageLocation& l, std::uint64_t size) {
  return StorageCategory{std::string(l.key), std::string(l.label), size, std::string(l.action), std::string(l.hint)};
}

}  // namespace

std::expected<StorageBreakdown, std::string> storage_breakdown_impl(const StorageParams& params) {
  const DiskUsage disk = disk_usage_impl();
  const auto home = home_dir();
  const std::function<std::uint64_t(const std::string&)> measure =
      params.measure ? params.measure : [](const std::string& p) { return dir_size_notick(p); };

  auto channel = std::make_shared<DeadlineChannel>();
  DeadlineChannel::Receiver listening(*channel);
  for (std::size_t row = 0; row < kLocations; ++row) {
    const StorageLocation& l = kStorageLocations[row];
    // Without a home folder the home rows stay 0: nothing is measured
    // relative to the working directory.
    if (l.in_home && !home) continue;
    const std::string path = l.in_home ? join_path(*home, l.path) : sys_path(l.path);
    if (auto err = request_size(path, row, channel, measure)) return std::unexpected(std::move(*err));
  }

  std::uint64_t sizes[kLocations] = {};
  const auto deadline = DeadlineChannel::Clock::now() + params.deadline;
  channel->receive_until(deadline, kLocations, [&](const DeadlineChannel::Message& m) { sizes[m.position] = m.bytes; });

  StorageBreakdown out{disk.total, disk.free, disk.used, {}};
  std::uint64_t sum = 0;
  for (std::size_t row = 0; row < kLocations; ++row) {
    out.categories.push_back(row_of(kStorageLocations[row], sizes[row]));
    sum = sat_add(sum, sizes[row]);
  }
  const TrashInfo trash = trash_info_impl();
  if (trash.size > 0) {
    out.categories.push_back(row_of(kTrashRow, trash.size));
    sum = sat_add(sum, trash.size);
  }
  out.categories.push_back(row_of(kSystemRow, disk.used > sum ? disk.used - sum : 0));
  std::stable_sort(out.categories.begin(), out.categories.end(),
                   [](const StorageCategory& a, const StorageCategory& b) { return a.size > b.size; });
  return out;
}

}  // namespace kb
