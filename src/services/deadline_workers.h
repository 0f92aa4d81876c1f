// The core of the workers that answer by a deadline (the folder sizes, the
// storage rows): detached threads that send (position, bytes) messages on a
// channel to one caller, which waits for them only until a deadline and then
// leaves, while the workers may go on and outlive it. (The pools whose caller
// waits for every task use the work-sharing core, work_share.h, instead.)
//
// Contract:
//   - The channel is shared (std::shared_ptr) by the caller and every sender,
//     and each side says when it leaves. A sender is counted in (add_sender)
//     before its thread starts and leaves (drop_sender, or a Sender guard)
//     when it ends; the caller is never counted, so once the last sender has
//     left the caller stops waiting. The caller leaves with close(); from
//     then on send() fails, receiver_alive() is false, and a sender can end
//     at once, its result lost.
//   - start_detached() starts one detached thread and is the one place where
//     a thread that cannot be started is handled: it gives the system error
//     text (os_error, e.g. "Resource temporarily unavailable (os error 11)")
//     and nothing runs. start_sender() does the same for a sender of one
//     channel: counted in before its thread starts, counted out when its work
//     ends (returning or throwing) or when its thread could not start.
//   - receive_until() hands the caller each message until the count it waits
//     for has come, the deadline has passed or no sender is left, and closes
//     the channel when it returns.
// Everything is guarded by one mutex and one condition variable.
//
//   auto ch = std::make_shared<DeadlineChannel>();
//   if (auto err = start_sender(ch, [ch] { ch->send(3, 4096); })) return std::unexpected(*err);
//   ch->receive_until(deadline, 1, [&](const DeadlineChannel::Message& m) { sizes[m.position] = m.bytes; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kb {

class DeadlineChannel {
 public:
  using Clock = std::chrono::steady_clock;

  struct Message {
    std::size_t position;
    std::uint64_t bytes;
  };

  // Counts a sender in; call before starting its thread.
  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }

  // A sender leaves (its thread ends, or it could not be started).
  void drop_sender() {
    std::lock_guard lock(mu_);
    if (senders_ > 0 && --senders_ == 0) cv_.notify_all();
  }

  // Queues a message; false once the caller has stopped listening.
  bool send(std::size_t position, std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    if (!receiver_alive_) return false;
    queue_.push_back(Message{position, bytes});
    cv_.notify_all();
    return true;
  }

  // Whether the caller still listens (a sender may skip new work otherwise).
  bool receiver_alive() const {
    std::lock_guard lock(mu_);
    return receiver_alive_;
  }

  // The next message; none when the deadline passes first, or when no sender
  // is left and nothing is queued.
  std::optional<Message> recv_until(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!queue_.empty()) {
        Message m = queue_.front();
        queue_.pop_front();
        return m;
      }
      if (senders_ == 0) return std::nullopt;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) {
        return std::nullopt;
      }
    }
  }

  // Hands take every message whose position is below count, until count
  // messages came, the deadline passed or no sender is left; then closes.
  template <class Take>
  void receive_until(Clock::time_point deadline, std::size_t count, Take&& take) {
    Receiver listening(*this);
    for (std::size_t got = 0; got < count; ++got) {
      if (Clock::now() >= deadline) break;
      auto m = recv_until(deadline);
      if (!m) break;
      if (m->position < count) take(*m);
    }
  }

  // The caller stops listening; queued and later messages are dropped.
  void close() {
    std::lock_guard lock(mu_);
    receiver_alive_ = false;
    queue_.clear();
  }

  // Leaves the channel when the sender's thread ends, however it ends.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<DeadlineChannel> ch) : ch_(std::move(ch)) {}
    ~Sender() {
      if (ch_) ch_->drop_sender();
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

   private:
    std::shared_ptr<DeadlineChannel> ch_;
  };

  // Closes the channel when the caller's wait ends, however it ends (an
  // early return, an exception).
  class Receiver {
   public:
    explicit Receiver(DeadlineChannel& ch) : ch_(ch) {}
    ~Receiver() { ch_.close(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

   private:
    DeadlineChannel& ch_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

// How a detached thread is started; the seam lets a test refuse it (throwing
// std::system_error as std::thread does). Empty: std::thread, detached.
using ThreadStarter = std::function<void(std::function<void()>)>;

// Runs work on a detached thread; the system error text when no thread could
// be started (work is then not run).
std::optional<std::string> start_detached(std::function<void()> work, const ThreadStarter& starter = {});

// Counts a sender in on channel and runs work on a detached thread, counted
// out when work ends, however it ends; an exception escaping work ends only
// that sender. The system error text when no thread could be started (the
// sender is then counted out again).
std::optional<std::string> start_sender(const std::shared_ptr<DeadlineChannel>& channel, std::function<void()> work,
                                        const ThreadStarter& starter = {});

}  // namespace kb
