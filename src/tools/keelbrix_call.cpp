// keelbrix-call <command> ['<json args>' | -]
//
// Runs one call through the real dispatcher and prints one line:
// {"ok":<answer>} or {"err":"<message>"}; exits 0 or 1, or 3 with a message
// on standard error when that line could not be written. "-" reads the
// arguments from standard input; no arguments means {}. Calls that need the
// platform (the tray, the window, a restart) get a recording shell, whose
// recorded calls go to standard error.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#include "app/commands.h"
#include "commands/host.h"
#include "commands/table.h"
#include "shell/recording_shell.h"
#include "shell/shell_ops.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: keelbrix-call <command> ['<json args>' | -]\n");
    return 2;
  }
  std::string args = "{}";
  if (argc == 3) {
    if (std::string(argv[2]) == "-") {
      args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      args = argv[2];
    }
  }
  kb::RecordingShell shell;
  std::promise<kb::Answer> answered;
  auto future = answered.get_future();
  kb::host_call(kb::command_table(), argv[1], args,
                kb::Responder([&answered](kb::Answer a) { answered.set_value(std::move(a)); }), &shell);
  // A call that restarts the program leaves without an answer: say so rather
  // than wait for ever.
  auto restarted = [&shell] {
    for (const auto& c : shell.calls())
      if (c == "restart") return true;
    return false;
  };
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (restarted()) {
      answered.set_value(kb::Answer::message("the program restarts instead of answering"));
      break;
    }
  }
  kb::Answer a = future.get();
  for (const auto& c : shell.calls()) std::fprintf(stderr, "shell: %s\n", c.c_str());
  const std::string line = kb::answer_envelope(a) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // The buffered line reaches its file only here, so a full disk shows here.
  if (std::fflush(stdout) != 0 || !written) {
    const int e = errno;
    std::fprintf(stderr, "keelbrix-call: couldn't write the answer: %s\n", std::strerror(e));
    std::_Exit(3);
  }
  // Detached pool threads may still linger; leave without waiting for them.
  std::_Exit(a.ok ? 0 : 1);
}
