/*
 * Links the page in the window to the standard streams of the process. Page events are printed as
 * one-line messages, and eval lines from standard input are run in the page, their answers printed
 * under the same id. attached() must come first, as it sets the watch through which the GLib main
 * loop calls on_stdin, one line per call.
 */
#include "selftest_observer.h"

#include <cstdio>

#include <glib.h>

namespace kb::selftest {

namespace {

void print_line(const std::string& line) {
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  // Output to a file or pipe is buffered in blocks, so without the flush a waiting reader would
  // not see the line.
  std::fflush(stdout);
}

// One "eval <id> <body>" line of standard input, run in the page; other
// lines are ignored.
gboolean on_stdin(GIOChannel* c, GIOCondition cond, gpointer data) {
  auto* page = static_cast<PageEval*>(data);
  if (!(cond & G_IO_IN)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(c, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
    return G_SOURCE_REMOVE;
  }
  std::string l(line, len);
  g_free(line);
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  if (!l.starts_with("eval ")) return G_SOURCE_CONTINUE;
  // The search starts after the 5 characters of "eval ". In "eval 7 return 1;" it finds the space
  // at 6, so the id is "7" and the script starts at 7.
  auto sp = l.find(' ', 5);
  if (sp == std::string::npos) return G_SOURCE_CONTINUE;
  std::string id = l.substr(5, sp - 5);
  page->evaluate(std::string_view(l).substr(sp + 1), [id](std::expected<std::string, std::string> answer) {
    if (answer) {
      print_line("SELFTEST-RESULT " + id + " " + *answer);
    } else {
      print_line("SELFTEST-ERROR " + id + " " + answer.error());
    }
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void SelftestObserver::attached(PageEval& page) {
  GIOChannel* ch = g_io_channel_unix_new(0);
  // The watch keeps a bare pointer to the page, so the page must outlive it.
  g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &page);
  g_io_channel_unref(ch);
}

void SelftestObserver::loaded(std::string_view uri) { print_line("SELFTEST-LOADED " + std::string(uri)); }

void SelftestObserver::refused(std::string_view uri) { print_line("SELFTEST-REFUSED " + std::string(uri)); }

void SelftestObserver::painted() { print_line("SELFTEST-PAINTED"); }

}  // namespace kb::selftest
