#include "finders/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "cleaning/trash.h"
#include "services/deadline_workers.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/records.h"
#include "services/sys_path.h"

namespace kb {

namespace {

constexpr std::size_t kLocations = std::size(kStorageLocations);

// Measurements running now, by path, with the calls waiting for each: a call
// that wants a location already being measured joins its listeners instead
// of starting another walk. The measuring thread removes its entry when done
// and hands the result to every listener still there.
//
// A call's channel sits in its CallState, beside the count of the folders
// each row's measurement could not read (written before the row's size is
// sent, so the size's arrival makes it complete).
struct CallState {
  DeadlineChannel channel;
  std::atomic<std::uint64_t> unread[kLocations] = {};
  std::atomic<bool> failed[kLocations] = {};  // the measurement threw
};

struct Listener {
  std::shared_ptr<CallState> call;
  std::size_t row;
};

// What one measurement found: the bytes, and the folders below it that could
// not be read (their bytes are not in it).
struct Measured {
  std::uint64_t bytes = 0;
  std::uint64_t unread = 0;
  bool failed = false;  // it threw: nothing is known
};
using Measure = std::function<Measured(const std::string&)>;

std::mutex g_running_mu;
std::map<std::string, std::vector<Listener>>& running() {
  static auto* m = new std::map<std::string, std::vector<Listener>>;  // outlives late threads
  return *m;
}

void measure_location(std::string path, Measure measure) {
  Measured found;
  try {
    if (sys::exists(path)) found = measure(path);
  } catch (...) {
    found = Measured{0, 0, true};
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
    l.call->unread[l.row].store(found.unread, std::memory_order_relaxed);
    l.call->failed[l.row].store(found.failed, std::memory_order_relaxed);
    l.call->channel.send(l.row, found.bytes);
    l.call->channel.drop_sender();
  }
}

// Asks for one location's size on the channel: joins a running measurement
// of the same path, or starts a thread for it. An error text when no thread
// could be started.
std::optional<std::string> request_size(const std::string& path, std::size_t row,
                                        const std::shared_ptr<CallState>& call, const Measure& measure) {
  std::lock_guard lock(g_running_mu);
  call->channel.add_sender();
  auto it = running().find(path);
  if (it != running().end()) {
    it->second.push_back(Listener{call, row});
    return std::nullopt;
  }
  running().emplace(path, std::vector<Listener>{Listener{call, row}});
  auto err = start_detached([path, measure] { measure_location(path, measure); });
  if (err) {
    running().erase(path);
    call->channel.drop_sender();
  }
  return err;
}

StorageCategory row_of(const StorageLocation& l, std::uint64_t size, std::string note = {}) {
  return StorageCategory{std::string(l.key), std::string(l.label), size, std::string(l.action),
                         note.empty() ? std::string(l.hint) : std::move(note)};
}

// Why a row's size is not the whole of its place, or "" when it is.
struct RowNote {
  std::string shown;         // the place as the user reads it
  std::optional<int> shut;   // the place could not be listed: nothing measured
  bool late = false;         // not measured by the deadline
  bool failed = false;       // its measurement failed
  std::uint64_t unread = 0;  // folders below it that could not be read

  std::string text() const {
    if (shut) return couldnt_check(cant_be_read_text(shown, *shut) + " Its size was not measured.");
    if (late) return couldnt_check(shown + " was still being measured when time ran out.");
    if (failed) return couldnt_check(shown + " could not be measured.");
    if (unread > 0) {
      return couldnt_check(folders_not_read(unread) + " in " + shown +
                           (unread == 1 ? ": this size leaves it out." : ": this size leaves them out."));
    }
    return {};
  }
};

// The "system" row's note when rows were not measured in whole: their
// missing bytes are somewhere in the rest of the used space.
std::string unknown_rest_text(const std::vector<std::string_view>& labels) {
  std::string named;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) named += i + 1 == labels.size() ? " and " : ", ";
    named += labels[i];
  }
  return couldnt_check("the rest of the used space isn't known while " + named +
                       (labels.size() == 1 ? " isn't" : " aren't") + " measured in whole.");
}

}  // namespace

