// Holds work back until the test lets it go: wait() blocks until release()
// has been called once, and from then on returns at once, on any thread.
// Make it with std::make_shared and let the held work own a copy of the
// pointer, so a worker still waiting when the test ends touches only the gate.
//
//   auto gate = std::make_shared<test::Gate>();
//   p.measure = [gate](const std::string& path) { gate->wait(); return 0; };
//   auto answer = work_under_test(p);   // gives up on the held measurement
//   gate->release();                    // only now can the worker finish
#pragma once

#include <condition_variable>
#include <mutex>

namespace kb::test {

class Gate {
 public:
  void release();
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace kb::test
