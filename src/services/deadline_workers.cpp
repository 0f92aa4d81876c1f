#include "services/deadline_workers.h"

#include <system_error>
#include <thread>

#include "base/os_error.h"

namespace kb {

std::optional<std::string> start_detached(std::function<void()> work, const ThreadStarter& starter) {
  try {
    if (starter) {
      starter(std::move(work));
    } else {
      std::thread(std::move(work)).detach();
    }
  } catch (const std::system_error& e) {
    return os_error(e.code().value());
  }
  return std::nullopt;
}

std::optional<std::string> start_sender(const std::shared_ptr<DeadlineChannel>& channel, std::function<void()> work,
                                        const ThreadStarter& starter) {
  channel->add_sender();
  auto err = start_detached(
      [channel, work = std::move(work)] {
        DeadlineChannel::Sender leaving(channel);
        try {
          work();
        } catch (...) {
          // Out of memory, or a throwing measurer: this sender ends, and
          // what it did not send stays unsent.
        }
      },
      starter);
  if (err) channel->drop_sender();
  return err;
}

}  // namespace kb