std::expected<StorageBreakdown, std::string> storage_breakdown_impl(const StorageParams& params) {
  const DiskUsage disk = disk_usage_impl();
  const auto home = home_dir();
  Measure measure = [](const std::string& p) {
    Measured out;
    out.bytes = dir_size_notick(p, &out.unread);
    return out;
  };
  if (params.measure) measure = [m = params.measure](const std::string& p) { return Measured{m(p), 0}; };

  auto call = std::make_shared<CallState>();
  const std::shared_ptr<DeadlineChannel> channel(call, &call->channel);
  DeadlineChannel::Receiver listening(*channel);
  RowNote notes[kLocations];
  bool asked[kLocations] = {};
  for (std::size_t row = 0; row < kLocations; ++row) {
    const StorageLocation& l = kStorageLocations[row];
    // Without a home folder the home rows stay 0: nothing is measured
    // relative to the working directory.
    if (l.in_home && !home) continue;
    const std::string path = l.in_home ? join_path(*home, l.path) : sys_path(l.path);
    notes[row].shown = shown_path(path);
    // A folder that is there but cannot be listed would measure as empty.
    if ((notes[row].shut = sys::unopenable_dir(path))) continue;
    if (auto err = request_size(path, row, call, measure)) return std::unexpected(std::move(*err));
    asked[row] = true;
  }

  std::uint64_t sizes[kLocations] = {};
  bool got[kLocations] = {};
  const auto deadline = DeadlineChannel::Clock::now() + params.deadline;
  channel->receive_until(deadline, kLocations, [&](const DeadlineChannel::Message& m) {
    sizes[m.position] = m.bytes;
    got[m.position] = true;
  });

  StorageBreakdown out{disk.total, disk.free, disk.used, {}};
  std::uint64_t sum = 0;
  std::vector<std::string_view> unmeasured;  // labels of the rows not measured in whole
  for (std::size_t row = 0; row < kLocations; ++row) {
    RowNote& note = notes[row];
    note.late = asked[row] && !got[row];
    if (got[row]) {
      note.unread = call->unread[row].load(std::memory_order_relaxed);
      note.failed = call->failed[row].load(std::memory_order_relaxed);
    }
    std::string text = note.text();
    if (!text.empty()) unmeasured.push_back(kStorageLocations[row].label);
    out.categories.push_back(row_of(kStorageLocations[row], sizes[row], std::move(text)));
    sum = sat_add(sum, sizes[row]);
  }
  // A Trash that is there but cannot be listed is no empty Trash.
  const auto trash = trash_dir();
  if (auto shut = trash ? sys::unopenable_dir(*trash) : std::nullopt) {
    out.categories.push_back(row_of(kTrashRow, 0, RowNote{shown_path(*trash), shut}.text()));
    unmeasured.push_back(kTrashRow.label);
  } else {
    const TrashInfo info = trash_info_impl();
    if (info.size > 0) {
      out.categories.push_back(row_of(kTrashRow, info.size));
      sum = sat_add(sum, info.size);
    }
  }
  // The rest of the used space holds what the rows above could not measure:
  // it is no figure of the system's own then.
  if (disk.total == 0) {
    // No figures of the disk: the rest of its used space is not known.
    out.categories.push_back(row_of(kSystemRow, 0, couldnt_check("the start-up disk's figures couldn't be read.")));
  } else if (unmeasured.empty()) {
    out.categories.push_back(row_of(kSystemRow, disk.used > sum ? disk.used - sum : 0));
  } else {
    out.categories.push_back(row_of(kSystemRow, 0, unknown_rest_text(unmeasured)));
  }
  std::stable_sort(out.categories.begin(), out.categories.end(),
                   [](const StorageCategory& a, const StorageCategory& b) { return a.size > b.size; });
  return out;
}

}  // namespace kb
