// The page's calls of the shell's own facilities (the window buttons and the
// open dialog), checked against the configuration's permission set. They
// travel over the same bridge as commands, under names no command can have:
// "kb-shell/window.minimize", "kb-shell/dialog.open", ...
#pragma once

#include <string>
#include <string_view>

#include "commands/call.h"
#include "shell/app_config.h"
#include "shell/shell.h"

namespace kb {

inline constexpr std::string_view kShellOpPrefix = "kb-shell/";

// True when a bridge name addresses the shell rather than a command.
bool is_shell_call(std::string_view bridge_name);

// Serves one shell call of the page (the name without the prefix, the
// arguments as JSON text) for the window with this label, answering through
// the responder: null for the window operations; for dialog.open the chosen
// path (a list of paths with "multiple"), null on cancel, or the dialog's
// error. A call outside the permission set is refused with a message.
void shell_call(AppHandle& app, const AppConfig& config, std::string_view window_label, std::string_view op,
                std::string_view args_text, Responder responder);

// Whether a bridge call comes from the app's own page: its Origin header must
// be exactly the app origin ("keelbrix://localhost").
bool ipc_origin_allowed(std::string_view origin);

// The text a bridge answers with: {"ok":<json>} or {"err":"<message>"}.
std::string answer_envelope(const Answer& a);

}  // namespace kb
