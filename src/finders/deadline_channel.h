// A channel of (position, bytes) messages from measuring threads to one
// caller that waits for them only until a deadline.
//
// The threads are detached and may outlive the caller's wait, so the channel
// is shared (std::shared_ptr) by the caller and every sender, and each side
// says when it leaves:
//   - a sender is counted (add_sender) before its thread starts and leaves
//     (drop_sender, or a Sender guard) when it ends; the caller is never
//     counted, so once the last sender has left the caller stops waiting;
//   - the caller leaves with close(); from then on send() fails and the
//     sender can end at once, its result lost.
// Everything is guarded by one mutex and one condition variable.
//
//   auto ch = std::make_shared<DeadlineChannel>();
//   ch->add_sender();
//   std::thread([ch] { DeadlineChannel::Sender s(ch); ch->send(3, 4096); }).detach();
//   while (auto m = ch->recv_until(deadline)) sizes[m->position] = m->bytes;
//   ch->close();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

  // Closes the channel when the caller's wait ends, however it ends.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<DeadlineChannel> ch) : ch_(std::move(ch)) {}
    ~Receiver() {
      if (ch_) ch_->close();
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

   private:
    std::shared_ptr<DeadlineChannel> ch_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

}  // namespace kb
