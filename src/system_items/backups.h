// iOS device backups: the folders in ~/Library/Application Support/
// MobileSync/Backup, with the device's name, the last backup's date, whether
// the backup is encrypted and its size, largest first. Only reads: the page
// moves the chosen folders to the Trash itself.
//
//   list_ios_backups_impl()        empty without HOME or a backup folder
//   plist_raw(info, "Device Name") "" when the value cannot be found
//
// plist_raw asks `plutil -extract <key> raw -o - <file>` first; when that
// gives nothing usable (no line, "Could not…", a line holding "error") it
// reads an XML property list as text and takes the element that directly
// follows <key>{key}</key>: <true/>, <false/>, or the text of a <string>,
// <date>, <integer> or <real> element (character references not decoded).
// plutil is handed the path exactly as it is. A line from a plutil that
// could not be started, did not answer, exited with another status than 0
// or printed something no value holds (a control character, bytes that are
// not UTF-8) is no answer: plist_value then fails with why when the text
// reading cannot read the file either, and plist_raw answers "". A
// backup's "Last Backup Date" that could not be read so reads
// "Couldn't check — <why>"; its device is "iOS device". A backup folder
// whose path is not valid UTF-8 is not listed. The backups of one listing
// share a StallGuard: a plutil that hung is not run again, and the property
// lists are read as text alone from then on.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "system_items/records.h"

namespace kb {

class StallGuard;

std::vector<IosBackup> list_ios_backups_impl();

std::string plist_raw(const std::string& path, const std::string& key, StallGuard* stalls = nullptr);
// The same value, or why it could not be read: plutil gave no answer and
// the file is not XML text.
std::expected<std::string, std::string> plist_value(const std::string& path, const std::string& key,
                                                    StallGuard* stalls = nullptr);

// A value read from the file alone, no tool run: the text reading of an XML
// property list, or the top-level string of a binary one; "" when there is
// none or the file cannot be read.
std::string plist_file_value(const std::string& path, const std::string& key);

}  // namespace kb
