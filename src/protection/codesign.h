// Reading what `codesign -dv --verbose=2 <target>` prints about a signature.
//
// The tool's text mixes its own lines with texts an attacker chooses: the
// path it was given (echoed as "<target>: ..." and in "Executable="), the
// name of the bundle's executable ("Executable=") and the identifier the
// code was signed with ("Identifier="), which may hold line breaks of their
// own. codesign prints those two first, then its "Format=" line and the
// rest of its report, so the verdicts look only at whole lines from the
// last "Format=" line on:
//   - lines are split at "\n" and trimmed of leading white space;
//   - with a "Format=" line, the lines before the last one are dropped;
//     without one, a text holding "Executable=" or "Identifier=" lines gives
//     no lines (where the echoes end cannot be told);
//   - a leading "<target>: " is cut from the others;
//   - what is left is lower-cased.
// A text that does not end with a line break was cut short: no lines.
// A target holding a line break could forge whole lines inside the echoes
// ("<target>: " carries it whole, and what follows its line break is read as
// a line of codesign's own), so for such a target nothing of the text is
// believed: codesign_lines gives no lines, and codesign_describe does not
// run codesign and answers kCodesignLineBreak, which reads as a check that
// could not be made.
//
//   auto lines = codesign_describe(program, &stalls);   // or why there is no answer
//   std::string verdict = lines ? signing_verdict(*lines) : std::string(kNotChecked);
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

class StallGuard;

// The target as it is handed to codesign: a path beginning with "-" becomes
// "./<path>" so that it cannot be read as an option; others are unchanged.
std::string codesign_arg(std::string_view target);

// The lines of codesign's text that the verdicts may look at (see above),
// lower-cased. `target` is the argument codesign was given.
std::vector<std::string> codesign_lines(std::string_view text, std::string_view target);

// The signing value of a launch item's program, first rule that applies:
// a line containing "permission denied" -> "restricted"; a line beginning
// "authority=apple", "authority=software signing" or "authority=developer id
// application" -> "ok"; a line saying the code is not signed -> "unsigned";
// otherwise (also for no text at all) "unknown".
std::string signing_verdict(const std::vector<std::string>& lines);

// True when a line begins "authority=": the code carries a signing authority.
bool has_authority(const std::vector<std::string>& lines);

// True when a line contains "code object is not signed" or "not signed at all".
bool says_not_signed(const std::vector<std::string>& lines);

// Why codesign's text is no answer when it said nothing about a signature
// (none of its "key=value" lines, no "not signed", no refusal), was cut
// short or held binary bytes: unreadable_text("codesign").
inline constexpr std::string_view kCodesignUnreadable = "`codesign` gave an answer that could not be read.";

// Whether the lines are an answer about the signature: one says the code is
// not signed or that reading it was refused ("permission denied"), or one is
// a "key=value" line of codesign's ("format=...", "authority=...",
// "codedirectory v=..."; the part before "=" letters, digits and spaces).
bool describes_signature(const std::vector<std::string>& lines);

// Why a target holding a line break is not examined.
inline constexpr std::string_view kCodesignLineBreak =
    "its path holds a line break, which would let it forge lines of `codesign`'s report.";

// codesign -dv --verbose=2 on the target, read into lines as above (its exit
// status is not examined: it is 1 for unsigned code), or why there is no
// answer: check_failure_text when the run gave none (not started, past its
// deadline, skipped by the guard after a hang), kCodesignUnreadable when the
// lines do not describe a signature, kCodesignLineBreak for a target holding
// a line break (not handed to codesign). A target that is neither a file nor
// a folder (tool_can_open) is not handed to codesign and gives no lines: it
// reads "unknown", not trusted.
std::expected<std::vector<std::string>, std::string> codesign_describe(std::string_view target,
                                                                       StallGuard* stalls = nullptr);

}  // namespace kb
