#include "services/tool_answers.h"

#include <algorithm>

namespace kb {
namespace {

// No text tool prints a NUL or a control character other than tab, line
// feed, carriage return and form feed: bytes like those are binary junk.
bool plain_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7f;
  });
}

}  // namespace

bool is_plain_text(std::string_view s) { return plain_text(s); }

bool empty_means_none(std::string_view tool) {
  return std::any_of(std::begin(kEmptyMeansNone), std::end(kEmptyMeansNone),
                     [&](const EmptyMeansNone& e) { return e.tool == tool; });
}

std::expected<std::string, std::string> tool_answer(std::string_view program, const std::vector<std::string>& args,
                                                    ToolAnswerOptions options) {
  auto r = run_check(program, args, std::move(options.run));
  if (!r) return std::unexpected(std::move(r.error()));
  const bool ok_exit = r->signal == 0 && std::find(options.ok_exits.begin(), options.ok_exits.end(), r->exit_code) !=
                                             options.ok_exits.end();
  if (!ok_exit) return std::unexpected(refusal_text(program, *r));
  if (!plain_text(r->out)) return std::unexpected(unreadable_text(program));
  if (r->out.empty() && !empty_means_none(program)) return std::unexpected(unreadable_text(program));
  return std::move(r->out);
}

}  // namespace kb
