// The script persistence audit: ways a program comes back without a launch
// item. It reports every line of the user's cron table (`crontab -l`,
// marking risky ones), the risky lines of the shell start-up files
// (~/.zshrc, ~/.zprofile, ~/.bashrc, ~/.bash_profile, ~/.profile, in this
// order) and the oddly named folders of ~/Library/Application Support, the
// suspicious findings first (stable). Lines are trimmed and cut to 160
// characters; the verdict is taken on the whole line. A start-up file that
// is not valid UTF-8 is read with its invalid bytes replaced. Without a
// home folder the answer is an empty list and nothing is run. Never fails.
//
// No crontab program, or its answer "no crontab for <user>" (exit 1), means
// no cron jobs. When the cron table could not be read (crontab past its
// deadline, refused, or printing lines that are not a cron table's, or a
// table cut before its final line break) its lines are not judged: one
// finding {source "crontab", detail couldnt_check(<why>), path "",
// suspicious false} stands in their place. A start-up file or the
// Application Support folder that exists but cannot be read is said the
// same way: {source, couldnt_check("~/.zshrc can't be read. …"), its path,
// false}.
#pragma once

#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// A line of shell text that fetches and runs code, decodes and runs code,
// opens a raw network connection or strips the download quarantine.
bool looks_suspicious_cmd(std::string_view line);

// A folder name of the shape adware gives its folders (trimmed of white
// space first): a UUID; 24 or more hexadecimal digits; or 18 or more bytes
// without ".", " ", "-", "_" or any vowel and with at least one digit.
bool odd_folder_name(std::string_view name);

std::vector<ScriptFinding> script_persistence();

}  // namespace kb
