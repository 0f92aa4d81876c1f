/*
 * A caller collects results from sender threads until a deadline, and these tests check each way
 * that wait can end: enough messages, no senders left, or time run out. The channel is shared by
 * pointer because a sender may outlive the caller's wait. It counts its running senders, so
 * starting, throwing and failing to start must all keep that count right.
 */
#include "services/deadline_workers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/os_error.h"
#include "support/gate.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineChannel::Clock;

// What the caller received, by position.
std::map<std::size_t, std::uint64_t> receive(DeadlineChannel& ch, Clock::duration wait, std::size_t count) {
  std::map<std::size_t, std::uint64_t> got;
  ch.receive_until(Clock::now() + wait, count, [&](const DeadlineChannel::Message& m) { got[m.position] = m.bytes; });
  return got;
}

// Positions must lie below the count of 3, so 7 is dropped. Two answers are then fewer than the
// three wanted, and only the departure of both senders ends the wait.
TEST(DeadlineWorkers, SendersAnswerAndTheCallerStopsOnceTheLastHasLeft) {
  auto ch = std::make_shared<DeadlineChannel>();
  // The second sender throws after its first message; it is counted out all
  // the same, and a position past the count is not handed on.
  ASSERT_FALSE(start_sender(ch, [ch] { ch->send(0, 10); }));
  ASSERT_FALSE(start_sender(ch, [ch] {
    ch->send(1, 20);
    ch->send(7, 70);
    throw std::runtime_error("measuring failed");
  }));
  const auto t0 = Clock::now();
  auto got = receive(*ch, 60s, 3);  // waits for three, two come
  // The wide gap between 30s and the 60s deadline keeps a slow machine from failing the test.
  EXPECT_LT(Clock::now() - t0, 30s) << "waited for a sender that had left";
  EXPECT_EQ(got, (std::map<std::size_t, std::uint64_t>{{0, 10}, {1, 20}}));
  EXPECT_FALSE(ch->receiver_alive());
}

// The first gate holds the sender back until the 50ms wait is over; the second makes reading
// `refused` wait for its write. Both are shared pointers because the thread may still be inside
// `release()` when the test returns.
TEST(DeadlineWorkers, ASenderPastTheDeadlineIsRefusedAndEnds) {
  auto ch = std::make_shared<DeadlineChannel>();
  auto gate = std::make_shared<test::Gate>();
  auto late = std::make_shared<test::Gate>();
  auto refused = std::make_shared<bool>(false);
  ASSERT_FALSE(start_sender(ch, [ch, gate, late, refused] {
    gate->wait();
    *refused = !ch->send(0, 1) && !ch->receiver_alive();
    late->release();
  }));
  EXPECT_TRUE(receive(*ch, 50ms, 1).empty());
  gate->release();
  late->wait();
  EXPECT_TRUE(*refused);
}

TEST(DeadlineWorkers, AThreadThatCannotStartGivesTheSystemErrorAndCountsNoSender) {
  // Stands in for a system with no threads left, by throwing what `std::thread` throws then.
  const ThreadStarter refuse = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
  auto ch = std::make_shared<DeadlineChannel>();
  ASSERT_FALSE(start_sender(ch, [ch] { ch->send(0, 5); }));
  const auto err = start_sender(
      ch, [] {}, refuse);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, os_error(EAGAIN));
  // Number 11 is EAGAIN on Linux; macOS numbers it 35.
  EXPECT_EQ(*err, "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(start_detached([] {}, refuse), os_error(EAGAIN));
  // Only the sender that started is waited for.
  const auto t0 = Clock::now();
  // Two messages are asked for and one comes, so a sender counted but never started would hold
  // this call for the full 60s.
  EXPECT_EQ(receive(*ch, 60s, 2), (std::map<std::size_t, std::uint64_t>{{0, 5}}));
  EXPECT_LT(Clock::now() - t0, 30s) << "the sender that never started was still counted";
}

}  // namespace
}  // namespace kb
