// The script that waits for a page's first frame, run by the GTK shell (and
// by the benchmark's bare window, so that both are timed alike) with
// webkit_web_view_call_async_javascript_function. It answers true two
// animation frames after the document's content is in.
//
// The content is in once DOMContentLoaded has fired, not when the parsing is
// done: a document whose script module is still loading reads "interactive"
// already, and the frames it draws then are of the page before its script
// has run (blank: the page draws nothing until it has booted), so counting
// those would show the window empty. A wait that starts after
// DOMContentLoaded has gone by ends with the load event.
#pragma once

#include <string_view>

namespace kb {

inline constexpr std::string_view kFirstFrameScript =
    "await new Promise((done) => {"
    " const frames = () => requestAnimationFrame(() => requestAnimationFrame(done));"
    " if (document.readyState === 'complete') frames();"
    " else { let go = () => { go = () => {}; frames(); };"
    " document.addEventListener('DOMContentLoaded', () => go(), {once: true});"
    " window.addEventListener('load', () => go(), {once: true}); } });"
    " return true;";

}  // namespace kb
