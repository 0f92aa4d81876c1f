// Measuring many entries at once: a small pool of threads that share a list
// of paths, each result written into the path's own slot.
//
//   auto sizes = measure_parallel(paths, [](const std::string& p) { return size_of(p); });
//
// The pool is made and joined inside the call (no thread outlives it). When
// no thread can be started the calling thread measures what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kb {

// How many workers measure `entries` entries: the processor count (none when
// it could not be read, which counts as 4) held to 2..8, and never more than
// the entries.
std::size_t measure_worker_count(std::size_t entries, std::optional<unsigned> processors);

using Measure = std::function<std::uint64_t(const std::string&)>;

// measure(path) for each path, in order. With two or more paths the work is
// shared by measure_worker_count() threads; processors defaults to
// available_processors().
std::vector<std::uint64_t> measure_parallel(const std::vector<std::string>& paths, const Measure& measure);
std::vector<std::uint64_t> measure_parallel(const std::vector<std::string>& paths, const Measure& measure,
                                            std::optional<unsigned> processors);

}  // namespace kb
