// The observer of the self-test build: it reports the shell's page on
// standard output and runs scripts read from standard input in the page.
//   standard input   "eval <id> <function body>" lines, run in the page (the
//                    body may await; its returned value is the answer),
//                    answered "SELFTEST-RESULT <id> <json>" or
//                    "SELFTEST-ERROR <id> <message>"
//   standard output  "SELFTEST-LOADED <uri>" when a page has loaded,
//                    "SELFTEST-REFUSED <uri>" for each refused navigation,
//                    "SELFTEST-PAINTED" once the shown window has drawn the
//                    painted page, and the page's console lines
#pragma once

#include <string>
#include <string_view>

#include "shell/gtk/gtk_shell.h"

namespace kb::selftest {

class SelftestObserver final : public ShellObserver {
 public:
  // script: injected after the page-interface script (may be empty).
  explicit SelftestObserver(std::string script) : script_(std::move(script)) {}

  std::string page_script() override { return script_; }
  bool page_console_to_stdout() override { return true; }
  void attached(PageEval& page) override;
  void loaded(std::string_view uri) override;
  void refused(std::string_view uri) override;
  void painted() override;

 private:
  std::string script_;
};

}  // namespace kb::selftest
