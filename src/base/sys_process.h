// The system calls of this process and its children: starting a program,
// the pipes to it, waiting for it, stopping it, and the ids of this process.
// Like sys.h, each call is wrapped once and answers its value or the errno;
// nothing here throws. What a run allows (its deadline, its output cap, its
// texts) is the process runner's (services/process.h), not this layer's.
//
//   auto out = sys::make_pipe();                   // close-on-exec, above 0..2
//   auto pid = sys::spawn("tool", {"-x"}, {.out = out->write.get()});
//   out->write.reset();
//   (void)sys::set_nonblocking(out->read.get());
//   pollfd fd{out->read.get(), POLLIN, 0};
//   auto ready = sys::poll(&fd, 1, 100);           // EINTR passed on
//   auto ended = sys::try_wait(*pid);              // none while it runs
//   (void)sys::kill_group(*pid, SIGKILL);
//   auto status = sys::wait_child(*pid);
//
// Errors beyond the system's own:
//   - spawn: EINVAL for a program name or an argument that holds a NUL byte
//     (the program would get only the text before it, which names something
//     else).
//   - can_execute: false for a path that holds a NUL byte.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace kb::sys {

template <class T>
using Result = std::expected<T, int>;

// The two ends of a pipe.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends lie above the standard streams, so that
// moving them onto 0, 1 or 2 in a child never collides with one another
// (this matters only when the program was started with a standard stream
// closed).
Result<Pipe> make_pipe();

// Sets O_NONBLOCK on the open descriptor fd.
Result<void> set_nonblocking(int fd);

// Where a child's standard streams come from: a descriptor of ours, or
// /dev/null where none is given (-1).
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts program (looked up on PATH unless it holds a "/") with args after
// its name and this process's environment; gives the child's pid. Nothing
// but the three standard streams reaches the child, whatever descriptors the
// rest of the process holds without close-on-exec; the child starts with no
// blocked signals and SIGPIPE at its default, whatever the calling thread has
// set for itself; it leads a process group of its own, so that kill_group
// stops whatever it starts too.
Result<pid_t> spawn(std::string_view program, const std::vector<std::string>& args, const ChildStreams& streams);

// Waits for the child pid to end (EINTR retried); its wait status.
Result<int> wait_child(pid_t pid);

// Reaps the child pid if it has ended, without waiting: its wait status, or
// none while it runs (and when the look was interrupted).
Result<std::optional<int>> try_wait(pid_t pid);

// Sends sig to the process group led by pid.
Result<void> kill_group(pid_t pid, int sig);

// poll(2) over n descriptors, at most timeout_ms (-1: no limit); the number
// with events. EINTR is passed on, for the caller to look again.
Result<int> poll(pollfd* fds, std::size_t n, int timeout_ms);

// One write of as much of text as fd takes now (EINTR retried); the number
// written. EAGAIN from a non-blocking descriptor that takes nothing now,
// EPIPE when the reader has gone (see BlockSigpipe).
Result<std::size_t> write_some(int fd, std::string_view text);

// Whether this process may run the file at path (access X_OK).
bool can_execute(const std::string& path);

// This process's id, its parent's, and its real user id.
pid_t process_id();
pid_t parent_process_id();
uid_t user_id();

// Ends this process at once with code (_exit): no exit handlers, no
// flushing of streams, no destructors of other threads' objects.
[[noreturn]] void exit_now(int code);

// The per-user temporary folder the system names for this process
// (confstr _CS_DARWIN_USER_TEMP_DIR), where it names one.
std::optional<std::string> user_temp_dir();

// SIGPIPE blocked in the calling thread for the guard's life, so a write
// to a pipe whose reader has gone gives EPIPE instead of ending the whole
// program. Call note_epipe after such an EPIPE: the SIGPIPE it raised is
// then taken off again before the thread's mask is restored (unless one was
// pending before the guard).
class BlockSigpipe {
 public:
  BlockSigpipe();
  ~BlockSigpipe();
  BlockSigpipe(const BlockSigpipe&) = delete;
  BlockSigpipe& operator=(const BlockSigpipe&) = delete;
  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
  bool active_ = false;
  bool raised_ = false;
};

}  // namespace kb::sys
