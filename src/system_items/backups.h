// iOS device backups: the folders in ~/Library/Application Support/
// MobileSync/Backup, with the device's name, the last backup's date, whether
// the backup is encrypted and its size, largest first. Only reads: the page
// moves the chosen folders to the Trash itself.
//
//   list_ios_backups_impl()        empty without HOME or a backup folder
//   plist_raw(info, "Device Name") "" when the value cannot be found
//
// plist_raw asks `plutil -extract <key> raw -o - <file>` first and takes its
// answer only in plutil's shape: exit 0, the value on one line and its line
// break, the value of the key's own kind (fits: a one-line name by default, a
// date for "Last Backup Date", a boolean for "IsEncrypted"). A name, which
// any line of junk would look like, is asked in plutil's json format instead
// (plist_text_value): one quoted, escaped JSON string and at most a line break
// after it, decoded, then a one-line name. "Could not…" with a failing exit
// is plutil finding no such key. Otherwise, and for an
// empty value, it reads an XML property list as text and takes the element
// that directly follows <key>{key}</key>: <true/>, <false/>, or the text of a
// <string>, <date>, <integer> or <real> element, its character references
// (&amp; &#38; &#x26; …) decoded; a text value that does not fit is none.
// plutil is handed the path exactly as it is. A plutil that could not be
// started, did not answer, refused, or printed anything else is no answer:
// plist_value then fails with why when the text reading cannot read the file
// either, and plist_raw answers "". A file below a folder that cannot be
// looked into fails with cant_be_read_text. A backup's "Last Backup Date"
// that could not be read so reads "Couldn't check — <why>"; its device is
// then "iOS device". The device's name is plist_text_value of "Device Name".
// A backup folder whose path is not valid UTF-8 is not listed.
// The backups of one listing share a StallGuard: a plutil that hung is not
// run again, and the property lists are read as text alone from then on.
//
// The Backup folder existing but shut fails the listing with
// couldnt_read_text ("Couldn't read ~/Library/Application
// Support/MobileSync/Backup — …"), never reads as no backups.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.h"
#include "system_items/records.h"

namespace kb {

class StallGuard;

std::expected<std::vector<IosBackup>, std::string> list_ios_backups_impl();

// Whether a value has the shape its key holds (base/fields.h).
using FieldCheck = bool (*)(std::string_view);

std::string plist_raw(const std::string& path, const std::string& key, StallGuard* stalls = nullptr,
                      FieldCheck fits = is_one_line_name);
// The same value, or why it could not be read: plutil gave no answer and
// the file is not XML text, or the file lies below a folder that could not
// be looked into.
std::expected<std::string, std::string> plist_value(const std::string& path, const std::string& key,
                                                    StallGuard* stalls = nullptr, FieldCheck fits = is_one_line_name);

// A text value that is a name ("Device Name"), asked of plutil in its json
// format, whose quoted string junk cannot imitate; the same fallback and
// failures as plist_value.
std::expected<std::string, std::string> plist_text_value(const std::string& path, const std::string& key,
                                                         StallGuard* stalls = nullptr);

// A value read from the file alone, no tool run: the text reading of an XML
// property list, or the top-level string of a binary one; "" when there is
// none or the file cannot be read.
std::string plist_file_value(const std::string& path, const std::string& key);

}  // namespace kb
