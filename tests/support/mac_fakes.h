// A Mac as a healthy machine answers, for tests that run every command: a
// home with something in every place a command looks at (caches, logs, the
// Trash, downloads, launch agents, browser profiles, Mail, backups, a
// project with build junk), a system root with apps and launch items, and a
// fake of each macOS tool the commands run, printing its real format with
// something to report (a listener, a snapshot, an update, a loaded agent).
// The few real POSIX tools are wrapped by fakes that log their calls and run
// the real one, so every tool a command runs shows in FakeTools::calls.
//
//   TempHome home; SysRoot root; FakeTools tools;
//   fake_mac(home, root, tools);
//   junk_tool(tools, "lsof", Junk::cut);   // its real answers, cut mid-line
//
// None of the fakes reaches this machine: kill, killall, open, crontab,
// lsof and sqlite3 are fakes too.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/fixtures.h"

namespace kb::test {

void fake_mac(const TempHome& home, const SysRoot& root, FakeTools& tools);

// The five shapes of junk a tool may answer with, exit status 0.
enum class Junk {
  empty,   // nothing at all
  text,    // a line that is not the tool's format
  binary,  // bytes with NULs
  cut,     // the tool's real answer cut in the middle of a line
  words,   // the tool's real answer with each digit written as a word
};
inline constexpr Junk kJunkShapes[] = {Junk::empty, Junk::text, Junk::binary, Junk::cut, Junk::words};
const char* junk_name(Junk j);

// The mark in the text and binary junk: an answer that holds it shows junk
// as data.
inline constexpr std::string_view kJunkMark = "kbjunk";

// Makes the fake tool answer every call with junk of that shape (exit 0):
// the healthy fake still runs (its side effects happen), and what it printed
// on each stream is replaced by the junk (the cut and the words are made
// from it).
// keep: texts left as they are in the words shape (the fixture's folders,
// whose random names may hold digits: a path made of them would read as
// junk in one run and not in the next).
void junk_tool(FakeTools& tools, const std::string& name, Junk shape, std::span<const std::string> keep = {});

}  // namespace kb::test
