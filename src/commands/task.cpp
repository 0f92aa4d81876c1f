#include "commands/task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kb {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// Escapes a panic text the way the failure text shows it: quotation marks,
// reverse solidi and control characters.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char tmp[12];
          std::snprintf(tmp, sizeof tmp, "\\u{%x}", c);
          out += tmp;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string panic_message(std::uint64_t id, std::exception_ptr e) {
  std::string head = "task " + std::to_string(id) + " panicked";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return head + " with message " + quoted(ex.what());
  } catch (const std::string& s) {
    return head + " with message " + quoted(s);
  } catch (const char* s) {
    return head + " with message " + quoted(s ? s : "");
  } catch (...) {
  }
  return head;
}

namespace {

// A pool that grows by one thread per job that finds no idle thread, and
// lets an idle thread linger a while for the next job.
class Pool {
 public:
  bool submit(std::function<void()> job) {
    {
      std::lock_guard lk(mu_);
      if (idle_ > 0) {
        handoff_.push_back(std::move(job));
        --idle_;
        cv_.notify_one();
        return true;
      }
      ++threads_;
    }
    try {
      std::thread([this, j = std::move(job)]() mutable { worker(std::move(j)); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lk(mu_);
      --threads_;
      return false;
    }
    return true;
  }

  std::size_t threads() {
    std::lock_guard lk(mu_);
    return threads_;
  }

 private:
  void worker(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock lk(mu_);
      ++idle_;
      bool got = cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !handoff_.empty(); });
      if (!got) {
        --idle_;
        --threads_;
        return;
      }
      job = std::move(handoff_.back());
      handoff_.pop_back();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> handoff_;  // at most one job per idle thread
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: detached threads use it to the end
  return *p;
}

}  // namespace

bool run_on_pool(std::function<void()> job) { return pool().submit(std::move(job)); }

std::size_t pool_thread_count() { return pool().threads(); }

}  // namespace kb
