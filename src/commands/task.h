// Long work: the blocking pool, task numbering and the failure texts of work
// that stopped on an exception.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace kb {

// Numbers tasks (and failing quick commands) within the process, from 1.
std::uint64_t next_task_id();

// "task <id> panicked with message \"<text>\"" for an exception that carries
// a text, "task <id> panicked" for one that does not.
std::string panic_message(std::uint64_t id, std::exception_ptr e);

// Runs the job on a thread of its own: an idle pool thread when there is one,
// otherwise a new one. Nothing is queued behind other jobs. Returns false when
// no thread could be started (the job has not run).
bool run_on_pool(std::function<void()> job);

// Pool threads alive now, busy or idle (for tests).
std::size_t pool_thread_count();

}  // namespace kb
